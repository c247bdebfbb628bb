// Payload in → published state, headless: a signed-in pane model behind a real
// relay client, fed on loopback by the stand-in relay on its own thread.
//
//   ChartOpenBurst  every snapshot of a chart's channel set: 5000 bars of the
//                   chart, the pair and VIX, 5000 HF minutes, 14000 oscillator
//                   keys, levels with 200 strikes x 10 expirations, the
//                   market's markers and sessions. Main-thread CPU of the whole
//                   burst and dispatch time per channel.
//   LiveStream      50 trades/s, quotes, levels every second, bubbles and
//                   triangles every minute (sped up): dispatch time per
//                   message type (p50/p99, dispatch entry to return) and the
//                   delay from a trade's publication to the display candles
//                   that hold it.
//   TradeRate       trades at a given rate for a second: the worst main-thread
//                   lag seen by a 16 ms heartbeat on the main thread.

#include "cloud/FirebaseRESTAuth.h"
#include "cloud/ServiceEndpoints.h"
#include "devstack/IdentityService.h"
#include "devstack/MarketCatalog.h"
#include "devstack/MarketSimulation.h"
#include "devstack/PricePath.h"
#include "devstack/RelayServer.h"
#include "devstack/StaticRelayData.h"
#include "feed/RelayClient.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <numeric>

