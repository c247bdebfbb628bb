#pragma once

// A relay data source that serves fixed snapshots from a map, for tests and
// for trying the stand-in relay without a market simulation.

#include "devstack/RelayDataSource.h"

#include <QHash>
#include <QMutex>
#include <QSet>

namespace velmora {

class StaticRelayData : public RelayDataSource {
public:
    // data is the snapshot's "data" as JSON text.
    void setSnapshot(const QString& channel, const QByteArray& data);
    void removeSnapshot(const QString& channel);

    std::optional<QByteArray> snapshot(const QString& channel) override;
    void channelActive(const QString& channel, bool active) override;

    // Channels that currently have at least one subscriber.
    QSet<QString> activeChannels() const;

private:
    mutable QMutex mutex_;
    QHash<QString, QByteArray> snapshots_;
    QSet<QString> active_;
};

}  // namespace velmora
