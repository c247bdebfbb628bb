/*
 * Plays one client through the running stack: it signs in over HTTP, hands the token to a relay
 * client, subscribes to every channel of a chart and counts what arrives. The client's callbacks
 * fill a map with one record per channel while a local event loop runs. That loop ends when every
 * channel has sent a snapshot and at least one live message came, or when the time is up. The
 * report and the exit code are then both worked out from the map, so a run that timed out still
 * shows what was missing.
 */
#include "devstack/smoke/SmokeRun.h"

#include "devstack/DevStack.h"
#include "devstack/MarketCatalog.h"
#include "feed/RelayClient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <map>

namespace velmora {

namespace {

// A password sign-in over plain HTTP; the identity token, or an empty text.
QString signIn(DevStack& stack, QTextStream& out) {
    const IdentityService& identity = stack.identity();
    QUrl url = identity.baseUrl();
    url.setPath(QLatin1String(IdentityService::kSignInPath));
    // Encoded so that a character such as & or + in the key cannot split or change the query.
    url.setQuery(QStringLiteral("key=") +
                 QString::fromLatin1(QUrl::toPercentEncoding(identity.apiKey())));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Bounds the wait below, which has no timer of its own: a reply that stalls is aborted and
    // still emits finished.
    request.setTransferTimeout(30'000);
    const QJsonObject body{{QLatin1String("email"), stack.options().email},
                           {QLatin1String("password"), stack.options().password},
                           {QLatin1String("returnSecureToken"), true}};

    QNetworkAccessManager network;
    QNetworkReply* reply =
        network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    // finished is emitted after errors as well, so the loop ends either way. It needs events to be
    // processed, so it cannot fire before this connection is made.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Without any HTTP answer the attribute is empty and the message says HTTP 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body that is not a JSON object gives an empty object here, so the one test for an empty
    // token covers every kind of failure.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    const QString token = answer.value(QLatin1String("idToken")).toString();
    if (token.isEmpty())
        out << "smoke: sign-in as " << stack.options().email << " failed (HTTP " << status << ")\n";
    return token;
}

// A few words on one payload: how many records its main member holds.
QString describe(const JsonRef& payload) {
    if (!payload) return QStringLiteral("no data");
    simdjson::dom::object object;
    // simdjson's get returns an error code, so a true result means failure here and in the tests
    // below.
    if ((*payload).get(object)) return QStringLiteral("a non-object value");
    // The first listed key that holds an array or object wins: {"price":5,"candles":[1,2,3]} gives
    // "3 candles". A key of another type is passed over.
    for (const char* key : {"candles", "bubbles", "triangles", "points", "sessions", "gexByStrike",
                            "map", "catalog"}) {
        simdjson::dom::element member;
        if (object[key].get(member)) continue;
        simdjson::dom::array array;
        simdjson::dom::object map;
        if (!member.get(array))
            return QStringLiteral("%1 %2").arg(array.size()).arg(QLatin1String(key));
        if (!member.get(map))
            return QStringLiteral("%1 %2").arg(map.size()).arg(QLatin1String(key));
    }
    // Tried only when no collection was found: {"bid":101.5} gives "bid 101.50".
    for (const char* key : {"price", "bid", "spot", "value"}) {
        double value = 0;
        if (!object[key].get(value))
            return QStringLiteral("%1 %2").arg(QLatin1String(key)).arg(value, 0, 'f', 2);
    }
    return QStringLiteral("%1 members").arg(object.size());
}

// What one channel has delivered. A record is created by the channel's first message, so a channel
// without one received nothing at all.
struct Seen {
    bool snapshot = false;
    QString snapshotSummary;
    int events = 0;
    int batches = 0;
    QString lastSummary;
};

}  // namespace

int runSmoke(DevStack& stack, const SmokeRequest& request, QTextStream& out) {
    // Uses the market's clock, not the wall clock, because --start and --speed can set the two
    // apart.
    const QStringList channels = MarketCatalog::chartChannels(
        request.symbol, request.gexSource, request.vixMode, stack.market().nowMs() / 1000);
    if (channels.isEmpty()) {
        out << "smoke: unknown symbol " << request.symbol << "\n";
        return 1;
    }
    const QString token = signIn(stack, out);
    if (token.isEmpty()) return 1;

    std::map<QString, Seen> seen;
    bool connected = false;
    QEventLoop loop;
    // Every channel of the chart has answered and the market is moving.
    const auto complete = [&] {
        // Every channel needs its snapshot, but a live message on any one of them is enough, since
        // a quiet channel may have none during the run.
        bool live = false;
        for (const QString& channel : channels) {
            const auto it = seen.find(channel);
            if (it == seen.end() || !it->second.snapshot) return false;
            live = live || it->second.events + it->second.batches > 0;
        }
        return live;
    };
    RelayClient client(stack.relay().endpoint());
    // The callbacks are set before connect so that none is missed. They refer to the locals above,
    // which are declared before client and so outlive it.
    client.onConnected = [&] {
        connected = true;
        client.subscribe(channels);
    };
    client.onChannelMessage = [&](const QString& channel, const JsonRef& payload,
                                  const QString& kind) {
        Seen& s = seen[channel];
        // A snapshot without data still counts as an answer and is shown as "no data". Any kind
        // other than snapshot or batch is counted as an event.
        if (kind == QLatin1String("snapshot")) {
            s.snapshot = true;
            s.snapshotSummary = describe(payload);
        } else {
            ++(kind == QLatin1String("batch") ? s.batches : s.events);
            s.lastSummary = describe(payload);
        }
        if (complete()) loop.quit();
    };
    client.connect([token](TokenCallback done) { done(TokenResult{token, {}}); });

    out << "smoke: chart " << request.symbol << " (GEX source " << request.gexSource << "), "
        << channels.size() << " channels, " << request.seconds << " s\n";
    // Shows the header before the wait, which can last the full number of seconds.
    out.flush();
    // A busy machine may take a while to deliver every snapshot; the run ends
    // as soon as all is there, the seconds only bound the wait.
    QTimer::singleShot(request.seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();

    int snapshots = 0;
    int live = 0;
    for (const QString& channel : channels) {
        const auto it = seen.find(channel);
        if (it == seen.end()) {
            out << "  " << channel << ": nothing\n";
            continue;
        }
        const Seen& s = it->second;
        snapshots += s.snapshot ? 1 : 0;
        live += s.events + s.batches;
        out << "  " << channel << ": snapshot "
            << (s.snapshot ? s.snapshotSummary : QStringLiteral("missing")) << "; " << s.events
            << " events, " << s.batches << " batches";
        if (s.events + s.batches > 0) out << "; last " << s.lastSummary;
        out << "\n";
    }
    out << "smoke: " << (connected ? "connected" : "never connected") << ", " << snapshots << "/"
        << channels.size() << " snapshots, " << live << " live messages\n";
    out.flush();
    client.disconnect();
    // Same condition as complete(), taken from the totals: 11 of 12 snapshots, or all 12 with no
    // live message, gives 1.
    return snapshots == channels.size() && live > 0 ? 0 : 1;
}

}  // namespace velmora