namespace velmora {
namespace {

// Read from the monotonic clock, so a change of the system time cannot bend a measurement. The
// value has no meaning as a date; the callers only subtract one reading from another.
qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time of the calling thread: what the main thread spent, whatever else
// the machine was doing.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Runs the calling thread's event loop until `done` holds, and returns false once `limitMs` has
// passed without it. The condition is tested before the clock, so one that already holds returns
// true without handling a single event.
bool pump(const std::function<bool()>& done, int limitMs = 30000) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    // WaitForMoreEvents blocks until something arrives. This tick ends the wait every 5 ms, so the
    // condition and the limit are looked at again even when nothing else happens; without it a
    // silent relay would hang the loop past its limit.
    wake.start(5);
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Handles events for at least `ms` with no condition to wait for. The 2 ms tick keeps the
// overshoot small, but a handler that runs long still delays the return.
void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(2);
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Takes the samples by value because it sorts them, which leaves the caller's order alone. `q`
// must lie between 0 and 1.
double pct(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // The rank is cut down to a whole index, with no interpolation: ten samples at q = 0.5 give
    // 4.5, so index 4, the fifth smallest. q = 1 gives the largest.
    return v[std::size_t(q * double(v.size() - 1))];
}

QByteArray num(double v) {
    // Ten significant digits keep tick prices and the large exposure figures exact: 21000.25 stays
    // "21000.25" and 5e9 is written out as 5000000000.
    return QByteArray::number(v, 'g', 10);
}

// {"candles": {minute: {o,h,l,c}}}: the HF-history snapshot's shape.
QByteArray hfHistory(std::int64_t lastMinute, int minutes) {
    QByteArray out = "{\"candles\":{";
    for (int i = 0; i < minutes; ++i) {
        if (i > 0) out += ',';
        // Oldest minute first, ending at `lastMinute` itself: for three minutes the keys are
        // lastMinute - 120, lastMinute - 60 and lastMinute, in Unix seconds.
        const std::int64_t m = lastMinute - std::int64_t(minutes - 1 - i) * 60;
        out += '"' + QByteArray::number(m) + "\":{\"o\":" + num(i * 1000.0) +
               ",\"h\":" + num(i * 1000.0 + 5e5) + ",\"l\":" + num(i * 1000.0 - 5e5) +
               ",\"c\":" + num(i * 1000.0 + 1e5) + '}';
    }
    return out + "}}";
}

// {"points": {minute: {nq, es, vix, call, put, net}}}: the oscillator's shape.
QByteArray oscHistory(std::int64_t lastMinute, int keys) {
    QByteArray out = "{\"points\":{";
    for (int i = 0; i < keys; ++i) {
        if (i > 0) out += ',';
        const std::int64_t m = lastMinute - std::int64_t(keys - 1 - i) * 60;
        // A sawtooth that repeats every 200 keys: -1 at i = 0, rising by 0.01 to 0.99 at i = 199,
        // then back to -1. The six values of a key are all derived from it.
        const double x = double(i % 200) / 100 - 1;
        out += '"' + QByteArray::number(m) + "\":{\"nq\":" + num(x) + ",\"es\":" + num(-x) +
               ",\"vix\":" + num(x / 2) + ",\"call\":" + num(x + 0.1) + ",\"put\":" + num(x - 0.1) +
               ",\"net\":" + num(x * 0.3) + '}';
    }
    return out + "}}";
}

QByteArray strikeRows(double spot, int count, int salt) {
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        // Strikes one point apart around the rounded spot: a spot of 520 with 200 rows runs from
        // 420 to 619.
        const double strike = std::round(spot) - count / 2 + i;
        // `salt` changes only callGex, which is enough to make two tables for the same spot
        // differ.
        out += "{\"strike\":" + num(strike) + ",\"callGex\":" + num(1e6 * (i % 17 + salt)) +
               ",\"putGex\":" + num(1e6 * (i % 13)) + ",\"callDex\":" + num(2e6 * (i % 7)) +
               ",\"putDex\":" + num(2e6 * (i % 5)) + ",\"callHf\":" + num(3e5 * (i % 11)) +
               ",\"putHf\":" + num(3e5 * (i % 9)) + ",\"callOI\":" + num(100 * i) +
               ",\"putOI\":" + num(90 * i) + '}';
    }
    return out + ']';
}

// The levels object of a source: 200 strikes for the whole chain and for each
// of 10 expirations.
QByteArray levelsPayload(double spot, std::int64_t nowSec, int salt) {
    QStringList exps;
    QDate day = QDateTime::fromSecsSinceEpoch(nowSec, QTimeZone::utc()).date();
    // Collects ten weekdays, beginning with the UTC date of `nowSec` if that is one. Qt numbers
    // Monday 1 and Sunday 7, so <= 5 leaves out the weekend; holidays are not considered.
    while (exps.size() < 10) {
        if (day.dayOfWeek() <= 5) exps.append(day.toString(Qt::ISODate));
        day = day.addDays(1);
    }
    // The totals are constants and not sums of the rows, so they stay the same whatever the spot
    // and salt.
    QByteArray out = "{\"symbol\":\"QQQ\",\"spot\":" + num(spot) +
                     ",\"etfRatio\":41.2,\"callWallStrike\":" + num(std::round(spot) + 10) +
                     ",\"putWallStrike\":" + num(std::round(spot) - 10) +
                     ",\"gammaFlipStrike\":" + num(std::round(spot) - 2) +
                     ",\"totalCallOI\":1000000,\"totalPutOI\":900000,\"totalCallGex\":5e9,"
                     "\"totalPutGex\":4e9,\"hfTotal\":2e7,\"gexByStrike\":" +
                     strikeRows(spot, 200, salt) + ",\"expirations\":[";
    for (qsizetype i = 0; i < exps.size(); ++i) {
        if (i > 0) out += ',';
        out += '"' + exps[i].toLatin1() + '"';
    }
    out += "],\"byExpiration\":{";
    for (qsizetype i = 0; i < exps.size(); ++i) {
        if (i > 0) out += ',';
        // Each expiration shifts the salt by its index, so the ten tables differ from one another.
        // With the whole chain's table, one payload carries 11 x 200 = 2200 strike rows.
        out += '"' + exps[i].toLatin1() +
               "\":{\"gexByStrike\":" + strikeRows(spot, 200, salt + int(i)) +
               ",\"callWallStrike\":" + num(std::round(spot) + 5 + double(i)) + '}';
    }
    return out + "}}";
}

// The whole setup the three benchmarks share: identity service, relay, market and a signed-in
// model. The relay server lives on its own thread and the rest is built on the main thread. Two
// hooks on the model do the measuring: a wrapper around the relay client's message handler times
// dispatch and counts messages, and a candlesChanged handler turns the counted trades into display
// delays. Construction returns only after the chart is open and the relay holds snapshots for its
// channels.
class Rig {
public:
    Rig() {
        identity = std::make_unique<IdentityService>(QList{account});
        identity->listen();

        // Created without a parent, which moveToThread requires. The data source and the token
        // check are set before the move, so they are in place when the server starts to listen.
        server = new RelayServer;
        server->setDataSource(&data);
        server->setTokenCheck(
            [](const QString&) { return std::optional<QString>(QStringLiteral("bench")); });
        server->moveToThread(&serverThread);
        serverThread.start();
        // Sockets must be opened on the thread that will serve them, so listen() is run there. The
        // blocking call returns when it is done, so the endpoint read next is that of a listening
        // server. The thread has to be running already, or this would wait forever.
        QMetaObject::invokeMethod(
            server, [this] { server->listen(); }, Qt::BlockingQueuedConnection);
        QString endpoint;
        QMetaObject::invokeMethod(
            server, [&] { endpoint = server->endpoint(); }, Qt::BlockingQueuedConnection);

        defaults = std::make_unique<QSettings>(dir.filePath(QStringLiteral("defaults.ini")),
                                               QSettings::IniFormat);
        FirebaseRESTAuth::Options ao;
        ao.endpoints.identityEndpoint = identity->baseUrl().toString();
        ao.endpoints.tokenEndpoint = ao.endpoints.identityEndpoint;
        ao.endpoints.apiKey = identity->apiKey();
        ao.endpoints.relayEndpoint = endpoint;
        // A fresh UUID in the service name, with the settings file in the temporary folder, keeps
        // this run's credentials and settings apart from those of the user and of other runs.
        ao.secretService = QStringLiteral("VelmoraBench-") + QUuid::createUuid().toString();
        ao.userDefaults = defaults.get();
        auth = std::make_unique<FirebaseRESTAuth>(ao);
        auth->setPersistSession(false);
        pump([&] { return auth->isLoaded(); });
        // The answer comes through a callback that writes to this local, so the pump has to keep
        // the scope alive until the callback has run.
        bool done = false;
        auth->signIn(account.email, account.password, [&](const auto&) { done = true; });
        pump([&] { return done; });

        SimEngine::Environment simEnv;
        simEnv.folder = dir.filePath(QStringLiteral("sim"));
        sim = std::make_unique<SimEngine>(simEnv);

        // One instant serves the market's start, its clock, the front contract and the snapshots,
        // so they agree on the contract and the last minute. The market's clock function returns
        // this same value forever: the simulated market stands still while the benchmarks run.
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
        MarketSimulation::Options mo;
        mo.seed = 3;
        mo.startMs = startMs;
        market = std::make_unique<MarketSimulation>(mo, [startMs] { return startMs; });

        // The environment carries plain pointers to objects the rig owns, so these must outlive
        // the model.
        AppModel::Environment env;
        env.auth = auth.get();
        env.sim = sim.get();
        env.userDefaults = defaults.get();
        env.relayEndpoint = endpoint;
        env.functionsEndpoint = QString();
        model = std::make_unique<AppModel>(std::nullopt, env);
        pump([&] { return model->connected() && !model->chartChannel().isEmpty(); });

        chart = QStringLiteral("futures:") +
                MarketCatalog::frontContract(QStringLiteral("NQ"), startMs / 1000);
        // The market's contract map, so the pane stays on the market's contracts.
        data.setSnapshot(QStringLiteral("meta:contracts"),
                         MarketCatalog::contractMapPayload(startMs / 1000));
        model->openChart(chart, QStringLiteral("derived:QQQ"));
        // The map may roll the pair onto the market's contract: settle first.
        pump([&] { return !model->contractOverrides().isEmpty(); });
        // fillSnapshots covers only the channels subscribed at the moment it runs. Settling first
        // lets the subscriptions that follow a contract change get their snapshots too.
        spin(300);
        fillSnapshots(startMs);

        // The model's own handler is kept and called from inside the wrapper; replacing it
        // outright would cut the model off from its data.
        auto deliver = model->relay().onChannelMessage;
        model->relay().onChannelMessage =
            [this, deliver](const QString& channel, const JsonRef& payload, const QString& kind) {
                const qint64 t0 = nowNs();
                deliver(channel, payload, kind);
                const double us = double(nowNs() - t0) / 1000;
                // The counters move only after the handler has returned. A candlesChanged emitted
                // from within `deliver` therefore does not yet count the trade being delivered,
                // and its delay is taken at the next signal.
                dispatchUs[typeOf(channel)].push_back(us);
                if (kind == QLatin1String("snapshot")) ++snapshots;
                if (channel == tradesChannel()) ++tradesSeen;
            };
        // Pairs trades with their publication times by order alone: one signal settles the trades
        // handled since the last one. With three published and two handled, it takes two times off
        // the front and leaves the third. This relies on trades arriving in the order they were
        // sent, with none lost. When `published` is empty, as in TradeRate, nothing is recorded.
        QObject::connect(model.get(), &AppModel::candlesChanged, model.get(), [this] {
            const qint64 t = nowNs();
            while (displayed < tradesSeen && !published.empty()) {
                displayDelayUs.push_back(double(t - published.front()) / 1000);
                published.pop_front();
                ++displayed;
            }
        });
    }

