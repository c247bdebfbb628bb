/*
 * Answers two yes/no questions about a run from one mutex-guarded store that every reader and
 * writer goes through. Readers take a forced value first, then the cached evaluation, filling that
 * cache if it is empty. Startup should call init() before the first read, because whichever comes
 * first fixes the result.
 */
#include "chart/BenchFlags.h"

#include <QCoreApplication>

#include <mutex>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

struct Store {
    std::mutex lock;
    std::optional<BenchFlags::Values> evaluated;
    std::optional<BenchFlags::Values> forced;
};

Store& store() {
    // Built on first use, and C++ makes that thread-safe, so even a read during static
    // initialisation finds a constructed mutex.
    static Store s;
    return s;
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

std::optional<QByteArray> BenchFlags::processEnv(const char* name) {
    // qgetenv returns an empty array for unset and empty variables alike, so presence is tested
    // separately.
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}

BenchFlags::Values BenchFlags::evaluate(const EnvLookup& env, const QStringList& args) {
    Values v;
    v.benchMode =
        env("VLM_PERF_BENCH").has_value() || args.contains(QStringLiteral("--perf-bench"));
    v.benchBaseline = env("VLM_BENCH_BASELINE").has_value();
    return v;
}

void BenchFlags::init(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    VELMORA_UNITY_ID::Store& s = VELMORA_UNITY_ID::store();
    std::lock_guard g(s.lock);
    // Runs with the non-recursive mutex held, so evaluate() and processEnv() must not call back
    // into the flag readers.
    if (!s.evaluated) s.evaluated = evaluate(processEnv, args);
}

BenchFlags::Values BenchFlags::current() {
    VELMORA_UNITY_ID::Store& s = VELMORA_UNITY_ID::store();
    std::lock_guard g(s.lock);
    if (s.forced) return *s.forced;
    if (!s.evaluated) {
        // Read before init: the arguments the application was started with,
        // when there is an application yet.
        const QStringList args =
            QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList();
        s.evaluated = evaluate(processEnv, args);
    }
    // Copied out before the guard unlocks, so callers hold no reference into the store.
    return *s.evaluated;
}

bool BenchFlags::benchMode() {
    return current().benchMode;
}

bool BenchFlags::benchBaseline() {
    return current().benchBaseline;
}

void BenchFlags::overrideForTest(std::optional<Values> values) {
    VELMORA_UNITY_ID::Store& s = VELMORA_UNITY_ID::store();
    std::lock_guard g(s.lock);
    // The evaluated values stay untouched, so passing nullopt brings them back.
    s.forced = values;
}

}  // namespace velmora
