// The one main of every test binary: the Qt application object first, so tests
// can use timers, sockets and (in GUI binaries) windows.

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

#ifdef VELMORA_TEST_GUI
#include <QApplication>
#include <QCursor>
#include <QScreen>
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
#include <dlfcn.h>
#include <link.h>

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
    TestApplication app(argc, argv);
#ifdef VELMORA_TEST_GUI
    // A display is handed from test to test without being reset
    // (scripts/own-display.sh): the pointer starts where a fresh server puts
    // it, in the middle of the screen, not where the last test left it.
    if (const QScreen* screen = app.primaryScreen()) QCursor::setPos(screen->geometry().center());
#endif
    const int status = RUN_ALL_TESTS();
#ifdef VELMORA_LEAK_CHECK
    keepLibrariesForTheLeakCheck();
#endif
    return status;
}
