/*
 * Connects the main thread with a worker object living on a thread of its own. Requests go out as
 * queued calls on the worker, so they run there in the order they were made. Results come back
 * through post, which collects jobs under a mutex and wakes the main thread to run them in
 * batches. Token requests make a round trip: the provider or renewer is called here and its answer
 * is queued to the worker with the attempt number.
 */
#include "feed/RelayClient.h"

#include "feed/RelayWorker.h"

#include <QPointer>
#include <QThread>

#include <chrono>

namespace velmora {

RelayClient::RelayClient(QString urlString, QObject* parent)
    : QObject(parent), urlString(std::move(urlString)), thread_(std::make_unique<QThread>()) {
    thread_->setObjectName(QStringLiteral("velmora.relay"));
    worker_ = new RelayWorker(this->urlString, this);
    worker_->moveToThread(thread_.get());
    thread_->start();
}

// The blocking call returns only after the worker is deleted, so quit cannot stop the event loop
// before that. Destroying the client from the relay thread itself would deadlock, as that thread
// would wait for its own event loop.
RelayClient::~RelayClient() {
    // The worker and its sockets go on their own thread, before it stops.
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { delete worker; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

void RelayClient::connect(TokenProvider tokenProvider, TokenRenewer renewer) {
    // The timings are copied on the calling thread, so the queued call does not read fields the
    // main thread may be changing. A later change takes effect only with another connect.
    RelayWorker::Timing timing;
    timing.heartbeatInterval = heartbeatInterval;
    timing.heartbeatTimeout = heartbeatTimeout;
    timing.pongGrace = pongGrace;
    timing.answerCheck = answerCheck;
    timing.reconnectBase = reconnectBase;
    timing.reconnectMax = reconnectMax;
    timing.helloTimeout = helloTimeout;
    timing.connectionLimitDelay = connectionLimitDelay;
    QMetaObject::invokeMethod(
        worker_,
        [worker = worker_, provider = std::move(tokenProvider), renewer = std::move(renewer),
         timing]() mutable { worker->connectWith(std::move(provider), std::move(renewer), timing); },
        Qt::QueuedConnection);
}

void RelayClient::disconnect() {
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { worker->disconnectForGood(); }, Qt::QueuedConnection);
}

void RelayClient::probe() {
    QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->probe(); },
                              Qt::QueuedConnection);
}

void RelayClient::subscribe(const QStringList& channels) {
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, channels] { worker->subscribe(channels); },
        Qt::QueuedConnection);
}

void RelayClient::unsubscribe(const QStringList& channels) {
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, channels] { worker->unsubscribe(channels); },
        Qt::QueuedConnection);
}

void RelayClient::fetchToken(const TokenProvider& provider, quint64 attempt) {
    provider([self = QPointer<RelayClient>(this), attempt](const TokenResult& result) {
        // A provider may answer after the client has gone. The worker pointer is valid only as
        // long as the client, so it is fetched after this check rather than captured up front.
        if (!self) return;
        RelayWorker* worker = self->worker_;
        QMetaObject::invokeMethod(
            worker, [worker, attempt, result] { worker->tokenArrived(attempt, result); },
            Qt::QueuedConnection);
    });
}

void RelayClient::renewToken(const TokenRenewer& renewer, const QString& refused,
                             quint64 attempt) {
    renewer(refused, [self = QPointer<RelayClient>(this), attempt](const TokenResult& result) {
        if (!self) return;
        RelayWorker* worker = self->worker_;
        QMetaObject::invokeMethod(
            worker, [worker, attempt, result] { worker->tokenArrived(attempt, result); },
            Qt::QueuedConnection);
    });
}

void RelayClient::post(std::function<void()> job, bool carriesFrame) {
    bool schedule = false;
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(job));
        if (carriesFrame) ++postedFrames_;
        // Only the post that finds no drain pending schedules one: three posts before the main
        // thread wakes cost a single queued call.
        schedule = !drainScheduled_;
        drainScheduled_ = true;
    }
    // Queued on this object: once it is gone, Qt discards the call.
    if (schedule)
        QMetaObject::invokeMethod(
            this, [this] { runPosted(); }, Qt::QueuedConnection);
}

void RelayClient::runPosted() {
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard lock(postedMutex_);
        // Taking the whole list lets the jobs run without the lock, so a job may itself post. As
        // the flag is cleared in the same locked step, such a post schedules a new run instead of
        // being stranded.
        jobs.swap(posted_);
        drainScheduled_ = false;
        postedFrames_ = 0;
    }
    const QPointer<RelayClient> self(this);
    for (const auto& job : jobs) {
        job();
        // The job list is a local, so leaving here touches no member of the destroyed client; the
        // remaining jobs are dropped.
        if (!self) return;  // a callback tore the pane down
    }
}

}  // namespace velmora

namespace velmora {

bool RelayClient::framesWaiting() const {
    // The order of the two checks matters. A frame posted between them is still found in the
    // second, provided its count drops only after the post; checking the posted frames first could
    // miss it in both places.
    if (framesReading_.load(std::memory_order_acquire) > 0) return true;
    std::lock_guard lock(postedMutex_);
    return postedFrames_ > 0;
}

std::int64_t RelayClient::steadyNowNs() {
    // Steady time does not jump when the wall clock is set, but its values only mean something as
    // differences.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RelayClient::deliver(const QString& channel, const JsonRef& payload, const QString& kind,
                          std::int64_t arrived) {
    if (!onChannelMessage) return;
    // The callback may tear the pane, and this client with it, down.
    const QPointer<RelayClient> self(this);
    deliveringArrivalNs_ = arrived;
    onChannelMessage(channel, payload, kind);
    // The reset writes to a member, so it must be skipped when the callback has destroyed this
    // client.
    if (self) deliveringArrivalNs_ = 0;
}

}  // namespace velmora
