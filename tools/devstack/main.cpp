// velmora-devstack: the stand-in services on loopback for the demo run, the
// end-to-end tests and the benchmarks.

#include "devstack/MarketCatalog.h"
#include "devstack/MarketSimulation.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>
#include <map>
#include <memory>

using namespace velmora;

namespace {

struct Settings {
    quint16 relayPort = 8787;
    quint16 identityPort = 8788;
    quint16 documentsPort = 8789;
    quint16 functionsPort = 8790;
    quint16 sitePort = 8791;
    QString email;
    QString password;
    std::uint64_t seed = 1;
    double speed = 1;
    std::int64_t startMs = 0;
    int smokeSeconds = 0;  // 0: serve until stopped
    QString smokeSymbol;
    QString gexSource;
};

QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

std::optional<Settings> parseArguments(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velmora stand-in services on loopback"));
    parser.addHelpOption();
    const QCommandLineOption relayPort(QStringLiteral("relay-port"),
                                       QStringLiteral("Relay WebSocket port (0: any free port)."),
                                       QStringLiteral("port"), QStringLiteral("8787"));
    const QCommandLineOption identityPort(QStringLiteral("identity-port"),
                                          QStringLiteral("Identity REST port."),
                                          QStringLiteral("port"), QStringLiteral("8788"));
    const QCommandLineOption documentsPort(QStringLiteral("documents-port"),
                                           QStringLiteral("Document database port."),
                                           QStringLiteral("port"), QStringLiteral("8789"));
    const QCommandLineOption functionsPort(QStringLiteral("functions-port"),
                                           QStringLiteral("Cloud functions port."),
                                           QStringLiteral("port"), QStringLiteral("8790"));
    const QCommandLineOption sitePort(QStringLiteral("site-port"),
                                      QStringLiteral("Product web site (update manifest) port."),
                                      QStringLiteral("port"), QStringLiteral("8791"));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("Demo account e-mail."),
                                   QStringLiteral("address"), QStringLiteral("demo@velmora.local"));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("Demo account password."),
                                      QStringLiteral("password"), QStringLiteral("demo-password"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the simulated market."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption speed(QStringLiteral("speed"),
                                   QStringLiteral("Market clock speed, 1 = real time."),
                                   QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption start(
        QStringLiteral("start"),
        QStringLiteral("Market start time, ISO 8601 UTC or epoch seconds (default: now)."),
        QStringLiteral("time"));
    const QCommandLineOption smoke(
        QStringLiteral("smoke"),
        QStringLiteral("Print what a chart subscription receives in its first seconds, then exit."),
        QStringLiteral("seconds"));
    const QCommandLineOption symbol(QStringLiteral("symbol"),
                                    QStringLiteral("Chart symbol of the smoke run."),
                                    QStringLiteral("symbol"), QStringLiteral("NQ"));
    const QCommandLineOption gex(QStringLiteral("gex-source"),
                                 QStringLiteral("GEX source of the smoke run: ETF, INDEX or BOTH."),
                                 QStringLiteral("source"), QStringLiteral("ETF"));
    parser.addOptions({relayPort, identityPort, documentsPort, functionsPort, sitePort, email,
                       password, seed, speed, start, smoke, symbol, gex});
    parser.process(app);

    Settings s;
    bool ok = true;
    auto port = [&](const QCommandLineOption& o) {
        bool good = false;
        const uint v = parser.value(o).toUInt(&good);
        if (!good || v > 65535) ok = false;
        return static_cast<quint16>(v);
    };
    s.relayPort = port(relayPort);
    s.identityPort = port(identityPort);
    s.documentsPort = port(documentsPort);
    s.functionsPort = port(functionsPort);
    s.sitePort = port(sitePort);
    s.email = parser.value(email);
    s.password = parser.value(password);
    bool good = false;
    s.seed = parser.value(seed).toULongLong(&good);
    ok = ok && good;
    s.speed = parser.value(speed).toDouble(&good);
    ok = ok && good && s.speed > 0 && s.speed <= 10000;
    s.startMs = QDateTime::currentMSecsSinceEpoch();
    if (parser.isSet(start)) {
        const QString text = parser.value(start);
        const qlonglong secs = text.toLongLong(&good);
        if (good) {
            s.startMs = secs * 1000;
        } else {
            const QDateTime t = QDateTime::fromString(text, Qt::ISODate);
            if (!t.isValid()) ok = false;
            s.startMs = t.toMSecsSinceEpoch();
        }
    }
    // The market's calendar is meant for this century.
    if (s.startMs < 946684800000LL || s.startMs > 4102444800000LL) ok = false;
    if (parser.isSet(smoke)) {
        s.smokeSeconds = parser.value(smoke).toInt(&good);
        ok = ok && good && s.smokeSeconds > 0 && s.smokeSeconds <= 86400;
    }
    s.smokeSymbol = parser.value(symbol);
    s.gexSource = parser.value(gex);
    if (!ok) {
        std::fprintf(stderr, "velmora-devstack: invalid option value (see --help)\n");
        return std::nullopt;
    }
    return s;
}

std::unique_ptr<MarketSimulation> buildMarket(const Settings& s, MarketSimulation::Clock clock) {
    MarketSimulation::Options options;
    options.seed = s.seed;
    options.startMs = s.startMs;
    return std::make_unique<MarketSimulation>(options, std::move(clock));
}

// A few words on one payload: how many candles, points or fields it holds.
QString describe(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject()) return QStringLiteral("%1 bytes").arg(json.size());
    const QJsonObject o = doc.object();
    for (const char* key : {"candles", "bubbles", "triangles", "points", "sessions"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isArray())
            return QStringLiteral("%1 %2").arg(v.toArray().size()).arg(QLatin1String(key));
        if (v.isObject())
            return QStringLiteral("%1 %2").arg(v.toObject().size()).arg(QLatin1String(key));
    }
    if (o.value(QStringLiteral("map")).isObject())
        return QStringLiteral("contracts of %1 roots")
            .arg(o.value(QStringLiteral("map")).toObject().size());
    if (o.value(QStringLiteral("catalog")).isObject()) {
        const QJsonObject c = o.value(QStringLiteral("catalog")).toObject();
        return QStringLiteral("%1 futures, %2 stocks")
            .arg(c.value(QStringLiteral("futures")).toArray().size())
            .arg(c.value(QStringLiteral("stocks")).toArray().size());
    }
    if (o.contains(QStringLiteral("price")))
        return QStringLiteral("price %1")
            .arg(o.value(QStringLiteral("price")).toDouble(), 0, 'f', 2);
    if (o.contains(QStringLiteral("bid")))
        return QStringLiteral("bid %1 ask %2")
            .arg(o.value(QStringLiteral("bid")).toDouble(), 0, 'f', 2)
            .arg(o.value(QStringLiteral("ask")).toDouble(), 0, 'f', 2);
    if (o.contains(QStringLiteral("gexByStrike")))
        return QStringLiteral("spot %1, %2 strikes, walls %3 / %4")
            .arg(o.value(QStringLiteral("spot")).toDouble())
            .arg(o.value(QStringLiteral("gexByStrike")).toArray().size())
            .arg(o.value(QStringLiteral("callWallStrike")).toDouble())
            .arg(o.value(QStringLiteral("putWallStrike")).toDouble());
    return QStringLiteral("%1 keys, %2 bytes").arg(o.size()).arg(json.size());
}

