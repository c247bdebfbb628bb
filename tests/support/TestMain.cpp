// The one main of every test binary: the Qt application object first, so tests
// can use timers, sockets and (in GUI binaries) windows.

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

#ifdef VELMORA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_LEAK_CHECK 1
#endif
#endif

#ifdef VELMORA_LEAK_CHECK
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The system OpenGL driver is unloaded with the application object, before the
// leak check at exit. Its own never-freed allocations would then be reported
// at addresses no library owns any more, which no suppression by library can
// name; every library loaded by now stays mapped instead.
void keepLibrariesForTheLeakCheck() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names)
        (void)dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

std::size_t threadCount() {
    std::size_t threads = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(tasks))
            if (e->d_name[0] != '.') ++threads;
        closedir(tasks);
    }
    return threads;
}

// The leak check at exit stops every thread to read its stack; one that is
// still ending then (a driver's or Qt's worker let go with the application
// object) can crash the checker itself ("Tracer caught signal 11"), which
// fails a test that passed. The threads are given a moment to be gone: some
// live as long as the process (GLib's), so the ones ending are taken to be
// gone once the count has stood still for a tenth of a second.
void letEndingThreadsGo() {
    std::size_t was = threadCount();
    int still = 0;
    for (int i = 0; i < 300 && was > 1 && still < 10; ++i) {
        usleep(10'000);
        const std::size_t now = threadCount();
        still = now == was ? still + 1 : 0;
        was = now;
    }
}

}  // namespace
#endif

// --velmora-env=NAME=VALUE sets NAME before anything reads it (a test run
// registered to run again with another surface or scale factor).
void takeEnvironmentArguments(int& argc, char** argv) {
    static constexpr char kFlag[] = "--velmora-env=";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=', sizeof(kFlag) - 1);
        if (arg.rfind(kFlag, 0) == 0 && eq != std::string::npos) {
            const std::string name = arg.substr(sizeof(kFlag) - 1, eq - (sizeof(kFlag) - 1));
            ::setenv(name.c_str(), arg.c_str() + eq + 1, 1);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
}

int main(int argc, char** argv) {
    takeEnvironmentArguments(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    // Listing the tests (ctest's discovery at build time) needs no
    // application, and a GUI one could not start there without a display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    int status = 0;
    {
        TestApplication app(argc, argv);
        status = RUN_ALL_TESTS();
#ifdef VELMORA_LEAK_CHECK
        keepLibrariesForTheLeakCheck();
#endif
    }
#ifdef VELMORA_LEAK_CHECK
    letEndingThreadsGo();
    // Now, not at exit: the threads that static destructors and the
    // libraries' exit handlers end would be ending while the checker reads
    // them.
    __lsan_do_leak_check();
#endif
    return status;
}
