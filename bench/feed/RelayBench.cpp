// Relay frames through the real socket on loopback: from the stand-in relay
// (on its own thread) to the client's main-thread callback.
//
//   SmallEventThroughput  bursts of ~200-byte events; events/s and the
//                         latency of each event under that load
//   SmallEventLatency     one event at a time; unloaded latency
//   Snapshot1MiB          a 1 MiB snapshot per subscribe; MB/s (text and binary frames)

#include "devstack/RelayServer.h"
#include "devstack/StaticRelayData.h"
#include "feed/RelayClient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace velmora {
namespace {

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the main event loop, sleeping between events as an application would,
// until done() or about 30 s have passed.
bool pump(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;  // bounds each wait so a lost message ends the run
    wake.start(50);
    while (!done()) {
        if (clock.elapsed() > 30000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QByteArray smallEvent(qint64 stampNs) {
    QByteArray event = QByteArrayLiteral("{\"t\":") + QByteArray::number(stampNs) +
                       QByteArrayLiteral(
                           ",\"sym\":\"NQZ6\",\"px\":21543.25,\"sz\":3,"
                           "\"side\":\"buy\",\"pad\":\"");
    // About 200 bytes for the whole frame with its envelope.
    event += QByteArray(std::max<qsizetype>(0, 150 - event.size()), 'x');
    event += "\"}";
    return event;
}

QByteArray candleSnapshot(qsizetype bytes) {
    QByteArray out = QByteArrayLiteral("{\"candles\":[");
    qint64 t = 1765000000;
    bool first = true;
    while (out.size() < bytes - 128) {
        if (!first) out += ',';
        first = false;
        out += QByteArrayLiteral("{\"t\":") + QByteArray::number(t) +
               QByteArrayLiteral(
                   ",\"o\":21543.25,\"h\":21550.5,\"l\":21540.0,"
                   "\"c\":21548.75,\"v\":1234}");
        t += 60;
    }
    out += "]}";
    return out;
}

// The relay on a thread of its own, a client on the main thread.
class Rig {
public:
    Rig() {
        data.setSnapshot(QStringLiteral("snap"), candleSnapshot(1024 * 1024));
        server = new RelayServer;
        server->setDataSource(&data);
        server->moveToThread(&serverThread);
        serverThread.start();
        QMetaObject::invokeMethod(
            server, [this] { server->listen(); }, Qt::BlockingQueuedConnection);
        QString endpoint;
        QMetaObject::invokeMethod(
            server, [&] { endpoint = server->endpoint(); }, Qt::BlockingQueuedConnection);

        client = std::make_unique<RelayClient>(endpoint);
        client->onConnected = [this] { connected = true; };
        client->onChannelMessage = [this](const QString& channel, const JsonRef& payload,
                                          const QString&) {
            if (channel == QLatin1String("snap")) {
                ++snapshots;
                return;
            }
            int64_t stamp = 0;
            if (payload && payload.element()["t"].get_int64().get(stamp) == simdjson::SUCCESS) {
                latenciesNs.push_back(nowNs() - stamp);
            }
            ++events;
        };
        client->onLog = [](const QString&) {};
        client->subscribe({QStringLiteral("ticks")});
        client->connect([](TokenCallback done) { done(TokenResult{QStringLiteral("bench"), {}}); });
        pump([this] { return connected; });
    }

    ~Rig() {
        client.reset();
        QMetaObject::invokeMethod(
            server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
    }

    void setBinary(bool binary) {
        QMetaObject::invokeMethod(
            server, [this, binary] { server->setSendAsBinary(binary); },
            Qt::BlockingQueuedConnection);
    }

    void reportLatency(benchmark::State& state) {
        if (latenciesNs.empty()) return;
        std::sort(latenciesNs.begin(), latenciesNs.end());
        const auto at = [&](double q) {
            return double(latenciesNs[size_t(q * double(latenciesNs.size() - 1))]) / 1000.0;
        };
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
        latenciesNs.clear();
    }

    StaticRelayData data;
    QThread serverThread;
    RelayServer* server = nullptr;
    std::unique_ptr<RelayClient> client;
    bool connected = false;
    qint64 events = 0;
    qint64 snapshots = 0;
    std::vector<qint64> latenciesNs;
};

// Made on first use, torn down in main while the application object lives.
std::unique_ptr<Rig> theRig;

Rig& rig() {
    if (!theRig) theRig = std::make_unique<Rig>();
    return *theRig;
}

void SmallEventThroughput(benchmark::State& state) {
    Rig& r = rig();
    r.setBinary(false);
    const int burst = int(state.range(0));
    r.latenciesNs.clear();
    for (auto _ : state) {
        const qint64 target = r.events + burst;
        for (int i = 0; i < burst; ++i) {
            r.server->publishEvent(QStringLiteral("ticks"), smallEvent(nowNs()));
        }
        if (!pump([&] { return r.events >= target; })) {
            state.SkipWithError("events went missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * burst);
    state.SetBytesProcessed(state.iterations() * burst * 200);
    r.reportLatency(state);
}
BENCHMARK(SmallEventThroughput)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void SmallEventLatency(benchmark::State& state) {
    Rig& r = rig();
    r.setBinary(false);
    r.latenciesNs.clear();
    for (auto _ : state) {
        const qint64 target = r.events + 1;
        r.server->publishEvent(QStringLiteral("ticks"), smallEvent(nowNs()));
        if (!pump([&] { return r.events >= target; })) {
            state.SkipWithError("event went missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    r.reportLatency(state);
}
BENCHMARK(SmallEventLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

void Snapshot1MiB(benchmark::State& state) {
    Rig& r = rig();
    r.setBinary(state.range(0) != 0);
    const qint64 bytes = r.data.snapshot(QStringLiteral("snap"))->size();
    const auto oneSnapshot = [&r] {
        const qint64 target = r.snapshots + 1;
        r.client->subscribe({QStringLiteral("snap")});
        return pump([&] { return r.snapshots >= target; });
    };
    // The first large frame grows the socket and parser buffers on both ends;
    // a short run would otherwise time little else.
    if (!oneSnapshot()) state.SkipWithError("snapshot went missing");
    for (auto _ : state) {
        if (!oneSnapshot()) {
            state.SkipWithError("snapshot went missing");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetLabel(state.range(0) ? "binary frames" : "text frames");
    r.setBinary(false);
}
BENCHMARK(Snapshot1MiB)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    velmora::theRig.reset();
    benchmark::Shutdown();
    return 0;
}