// Drives the market directly, as the relay would for one subscriber: the
// chart's snapshots, then the simulated seconds' events, without waiting for
// the wall clock.
int runSmoke(const Settings& s) {
    std::int64_t now = s.startMs;
    auto market = buildMarket(s, [&now] { return now; });
    const QStringList channels =
        MarketCatalog::chartChannels(s.smokeSymbol, s.gexSource, QStringLiteral("30d"), now / 1000);
    if (channels.isEmpty()) {
        std::fprintf(stderr, "velmora-devstack: unknown symbol %s\n", qPrintable(s.smokeSymbol));
        return 1;
    }
    struct Seen {
        int events = 0, batches = 0, items = 0;
        QByteArray last;
    };
    std::map<QString, Seen> seen;
    market->setSinks(
        [&](const QString& ch, const QByteArray& payload) {
            auto& x = seen[ch];
            ++x.events;
            ++x.items;
            x.last = payload;
        },
        [&](const QString& ch, const QList<QByteArray>& items) {
            auto& x = seen[ch];
            ++x.batches;
            x.items += static_cast<int>(items.size());
            if (!items.isEmpty()) x.last = items.back();
        });
    out() << "smoke: chart " << s.smokeSymbol << " (GEX source " << s.gexSource << "), seed "
          << s.seed << ", start "
          << QDateTime::fromMSecsSinceEpoch(s.startMs, Qt::UTC).toString(Qt::ISODate) << "\n";
    for (const QString& ch : channels) {
        const auto snap = market->snapshot(ch);
        market->channelActive(ch, true);
        out() << "  snapshot " << ch << ": " << (snap ? describe(*snap) : QStringLiteral("no data"))
              << "\n";
    }
    for (int i = 0; i < s.smokeSeconds * 10; ++i) {
        now += 100;
        market->tick();
    }
    out() << "after " << s.smokeSeconds << " simulated seconds:\n";
    for (const QString& ch : channels) {
        const auto it = seen.find(ch);
        if (it == seen.end()) {
            out() << "  " << ch << ": no events\n";
            continue;
        }
        out() << "  " << ch << ": " << it->second.events << " events, " << it->second.batches
              << " batches, " << it->second.items << " items; last " << describe(it->second.last)
              << "\n";
    }
    out().flush();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-devstack"));
    const auto settings = parseArguments(app);
    if (!settings) return 2;
    if (settings->smokeSeconds > 0) return runSmoke(*settings);

    auto market =
        buildMarket(*settings, MarketSimulation::scaledClock(settings->startMs, settings->speed));

    // ---- Relay server ------------------------------------------------------
    // The relay WebSocket server joins here: create it on settings->relayPort
    // with market as its RelayDataSource, then
    //   market->setSinks([&](auto& ch, auto& p) { relay.publishEvent(ch, p); },
    //                    [&](auto& ch, auto& items) { relay.publishBatch(ch, items); });
    // and print its real port (the port may be 0: any free port).
    out() << "relay: not in this build (would listen on ws://127.0.0.1:" << settings->relayPort
          << "/)\n";
    // ---- Identity, documents, functions, update manifest --------------------
    // The identity, document-database, cloud-functions and product-site
    // stand-ins join here, with the demo account settings->email / password.
    out() << "identity: not in this build (port " << settings->identityPort << ", demo account "
          << settings->email << ")\n";
    out() << "documents: not in this build (port " << settings->documentsPort << ")\n";
    out() << "functions: not in this build (port " << settings->functionsPort << ")\n";
    out() << "site: not in this build (port " << settings->sitePort << ")\n";
    // -------------------------------------------------------------------------

    out() << "market: seed " << settings->seed << ", speed " << settings->speed << "x, start "
          << QDateTime::fromMSecsSinceEpoch(settings->startMs, Qt::UTC).toString(Qt::ISODate)
          << "\n";
    out().flush();
    market->start(100);
    return app.exec();
}
