#include "shell/QuitSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {

namespace {

// [0] is written by the handler, [1] read by the event loop.
int gPipe[2] = {-1, -1};
constexpr std::array kSignals{SIGTERM, SIGHUP, SIGINT};

// Only async-signal-safe calls: write, and errno kept as it was.
void onSignal(int signal) {
    const int saved = errno;
    const char number = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(gPipe[0], &number, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* owner, std::function<void(int)> quit)
    : QObject(owner), quit_(std::move(quit)) {
    notifier_ = new QSocketNotifier(gPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
}

QuitSignals::~QuitSignals() {
    // Back to the default: a signal after this ends the process as usual.
    for (const int s : kSignals) std::signal(s, SIG_DFL);
}

bool QuitSignals::install(QObject* owner, std::function<void(int)> quit) {
    if (gPipe[0] >= 0) return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gPipe) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return false;
    }
    auto* self = new QuitSignals(owner, std::move(quit));
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : kSignals) {
        if (::sigaction(s, &action, nullptr) != 0) {
            delete self;
            return false;
        }
    }
    return true;
}

void QuitSignals::readSignals() {
    char numbers[16];
    for (;;) {
        const ssize_t n = ::read(gPipe[1], numbers, sizeof numbers);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
            if (quit_) quit_(int(numbers[i]));
    }
}

}  // namespace velmora
