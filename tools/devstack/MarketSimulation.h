#pragma once

// The stand-in market behind the stand-in relay: every channel a chart
// subscribes to, for every built-in futures root, stock and levels source,
// answered with a snapshot and then kept live with events and batches.
//
// It is deterministic: the same seed and start time give the same market,
// whatever is subscribed and however often it is ticked. Its clock is
// injected: the program runs it from the wall clock at real time or faster,
// tests move it by hand. It runs on the thread that owns it (the relay
// server's); only nowMs() may be asked from another thread.

#include "devstack/RelayDataSource.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace velmora {

class PricePath;

class MarketSimulation : public RelayDataSource {
public:
    // The market's time, in epoch milliseconds.
    using Clock = std::function<std::int64_t()>;
    using EventSink = std::function<void(const QString& channel, const QByteArray& payloadJson)>;
    using BatchSink = std::function<void(const QString& channel, const QList<QByteArray>& items)>;

    struct Options {
        std::uint64_t seed = 1;
        // Where the market's clock stands when it is made: the history ends
        // and live trading starts here.
        std::int64_t startMs = 0;
    };

    MarketSimulation(Options options, Clock clock);
    ~MarketSimulation() override;

    MarketSimulation(const MarketSimulation&) = delete;
    MarketSimulation& operator=(const MarketSimulation&) = delete;

    // Where live events and batches go: RelayServer::publishEvent and
    // RelayServer::publishBatch in the program.
    void setSinks(EventSink event, BatchSink batch);

    // Both answer from the market as of its last tick and publish nothing.
    std::optional<QByteArray> snapshot(const QString& channel) override;
    void channelActive(const QString& channel, bool active) override;

    // Runs the market up to the clock's time and publishes what happened on
    // the active channels.
    void tick();
    void advanceTo(std::int64_t epochMs);

    // Ticks from a timer on the owning thread's event loop.
    void start(int intervalMs = 100);
    void stop();
    bool running() const;

    // As of the last tick whose events are out; any thread may ask.
    std::int64_t nowMs() const;
    bool isActive(const QString& channel) const;
    QStringList activeChannels() const;
    // Whether the channel names something this market serves right now.
    bool serves(const QString& channel) const;
    // The price path of an instrument ("NQ", "AAPL", "VIX"), for inspection.
    const PricePath* path(const QString& key) const;
    // Test switch: a real gap. The instrument's price level moves by this
    // factor at once; its trades, quotes and bars follow from the next tick.
    // False when the key names no instrument.
    bool shiftPrice(const QString& key, double factor);

    // A clock that runs from startMs at speed times the wall clock.
    static Clock scaledClock(std::int64_t startMs, double speed);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace velmora