    ~Rig() {
        // The model goes first, while the auth, simulator and settings it points to still exist.
        model->shutdown();
        model.reset();
        // The server is deleted on the thread it lives on, and before quit(), because the blocking
        // call needs that thread's event loop to be running. wait() then makes sure the thread has
        // ended before its QThread is destroyed, which is fatal for a running one.
        QMetaObject::invokeMethod(
            server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    }

    QString tradesChannel() const { return chart + QStringLiteral(":trades"); }

    // Gives the label under which a channel's dispatch times are grouped and reported. The levels
    // channel is tested before the "derived:" prefix, so it keeps a label of its own even if it
    // carries that prefix. The other derived channels lose their last part: "derived:QQQ:x" is
    // reported as "derived:QQQ".
    QString typeOf(const QString& channel) const {
        if (channel == tradesChannel()) return QStringLiteral("trade");
        if (channel == chart + QStringLiteral(":quote")) return QStringLiteral("quote");
        if (channel == chart || channel == chart + QStringLiteral(":1m"))
            return QStringLiteral("candles");
        if (channel == model->levelsChannel()) return QStringLiteral("levels");
        const qsizetype colon = channel.lastIndexOf(QLatin1Char(':'));
        if (channel.startsWith(QStringLiteral("derived:"))) return channel.left(colon);
        return channel;
    }

    void fillSnapshots(qint64 startMs) {
        // Whole-number division drops the part of a minute and turns milliseconds into seconds:
        // 125000 ms gives 2, then 120 s.
        const std::int64_t lastMinute = startMs / 60000 * 60;
        for (const QString& channel : model->subscribedChans()) {
            if (channel == model->hfHistoryChannel()) {
                data.setSnapshot(channel, hfHistory(lastMinute, 5000));
            } else if (channel == model->oscChannel()) {
                data.setSnapshot(channel, oscHistory(lastMinute, 14000));
            } else if (channel == model->levelsChannel()) {
                data.setSnapshot(channel, levelsPayload(520, startMs / 1000, 0));
            } else if (channel == QLatin1String("meta:contracts")) {
                // The contract map was already set before the chart was opened and must stay as it
                // is.
                continue;
            } else if (const std::optional<QByteArray> s = market->snapshot(channel)) {
                data.setSnapshot(channel, *s);
            }
        }
        // The chart's bars, as the live stream will continue them.
        lastClose = 0;
        // Stays 0 when the market has no NQ path or no bars yet; the live benchmarks then start
        // from 20000.
        if (const PricePath* p = market->path(QStringLiteral("NQ")); p && !p->bars().empty())
            lastClose = p->price(p->bars().back().c);
    }

    // Reopens the chart; returns when every snapshot has been handled and the
    // rebuilds it scheduled have run.
    bool openBurst() {
        // The expected count is taken and the counter cleared before the reload, so no snapshot of
        // this burst can be missed. The count assumes one snapshot per subscribed channel; if
        // fewer come within 20 seconds the result is false.
        const int expected = int(model->subscribedChans().size());
        snapshots = 0;
        model->reloadChart();
        const bool ok = pump([&] { return snapshots >= expected; }, 20000);
        spin(60);  // the coalesced rebuilds and the overlay throttle
        return ok;
    }

    IdentityService::Account account{QStringLiteral("bench@example.com"),
                                     QStringLiteral("bench pass"), QStringLiteral("uid-bench")};
    QTemporaryDir dir;
    std::unique_ptr<IdentityService> identity;
    // Read by the server, so it is declared as a member that outlives it: the destructor's body
    // deletes the server before any member goes.
    StaticRelayData data;
    QThread serverThread;
    // A plain pointer, because a smart one would delete the server on the main thread.
    RelayServer* server = nullptr;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<FirebaseRESTAuth> auth;
    std::unique_ptr<SimEngine> sim;
    std::unique_ptr<MarketSimulation> market;
    std::unique_ptr<AppModel> model;
    QString chart;
    double lastClose = 0;

    // Microseconds per message, by typeOf label. The benchmarks clear it at the start of an
    // iteration, so what they report from it belongs to the last one.
    std::map<QString, std::vector<double>> dispatchUs;
    int snapshots = 0;
    // Runs on for the life of the rig and counts any message on the trades channel, a snapshot
    // included. LiveStream therefore aligns `displayed` with it before publishing.
    qint64 tradesSeen = 0;
    qint64 displayed = 0;
    std::deque<qint64> published;  // publication times of trades not yet shown
    std::vector<double> displayDelayUs;
};

std::unique_ptr<Rig> theRig;

// Builds the rig on first use and shares it from then on. The benchmarks call this ahead of their
// timing loop, so signing in and connecting are not part of a measured time.
Rig& rig() {
    if (!theRig) theRig = std::make_unique<Rig>();
    return *theRig;
}

QByteArray tradePayload(double price, qint64 tsMs) {
    return "{\"price\":" + num(price) +
           ",\"size\":1,\"side\":\"buy\",\"ts\":" + QByteArray::number(tsMs) + '}';
}

void ChartOpenBurst(benchmark::State& state) {
    Rig& r = rig();
    r.openBurst();  // warm
    std::vector<double> cpu;
    std::vector<double> dispatchSum;
    for (auto _ : state) {
        r.dispatchUs.clear();
        // Thread CPU time leaves out both the waiting inside openBurst and the relay's own thread,
        // but includes the rebuilds that run in its closing spin. The reported real time does
        // include that 60 ms spin.
        const double c0 = threadCpuMs();
        if (!r.openBurst()) {
            state.SkipWithError("snapshots went missing");
            break;
        }
        cpu.push_back(threadCpuMs() - c0);
        double sum = 0;
        for (const auto& [type, us] : r.dispatchUs)
            for (const double u : us) sum += u;
        dispatchSum.push_back(sum / 1000);
    }
    state.counters["dispatch_ms_p50"] = pct(dispatchSum, 0.5);
    state.counters["main_cpu_ms_p50"] = pct(cpu, 0.5);
    state.counters["main_cpu_ms_max"] = pct(cpu, 1.0);
    // These per-channel sums cover the last reopening only, while the percentiles above cover
    // every iteration.
    for (const auto& [type, us] : r.dispatchUs)
        state.counters[type.toStdString() + "_ms"] =
            std::accumulate(us.begin(), us.end(), 0.0) / 1000;
    state.counters["candles"] = double(r.model->candles().size());
    state.counters["strikes"] = double(r.model->strikes().size());
    state.counters["osc_keys"] = double(r.model->oscByMin().size());
    state.counters["hf_minutes"] = double(r.model->hfByMin().size());
}
BENCHMARK(ChartOpenBurst)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void LiveStream(benchmark::State& state) {
    Rig& r = rig();
    r.openBurst();
    const QString trades = r.tradesChannel();
    const QString quotes = r.chart + QStringLiteral(":quote");
    double price = r.lastClose > 0 ? r.lastClose : 20000;
    for (auto _ : state) {
        r.dispatchUs.clear();
        r.displayDelayUs.clear();
        r.published.clear();
        // Goes together with clearing `published`: both sides of the pairing start level, so the
        // next trade handled matches the first time queued.
        r.displayed = r.tradesSeen;
        // Three seconds: 150 trades, 150 quotes, 3 levels, and a "minute" of
        // bubbles and triangles each second.
        QElapsedTimer clock;
        clock.start();
        int sent = 0;
        while (clock.elapsed() < 3000) {
            // One trade per 20 ms of elapsed time, with the count derived from the clock so that a
            // slow turn is caught up. The first goes out at once (due = 0), and the last possible
            // value, 2999 / 20 = 149, makes 150 in total.
            const int due = int(clock.elapsed() / 20);
            for (; sent <= due; ++sent) {
                // Steps of -0.5, -0.25, 0, 0.25 and 0.5 add up to zero, so the price moves on most
                // trades but is back where it began after every five.
                price += (sent % 5 - 2) * 0.25;
                const qint64 tsMs = QDateTime::currentMSecsSinceEpoch();
                // Stamped before the trade is handed to the relay, so the delay includes the
                // relay, the loopback connection and the client's parsing.
                r.published.push_back(nowNs());
                r.server->publishEvent(trades, tradePayload(price, tsMs));
                r.server->publishEvent(quotes, "{\"bid\":" + num(price - 0.25) +
                                                   ",\"ask\":" + num(price) +
                                                   ",\"ts\":" + QByteArray::number(tsMs) + '}');
                if (sent % 50 == 0) {
                    // Adding `sent` (0, 50, 100) gives the three rounds different keys, although
                    // they fall within seconds of each other.
                    const std::int64_t minute = tsMs / 60000 * 60 + sent;
                    // Dividing by 41.2, the etfRatio in the payload, brings the futures price to
                    // the strikes' scale: 20600 becomes 500. `sent` as the salt makes each of
                    // these payloads differ.
                    r.server->publishEvent(r.model->levelsChannel(),
                                           levelsPayload(price / 41.2, tsMs / 1000, sent));
                    r.server->publishEvent(
                        r.model->bubblesChannel(),
                        "{\"minuteTs\":" + QByteArray::number(minute) + ",\"bubble\":{\"s\":" +
                            num(std::round(price / 41.2)) + ",\"dom\":0.7,\"pos\":true}}");
                    r.server->publishEvent(r.model->trianglesChannel(),
                                           "{\"minuteTs\":" + QByteArray::number(minute) +
                                               ",\"triangle\":{\"d\":[[" +
                                               num(std::round(price / 41.2)) + ",-3e6]]}}");
                }
            }
            spin(1);
        }
        // Lets the last trades arrive and be displayed before the figures are read.
        spin(50);
    }
    for (const auto& [type, us] : r.dispatchUs) {
        state.counters[type.toStdString() + "_us_p50"] = pct(us, 0.5);
        state.counters[type.toStdString() + "_us_p99"] = pct(us, 0.99);
    }
    state.counters["trade_to_display_ms_p50"] = pct(r.displayDelayUs, 0.5) / 1000;
    state.counters["trade_to_display_ms_p99"] = pct(r.displayDelayUs, 0.99) / 1000;
}
BENCHMARK(LiveStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void TradeRate(benchmark::State& state) {
    Rig& r = rig();
    const int rate = int(state.range(0));
    const QString trades = r.tradesChannel();
    double price = r.lastClose > 0 ? r.lastClose : 20000;
    std::vector<double> lagMs;
    for (auto _ : state) {
        r.dispatchUs.clear();
        // A heartbeat every 16 ms on the main thread: how late it fires is
        // how long the main thread was busy.
        QElapsedTimer beat;
        beat.start();
        qint64 lastBeat = 0;
        QTimer heart;
        // Qt's default coarse timer may fire some percent off its interval, which would show up as
        // lag that the main thread did not cause.
        heart.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heart, &QTimer::timeout, [&] {
            const qint64 t = beat.nsecsElapsed();
            // The gap between two beats less the 16 ms that were due: beats 50 ms apart count as
            // 34 ms of lag. A beat that comes early counts as 0, and the first has no predecessor
            // to compare with.
            if (lastBeat > 0) lagMs.push_back(std::max(0.0, double(t - lastBeat) / 1e6 - 16));
            lastBeat = t;
        });
        heart.start(16);
        // Batches every 10 ms, as the relay groups a busy channel's trades.
        QElapsedTimer clock;
        clock.start();
        qint64 sent = 0;
        while (clock.elapsed() < 1000) {
            // The number owed follows from the elapsed time, so the rate holds even if a turn
            // takes long: at 5000 a second, 10 ms owe 50 trades, and a 30 ms stall makes the next
            // batch 150.
            const qint64 due = rate * clock.elapsed() / 1000;
            if (due > sent) {
                QList<QByteArray> batch;
                const qint64 tsMs = QDateTime::currentMSecsSinceEpoch();
                for (; sent < due; ++sent) {
                    price += (sent % 5 - 2) * 0.25;
                    batch.append(tradePayload(price, tsMs));
                }
                r.server->publishBatch(trades, batch);
            }
            spin(10);
        }
        // The heartbeat keeps running while the backlog drains, so lag caused by trades still
        // queued after the last batch is counted as well.
        spin(100);
        heart.stop();
    }
    state.counters["lag_ms_p99"] = pct(lagMs, 0.99);
    state.counters["lag_ms_max"] = pct(lagMs, 1.0);
    state.counters["trade_us_p50"] = pct(r.dispatchUs[QStringLiteral("trade")], 0.5);
    state.counters["trade_us_p99"] = pct(r.dispatchUs[QStringLiteral("trade")], 0.99);
    // Set against the rate, this shows whether the trades sent in that second were handled by the
    // time the drain ended.
    state.counters["trades_handled"] = double(r.dispatchUs[QStringLiteral("trade")].size());
}
BENCHMARK(TradeRate)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    // Takes the benchmark flags out of the argument list before Qt sees it.
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The rig's timers, sockets and thread need the application object. Left to static
    // destruction, it would be torn down after main has returned and `app` is gone.
    velmora::theRig.reset();
    benchmark::Shutdown();
    return 0;
}
