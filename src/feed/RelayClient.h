#pragma once

// One pane's connection to the market-data relay. The object itself belongs to
// the main thread; the socket, its timers and every piece of connection state
// live on a worker thread of its own, so nothing here ever waits on the
// network. Frames are parsed once on that thread and each channel message
// reaches the main thread as (channel, payload, kind), the payload a JsonRef
// into the parsed frame.

#include "feed/JsonRef.h"
#include "feed/TokenProvider.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace velmora {

class RelayWorker;

class RelayClient : public QObject {
    Q_OBJECT

public:
    using LogCallback = std::function<void(const QString& line)>;
    using Callback = std::function<void()>;
    // kind is "snapshot", "event" or "batch"; payload is invalid when the
    // message carried none.
    using ChannelMessageCallback =
        std::function<void(const QString& channel, const JsonRef& payload, const QString& kind)>;

    // Incoming messages beyond this size close the socket (1009) instead of
    // being buffered.
    static constexpr qint64 maxMessageBytes = 64LL * 1024 * 1024;

    explicit RelayClient(QString urlString, QObject* parent = nullptr);
    ~RelayClient() override;

    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // The relay endpoint without query; the token is appended per attempt.
    const QString urlString;

    // Timings in seconds. They are handed to the connection thread by
    // connect(), so change them before calling it.
    double heartbeatInterval = 10;
    double heartbeatTimeout = 60;
    double reconnectBase = 1;
    double reconnectMax = 30;
    // A socket that has not said hello by then counts as dropped.
    double helloTimeout = 20;
    // The wait after the relay refused us for the per-user connection limit.
    double connectionLimitDelay = 5;
    // A ping unanswered this long means the relay does not answer (a stopped
    // process keeps its socket open until the heartbeat timeout).
    double pongGrace = 3;
    // While connected, a ping goes out whenever no pong came for this long,
    // so a relay that stops answering is told within about answerCheck plus
    // pongGrace, however busy its feed.
    double answerCheck = 2;

    // Set right after construction; always called on the main thread.
    LogCallback onLog;
    Callback onConnected;
    Callback onConnectionLimit;
    Callback onDisconnected;
    ChannelMessageCallback onChannelMessage;
    // False when a ping went unanswered beyond pongGrace, true when a pong
    // comes again on the same connection. A drop ends the state silently.
    std::function<void(bool answering)> onAnswering;

    // While onChannelMessage runs: when the frame that carried the message
    // reached the connection thread (steadyNowNs); 0 otherwise. Latency
    // figures measure from here.
    std::int64_t deliveringArrivalNs() const { return deliveringArrivalNs_; }
    static std::int64_t steadyNowNs();
    // Main thread: whether a frame that reached the connection thread has
    // not yet been handed over. Time-driven decisions wait for it: a busy
    // main thread must not decide a moment whose messages it has not read.
    bool framesWaiting() const;

    // Each returns at once; the work happens on the connection thread.
    // After the relay refused a token (close 4001, or its "invalid token"
    // error before the hello) the next attempt asks `renewer` for a fresh one
    // instead of the provider, whose cached token the relay would refuse
    // again; without a renewer it asks the provider.
    void connect(TokenProvider tokenProvider, TokenRenewer renewer = {});
    void disconnect();
    void subscribe(const QStringList& channels);
    void unsubscribe(const QStringList& channels);
    // Pings the relay now, unless a ping already waits for its answer: asked
    // when nothing has arrived for a while, so a stopped relay is found out
    // within pongGrace.
    void probe();

private:
    friend class RelayWorker;

    // Runs the provider here on the main thread and hands its one answer back
    // to the connection thread; a late answer for a replaced attempt is
    // dropped there.
    void fetchToken(const TokenProvider& provider, quint64 attempt);
    void renewToken(const TokenRenewer& renewer, const QString& refused, quint64 attempt);

    // Callback jobs from the connection thread, run on the main thread in the
    // order they were posted. A burst of frames costs one wake-up of the main
    // thread, not one per message.
    // `carriesFrame`: the job hands a frame's messages over.
    void post(std::function<void()> job, bool carriesFrame = false);
    void runPosted();
    void deliver(const QString& channel, const JsonRef& payload, const QString& kind,
                 std::int64_t arrived);
    std::int64_t deliveringArrivalNs_ = 0;

    mutable std::mutex postedMutex_;
    std::vector<std::function<void()>> posted_;  // guarded by postedMutex_
    bool drainScheduled_ = false;                // guarded by postedMutex_
    int postedFrames_ = 0;                       // guarded by postedMutex_
    // Frames the connection thread is between stamping and posting.
    std::atomic<int> framesReading_{0};

    std::unique_ptr<QThread> thread_;
    RelayWorker* worker_ = nullptr;  // lives on thread_, deleted when it ends
};

}  // namespace velmora
