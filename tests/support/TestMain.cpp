// The one main of every test binary: the Qt application object first, so tests
// can use timers, sockets and (in GUI binaries) windows.

#include <gmock/gmock.h>

#ifdef VELMORA_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // Listing the tests (ctest's discovery at build time) needs no
    // application, and a GUI one could not start there without a display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
