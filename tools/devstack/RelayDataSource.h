#pragma once

// What the stand-in relay serves: the snapshot a subscriber receives, and
// word of which channels have subscribers so a live feed can run only for
// those. Live events are pushed through RelayServer::publishEvent/publishBatch.

#include <QByteArray>
#include <QString>

#include <optional>

namespace velmora {

class RelayDataSource {
public:
    virtual ~RelayDataSource() = default;

    // The "data" of the snapshot sent when a client subscribes to the channel,
    // as JSON text; no value sends a snapshot without "data".
    virtual std::optional<QByteArray> snapshot(const QString& channel) = 0;

    // The first subscriber of a channel arrived (true) or the last one left.
    virtual void channelActive(const QString& channel, bool active) {
        (void)channel;
        (void)active;
    }
};

}  // namespace velmora
