/*
 * Wires the local services into one stack and controls when they listen. Construction builds the
 * identity service first, hands its token lookup to the cloud and relay objects, then joins market
 * and relay in both directions: events flow out through sinks, and the relay holds the market as
 * its data source. Opening ports is separate from running the market, so the two can stop
 * independently. options_ is live state: the ports obtained and the current seed are written back
 * into it.
 */
#include "devstack/DevStack.h"

#include <QJsonObject>
#include <QSettings>

namespace velmora {

namespace {

// Wraps a text as a typed document value: "Demo" becomes {"stringValue":"Demo"}.
QJsonObject stringValue(const QString& text) {
    return {{QLatin1String("stringValue"), text}};
}

}  // namespace

DevStack::DevStack(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    identity_ = std::make_unique<IdentityService>(
        QList<IdentityService::Account>{{options_.email, options_.password, options_.uid}});
    // The lambda keeps a plain pointer, so the identity service must outlive the cloud and relay
    // objects that receive it. identity_ is declared before both in the class and is therefore
    // destroyed after them.
    IdentityService* identity = identity_.get();
    auto verifier = [identity](const QString& token) { return identity->uidForIdToken(token); };

    cloud_ = std::make_unique<CloudServices>();
    cloud_->setTokenVerifier(verifier);
    cloud_->setProfile(
        options_.uid,
        {{QLatin1String("email"), stringValue(options_.email)},
         {QLatin1String("firstName"), stringValue(options_.firstName)},
         {QLatin1String("lastName"), stringValue(options_.lastName)},
         {QLatin1String("accountCreatedAt"),
          QJsonObject{{QLatin1String("timestampValue"), options_.accountCreatedAt}}}});

    relay_ = std::make_unique<RelayServer>();
    relay_->setTokenCheck(verifier);
    useMarket(std::make_unique<MarketSimulation>(
        MarketSimulation::Options{options_.seed, options_.startMs},
        MarketSimulation::scaledClock(options_.startMs, options_.speed)));
}

void DevStack::useMarket(std::unique_ptr<MarketSimulation> market) {
    if (market_) {
        // The outgoing market is silenced before the assignment below destroys it. The first call,
        // from the constructor, finds no market and skips this.
        market_->stop();
        market_->setSinks({}, {});
    }
    market_ = std::move(market);
    relay_->setDataSource(market_.get());
    RelayServer* relay = relay_.get();
    market_->setSinks([relay](const QString& channel,
                              const QByteArray& payload) { relay->publishEvent(channel, payload); },
                      [relay](const QString& channel, const QList<QByteArray>& items) {
                          relay->publishBatch(channel, items);
                      });
}

DevStack::~DevStack() {
    // The relay asks the market for snapshots until it is gone.
    market_->stop();
    market_->setSinks({}, {});
    relay_->setDataSource(nullptr);
}

bool DevStack::start(QString* error) {
    if (!listenAll(error)) return false;
    market_->start(options_.tickIntervalMs);
    return true;
}

void DevStack::stop() {
    // The ports the services got, so that a restart takes the same ones.
    if (relay_->port() != 0) options_.relayPort = relay_->port();
    // Zero means no port was obtained, and the requested one is then kept. With identityPort 0 and
    // 51234 assigned by the system, the option becomes 51234.
    if (identity_->port() != 0) options_.identityPort = identity_->port();
    if (cloud_->port() != 0) options_.cloudPort = cloud_->port();
    relay_->close();
    identity_->close();
    cloud_->close();
}

bool DevStack::restart(QString* error, std::optional<std::uint64_t> marketSeed) {
    identity_->forgetIdTokens();
    // Swapping before listening means that the first client to connect meets the new market.
    if (marketSeed) serveMarket(*marketSeed);
    return listenAll(error);
}

void DevStack::serveMarket(std::uint64_t seed) {
    // The new market's clock goes on from the old one's present.
    const std::int64_t now = market_->nowMs();
    // Like the clock, this is read before useMarket(), which stops and destroys the old market. At
    // speed 60, one minute after the start, now is startMs + 3,600,000.
    const bool running = market_->running();
    options_.seed = seed;
    useMarket(std::make_unique<MarketSimulation>(MarketSimulation::Options{seed, now},
                                                 MarketSimulation::scaledClock(now, options_.speed)));
    if (running) market_->start(options_.tickIntervalMs);
}

bool DevStack::listenAll(QString* error) {
    const QHostAddress loopback(QHostAddress::LocalHost);
    auto fail = [error](const QString& what, quint16 port) {
        if (error)
            *error = QStringLiteral("cannot listen on 127.0.0.1:%1 for the %2").arg(port).arg(what);
        return false;
    };
    // This listen() returns the port, so 0 is the failure. The first service that cannot bind ends
    // the sequence and is the one named in error.
    if (identity_->listen(loopback, options_.identityPort) == 0)
        return fail(QStringLiteral("identity service"), options_.identityPort);
    if (!cloud_->listen(loopback, options_.cloudPort))
        return fail(QStringLiteral("cloud services"), options_.cloudPort);
    if (!relay_->listen(loopback, options_.relayPort))
        return fail(QStringLiteral("relay"), options_.relayPort);
    return true;
}

// Call it once the services listen: the identity URL is built from the port last bound, which is 0
// before that.
QList<DevStack::Setting> DevStack::installSettings() const {
    const QString identity = identity_->baseUrl().toString(QUrl::StripTrailingSlash);
    return {
        {QStringLiteral("install/identityEndpoint"), identity},
        {QStringLiteral("install/tokenEndpoint"), identity},
        {QStringLiteral("install/apiKey"), identity_->apiKey()},
        {QStringLiteral("install/documentsEndpoint"), cloud_->documentsEndpoint()},
        {QStringLiteral("install/projectId"), cloud_->projectId()},
        {QStringLiteral("install/functionsEndpoint"), cloud_->functionsEndpoint()},
        {QStringLiteral("install/websiteUrl"), cloud_->webSite()},
        {QStringLiteral("install/relayEndpoint"), relay_->endpoint()},
    };
}

bool DevStack::writeInstallSettings(const QString& iniFile, bool rememberEmail) const {
    QSettings settings(iniFile, QSettings::IniFormat);
    for (const Setting& s : installSettings()) settings.setValue(s.first, s.second);
    if (rememberEmail) settings.setValue(QStringLiteral("vlm.lastEmail"), options_.email);
    // setValue() keeps values in memory; sync() writes them out, so the status read next covers
    // the file access too.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace velmora
