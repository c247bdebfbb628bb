/*
 * Holds a map from channel to snapshot text and a set of active channels behind one mutex, so each
 * call sees them whole from whatever thread it comes.
 */
#include "devstack/StaticRelayData.h"

#include <QMutexLocker>

namespace velmora {

void StaticRelayData::setSnapshot(const QString& channel, const QByteArray& data) {
    QMutexLocker lock(&mutex_);
    snapshots_.insert(channel, data);
}

void StaticRelayData::removeSnapshot(const QString& channel) {
    QMutexLocker lock(&mutex_);
    snapshots_.remove(channel);
}

std::optional<QByteArray> StaticRelayData::snapshot(const QString& channel) {
    QMutexLocker lock(&mutex_);
    const auto it = snapshots_.constFind(channel);
    // A channel that was never set gives no value, which differs from one set to an empty array.
    if (it == snapshots_.constEnd()) return std::nullopt;
    return *it;
}

void StaticRelayData::channelActive(const QString& channel, bool active) {
    QMutexLocker lock(&mutex_);
    if (active) {
        active_.insert(channel);
    } else {
        active_.remove(channel);
    }
}

QSet<QString> StaticRelayData::activeChannels() const {
    QMutexLocker lock(&mutex_);
    return active_;
}

}  // namespace velmora
