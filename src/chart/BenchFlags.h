#pragma once

// The two process-wide switches of a measuring run. They live with the chart
// so that the chart view's benchmark driver can read them without the
// application model; the model reads the same values.
//
// Only the presence of an environment variable counts, never its value.
// Evaluated once: by init() at start, or else by the first reader (from the
// environment and the application's arguments); never changed afterwards
// except by the test override.

#include <QByteArray>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora {

class BenchFlags {
public:
    // The value of an environment variable, or none when it is not set (an
    // empty value is set).
    using EnvLookup = std::function<std::optional<QByteArray>(const char* name)>;

    struct Values {
        bool benchMode = false;
        bool benchBaseline = false;

        friend bool operator==(const Values&, const Values&) = default;
    };

    BenchFlags() = delete;

    // The process environment.
    static std::optional<QByteArray> processEnv(const char* name);

    // benchMode: `VLM_PERF_BENCH` set, or an argument equal to "--perf-bench"
    // (args[0], the program, included: it never is that text). benchBaseline:
    // `VLM_BENCH_BASELINE` set.
    static Values evaluate(const EnvLookup& env, const QStringList& args);

    // Reads the flags from the process environment and these arguments; the
    // first evaluation wins, so a later call changes nothing.
    static void init(int argc, char** argv);

    static bool benchMode();
    static bool benchBaseline();

    // Tests only: replaces the values until reset; none goes back to the
    // evaluated ones.
    static void overrideForTest(std::optional<Values> values);

private:
    static Values current();
};

}  // namespace velmora
