// Replays the fuzzers' seed corpus (and any inputs added there from a fuzzing
// run) through the same entry points in the ordinary build, so a fixed finding
// stays fixed.

#include "../../fuzz/FuzzEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

namespace fs = std::filesystem;

// The ".." parts are folded in the text alone, without touching the disk, so a missing corpus
// shows up as a test failure and not during start-up.
const fs::path kCorpus =
    (fs::path(VELMORA_FIXTURES_DIR) / ".." / ".." / "fuzz" / "corpus").lexically_normal();

// Folders and entry points are matched both ways by name.
TEST(FuzzCorpus, EveryEntryPointHasSeeds) {
    ASSERT_TRUE(fs::is_directory(kCorpus)) << kCorpus;
    std::set<std::string> folders;
    for (const auto& dir : fs::directory_iterator(kCorpus))
        if (dir.is_directory()) folders.insert(dir.path().filename().string());
    for (const auto& entry : fuzz::kEntries) {
        const std::string name(entry.name);
        EXPECT_TRUE(folders.count(name)) << "no seed folder for " << name;
        const auto dir = kCorpus / name;
        // is_empty throws on a path that does not exist, and the missing folder has already been
        // reported above.
        if (fs::is_directory(dir)) {
            EXPECT_FALSE(fs::is_empty(dir)) << "no seeds for " << name;
        }
        // Matched names are struck off, so whatever is left has no entry point.
        folders.erase(name);
    }
    for (const auto& stray : folders)
        ADD_FAILURE() << "seed folder without an entry point: " << stray;
}

TEST(FuzzCorpus, ReplaysThroughEveryEntryPoint) {
    int replayed = 0;
    for (const auto& entry : fuzz::kEntries) {
        const auto dir = kCorpus / std::string(entry.name);
        if (!fs::is_directory(dir)) continue;
        for (const auto& file : fs::directory_iterator(dir)) {
            if (!file.is_regular_file()) continue;
            // Binary mode keeps line ends and other bytes exactly as stored.
            std::ifstream in(file.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            SCOPED_TRACE(file.path().string());
            // An entry point returns 0 after a normal run; the trace above names the input if it
            // does not.
            EXPECT_EQ(entry.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                      0);
            ++replayed;
        }
    }
    // Guards against passing when no seed was read, since missing folders are skipped above.
    EXPECT_GT(replayed, 0);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
