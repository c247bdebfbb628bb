#include "chart/FrameClock.h"

#include "chart/FramePacer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <cmath>

#ifdef __linux__
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#endif

namespace velmora {

FrameClock& FrameClock::shared() {
    // Never destroyed: views may ask for frames while the process ends.
    static FrameClock* clock = new FrameClock;
    return *clock;
}

FrameClock::FrameClock() {
    fallback_.setSingleShot(true);
    fallback_.setTimerType(Qt::PreciseTimer);
    connect(&fallback_, &QTimer::timeout, this, &FrameClock::fire);
#ifdef __linux__
    // std::chrono::steady_clock is CLOCK_MONOTONIC here.
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0) {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expirations = 0;
            while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
            }
            fire();
        });
    }
#endif
}

FrameClock::~FrameClock() {
#ifdef __linux__
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
#endif
}

double FrameClock::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void FrameClock::callAt(QObject* owner, double at, std::function<void()> tick) {
    if (owner == nullptr || !tick) return;
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [owner](const Entry& e) { return e.owner == owner; });
    if (it == entries_.end()) {
        entries_.push_back({owner, at, nextOrder_++, std::move(tick)});
    } else {
        it->at = at;
        it->tick = std::move(tick);
    }
    arm();
}

void FrameClock::cancel(const QObject* owner) {
    std::erase_if(entries_, [owner](const Entry& e) { return e.owner == owner || !e.owner; });
    arm();
}

bool FrameClock::pending(const QObject* owner, double* at) const {
    for (const Entry& e : entries_) {
        if (e.owner != owner) continue;
        if (at) *at = e.at;
        return true;
    }
    return false;
}

void FrameClock::fire() {
    armedFor_ = -1;
    ++turns_;
    const double t = now();
    // Everything due at this beat, earliest first; entries asked for while
    // these run wait for their own time.
    std::vector<Entry> due;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->owner) {
            it = entries_.erase(it);
        } else if (it->at <= t + FramePacer::kEarly) {
            due.push_back(std::move(*it));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(due.begin(), due.end(), [](const Entry& a, const Entry& b) {
        return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
    for (std::size_t i = 0; i < due.size(); ++i) {
        Entry& e = due[i];
        if (!e.owner) continue;
        ++fired_;
        e.tick();
        // Frames that draw slowly (a software rasteriser, a big pane) go one
        // a turn: the input and data between them wait for one frame, not
        // for all of them.
        if (now() - t > kTurnBudget) {
            for (std::size_t j = i + 1; j < due.size(); ++j)
                if (due[j].owner && !pending(due[j].owner)) entries_.push_back(std::move(due[j]));
            break;
        }
    }
    arm();
}

void FrameClock::arm() {
    std::erase_if(entries_, [](const Entry& e) { return !e.owner; });
    if (entries_.empty()) {
        fallback_.stop();
#ifdef __linux__
        if (fd_ >= 0 && armedFor_ >= 0) {
            const itimerspec off{};
            timerfd_settime(fd_, 0, &off, nullptr);
        }
#endif
        armedFor_ = -1;
        return;
    }
    double at = entries_.front().at;
    for (const Entry& e : entries_) at = std::min(at, e.at);
    if (at == armedFor_) return;
    armedFor_ = at;
#ifdef __linux__
    if (fd_ >= 0) {
        // Armed for the time from now rather than for the absolute time: a
        // clock shifted for the process (a test's or a benchmark's market
        // clock) may move absolute timer times along with it. Zero disarms a
        // timer file: a time already past fires after a nanosecond.
        const double in = std::max(at - now(), 1e-9);
        itimerspec spec{};
        spec.it_value.tv_sec = time_t(std::floor(in));
        spec.it_value.tv_nsec = std::max(1L, long((in - std::floor(in)) * 1e9));
        if (timerfd_settime(fd_, 0, &spec, nullptr) == 0) return;
    }
#endif
    fallback_.start(std::max(0, int(std::ceil((at - now()) * 1000))));
}

}  // namespace velmora
