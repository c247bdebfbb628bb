#pragma once

// The whole stand-in stack on a thread of its own. A pane test's thread
// spends seconds drawing under a sanitizer on a crowded machine; a relay on
// that thread would answer pings late, the client would drop the connection
// and the test would wait on a reconnection it did not ask for. Here the
// servers and their market answer whatever the test's thread is doing.
//
// Nothing of the stack is touched from the test's thread: each call below
// runs on the stack's thread and waits for it, so what a test does to the
// stack happens in the order it wrote it. Several steps that must happen
// with nothing of the live market between them go in one call().

#include "devstack/DevStack.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace velmora::test {

class StandInStack {
public:
    explicit StandInStack(DevStack::Options options) {
        anchor_ = new QObject;
        anchor_->moveToThread(&thread_);
        // Deleted on its thread as the thread ends.
        QObject::connect(&thread_, &QThread::finished, anchor_, &QObject::deleteLater);
        thread_.setObjectName(QStringLiteral("stand-in stack"));
        thread_.start();
        onThread([&] { stack_ = std::make_unique<DevStack>(std::move(options)); });
        options_ = stack_->options();
    }

    ~StandInStack() {
        // Connections to the test's thread go first: nothing reaches it from
        // a stack being taken down.
        receiver_.reset();
        onThread([&] { stack_.reset(); });
        thread_.quit();
        thread_.wait();
    }

    StandInStack(const StandInStack&) = delete;
    StandInStack& operator=(const StandInStack&) = delete;

    // Runs fn(DevStack&) on the stack's thread and returns its result.
    template <class Fn>
    auto call(Fn&& fn) -> std::invoke_result_t<Fn&, DevStack&> {
        using Result = std::invoke_result_t<Fn&, DevStack&>;
        if constexpr (std::is_void_v<Result>) {
            onThread([&] { fn(*stack_); });
        } else {
            std::optional<Result> result;
            onThread([&] { result.emplace(fn(*stack_)); });
            return std::move(*result);
        }
    }

    bool start(QString* error = nullptr) {
        return call([&](DevStack& s) { return s.start(error); });
    }
    void stop() {
        call([](DevStack& s) { s.stop(); });
        options_ = call([](DevStack& s) { return s.options(); });
    }
    bool restart(QString* error = nullptr, std::optional<std::uint64_t> marketSeed = std::nullopt) {
        const bool ok = call([&](DevStack& s) { return s.restart(error, marketSeed); });
        options_ = call([](DevStack& s) { return s.options(); });
        return ok;
    }
    void serveMarket(std::uint64_t seed) {
        call([&](DevStack& s) { s.serveMarket(seed); });
        options_ = call([](DevStack& s) { return s.options(); });
    }
    // As the stack last told: its ports and seed change only through the
    // calls above.
    const DevStack::Options& options() const { return options_; }
    bool writeInstallSettings(const QString& iniFile, bool rememberEmail = false) {
        return call([&](DevStack& s) { return s.writeInstallSettings(iniFile, rememberEmail); });
    }

    class Relay {
    public:
        void publishEvent(const QString& channel, const QByteArray& payloadJson) {
            s_.call([&](DevStack& s) { s.relay().publishEvent(channel, payloadJson); });
        }
        // Events on a silenced channel, which stays silenced: they go out
        // alone, nothing of the live market with them or between them.
        void publishThroughSilence(const QString& channel, const QList<QByteArray>& payloads) {
            s_.call([&](DevStack& s) {
                s.relay().setChannelSilenced(channel, false);
                for (const QByteArray& p : payloads) s.relay().publishEvent(channel, p);
                s.relay().setChannelSilenced(channel, true);
            });
        }
        void setChannelSilenced(const QString& channel, bool silenced) {
            s_.call([&](DevStack& s) { s.relay().setChannelSilenced(channel, silenced); });
        }
        void setDataSource(RelayDataSource* source) {
            s_.call([&](DevStack& s) { s.relay().setDataSource(source); });
        }
        void dropAllWithoutClose() {
            s_.call([](DevStack& s) { s.relay().dropAllWithoutClose(); });
        }
        void setAnswerPings(bool answer) {
            s_.call([&](DevStack& s) { s.relay().setAnswerPings(answer); });
        }
        void setFrozen(bool frozen) {
            s_.call([&](DevStack& s) { s.relay().setFrozen(frozen); });
        }
        // fn runs on the test's thread whenever the relay emits the signal.
        template <class Signal, class Fn>
        void connect(Signal signal, Fn fn) {
            QObject::connect(&s_.stack_->relay(), signal, s_.receiver(), std::move(fn),
                             Qt::QueuedConnection);
        }

