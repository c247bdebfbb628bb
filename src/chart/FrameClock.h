#pragma once

// The process's frame clock: calls each chart view at the moment its next
// frame is due, as a display link would. Views due at the same beat (within
// FramePacer::kEarly) are called in one turn of the event loop, one after
// the other, so the repaints they ask for reach the window system in one
// flush; once the views called in a turn have taken kTurnBudget, the rest
// are called on the next turns.
//
// On Linux the moment comes from a timer file descriptor, armed to a small
// fraction of a millisecond: a Qt timer rounds to whole milliseconds, which
// is a twentieth of a 60 Hz period and enough to move a frame off its beat.
// Elsewhere, a precise Qt timer. Times are the steady clock's seconds. Main
// thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QSocketNotifier;

namespace velmora {

class FrameClock : public QObject {
    Q_OBJECT

public:
    static FrameClock& shared();
    FrameClock();
    ~FrameClock() override;

    // Steady seconds, the clock every time here is on.
    static double now();

    // Calls `tick` at `at`, or on the next turn when that has passed. What
    // `owner` asked for before is replaced; nothing runs once it is gone.
    void callAt(QObject* owner, double at, std::function<void()> tick);
    void cancel(const QObject* owner);
    // When the call `owner` asked for is due; none when there is none.
    bool pending(const QObject* owner, double* at = nullptr) const;

    // How long the views called in one turn may take before the rest wait
    // for the next turn (seconds).
    static constexpr double kTurnBudget = 0.008;

    // Calls made so far, and the turns of the event loop they were made
    // in, for tests.
    std::uint64_t fired() const { return fired_; }
    std::uint64_t turns() const { return turns_; }

private:
    struct Entry {
        QPointer<QObject> owner;
        double at = 0;
        std::uint64_t order = 0;
        std::function<void()> tick;
    };

    void fire();
    void arm();

    std::vector<Entry> entries_;
    std::uint64_t nextOrder_ = 0;
    std::uint64_t fired_ = 0;
    std::uint64_t turns_ = 0;
    double armedFor_ = -1;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer fallback_;
};

}  // namespace velmora
