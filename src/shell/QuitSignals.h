#pragma once

// SIGTERM, SIGHUP and SIGINT (a logout, a `kill`, Ctrl+C in a terminal) quit
// the program the orderly way, with the quit-time saves, instead of ending it
// where it stands. The handler only writes the signal's number into a pipe;
// the main thread's event loop reads it and runs `quit` there.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace velmora {

class QuitSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; `quit` runs on the main thread once per signal
    // received. One instance per process; false (and nothing installed)
    // when the pipe or a handler cannot be set up.
    static bool install(QObject* owner, std::function<void(int signal)> quit);
    ~QuitSignals() override;

private:
    QuitSignals(QObject* owner, std::function<void(int)> quit);
    void readSignals();

    std::function<void(int)> quit_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace velmora