    private:
        friend class StandInStack;
        explicit Relay(StandInStack& s) : s_(s) {}
        StandInStack& s_;
    };

    class Market {
    public:
        // The market's clock as of its last tick, read without waiting on
        // the stack: the models' wall clock asks it at every frame.
        std::int64_t nowMs() const { return s_.stack_->market().nowMs(); }
        void start() {
            s_.call([](DevStack& s) { s.market().start(s.options().tickIntervalMs); });
        }
        void stop() {
            s_.call([](DevStack& s) { s.market().stop(); });
        }
        // The market runs on by `ms` of its own time at once and what it
        // traded meanwhile goes out now: the test sets the pace, not the
        // machine. A running market's ticks then wait for its clock to catch
        // up; one moved by hand while stopped is not started again: its timer
        // would run it from the wall clock, behind where it stands.
        void advanceBy(std::int64_t ms) {
            s_.call([&](DevStack& s) { s.market().advanceTo(s.market().nowMs() + ms); });
        }
        bool shiftPrice(const QString& key, double factor) {
            return s_.call([&](DevStack& s) { return s.market().shiftPrice(key, factor); });
        }

    private:
        friend class StandInStack;
        explicit Market(StandInStack& s) : s_(s) {}
        StandInStack& s_;
    };

    class Identity {
    public:
        int requestCount(const QString& path) {
            return s_.call([&](DevStack& s) { return s.identity().requestCount(path); });
        }
        QStringList passwordResetEmails() {
            return s_.call([](DevStack& s) { return s.identity().passwordResetEmails(); });
        }
        void setTokenLifetimeSec(int seconds) {
            s_.call([&](DevStack& s) { s.identity().setTokenLifetimeSec(seconds); });
        }
        void setFailureStatus(int status) {
            s_.call([&](DevStack& s) { s.identity().setFailureStatus(status); });
        }
        void replyNextWith(int status, const QByteArray& body) {
            s_.call([&](DevStack& s) { s.identity().replyNextWith(status, body); });
        }

    private:
        friend class StandInStack;
        explicit Identity(StandInStack& s) : s_(s) {}
        StandInStack& s_;
    };

    class Cloud {
    public:
        QString profilePath(const QString& uid) {
            return s_.call([&](DevStack& s) { return s.cloud().profilePath(uid); });
        }
        QList<CloudServices::Request> requestsTo(const QString& path) {
            return s_.call([&](DevStack& s) { return s.cloud().requestsTo(path); });
        }
        QJsonObject templates(const QString& uid, const QString& symbolSource) {
            return s_.call([&](DevStack& s) { return s.cloud().templates(uid, symbolSource); });
        }
        void setRawReply(const QString& path, const CloudServices::RawReply& reply) {
            s_.call([&](DevStack& s) { s.cloud().setRawReply(path, reply); });
        }
        void clearRawReply(const QString& path) {
            s_.call([&](DevStack& s) { s.cloud().clearRawReply(path); });
        }
        // fn runs on the test's thread whenever the services emit the signal.
        template <class Signal, class Fn>
        void connect(Signal signal, Fn fn) {
            QObject::connect(&s_.stack_->cloud(), signal, s_.receiver(), std::move(fn),
                             Qt::QueuedConnection);
        }

    private:
        friend class StandInStack;
        explicit Cloud(StandInStack& s) : s_(s) {}
        StandInStack& s_;
    };

    Relay& relay() { return relay_; }
    Market& market() { return market_; }
    Identity& identity() { return identity_; }
    Cloud& cloud() { return cloud_; }

private:
    template <class Fn>
    void onThread(Fn&& fn) {
        if (QThread::currentThread() == &thread_) {
            fn();
            return;
        }
        QMetaObject::invokeMethod(anchor_, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    }

    // Lives on the test's thread: the signals a test listens to are queued
    // to it.
    QObject* receiver() {
        if (!receiver_) receiver_ = std::make_unique<QObject>();
        return receiver_.get();
    }

    QThread thread_;
    QObject* anchor_ = nullptr;  // on the stack's thread, for calls to run there
    std::unique_ptr<QObject> receiver_;
    std::unique_ptr<DevStack> stack_;
    DevStack::Options options_;
    Relay relay_{*this};
    Market market_{*this};
    Identity identity_{*this};
    Cloud cloud_{*this};
};

}  // namespace velmora::test
