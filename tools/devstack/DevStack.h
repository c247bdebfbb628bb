#pragma once

// Every stand-in service on loopback, assembled: the relay fed by the
// simulated market, the identity service with the demo account, and the
// document, function and web-site stand-ins that accept that service's
// tokens. The program serves one; end-to-end tests start one in-process on
// free ports.

#include "devstack/CloudServices.h"
#include "devstack/IdentityService.h"
#include "devstack/MarketSimulation.h"
#include "devstack/RelayServer.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmora {

class DevStack : public QObject {
    Q_OBJECT

public:
    struct Options {
        // 0 picks a free port.
        quint16 relayPort = 0;
        quint16 identityPort = 0;
        quint16 cloudPort = 0;

        QString email = QStringLiteral("demo@velmora.local");
        QString password = QStringLiteral("demo-password");
        QString uid = QStringLiteral("demo-user");
        QString firstName = QStringLiteral("Demo");
        QString lastName = QStringLiteral("Trader");
        // The profile's "accountCreatedAt", ISO 8601 UTC.
        QString accountCreatedAt = QStringLiteral("2025-01-06T14:30:00Z");

        std::uint64_t seed = 1;
        // The market's clock starts here (epoch ms) and runs at speed times
        // the wall clock.
        std::int64_t startMs = 0;
        double speed = 1;
        int tickIntervalMs = 100;
    };

    // One installation setting: its QSettings key ("install/…") and value.
    using Setting = QPair<QString, QString>;

    explicit DevStack(Options options, QObject* parent = nullptr);
    ~DevStack() override;

    // Listens on 127.0.0.1 and starts the market. False, with a reason in
    // error, when a port cannot be bound; the market does not start then.
    bool start(QString* error = nullptr);
    // An outage of every service: the ports are let go and every connection
    // is cut; the market keeps running. restart() serves again on the same
    // ports, having forgotten the identity tokens issued before (refresh
    // tokens stay good), as a restarted stand-in does. With `marketSeed` it
    // serves another market from then on (a stand-in restarted on other
    // data): that seed's history up to the market's present, then its live
    // trading on the same clock.
    void stop();
    bool restart(QString* error = nullptr, std::optional<std::uint64_t> marketSeed = std::nullopt);
    // The relay serves another market from now on, its clock going on from
    // the present: that seed's history, then its live trading. Connections
    // stay; a channel's snapshot and events come from the new market once a
    // client subscribes to it again (until then it says nothing).
    void serveMarket(std::uint64_t seed);

    const Options& options() const { return options_; }
    RelayServer& relay() { return *relay_; }
    IdentityService& identity() { return *identity_; }
    CloudServices& cloud() { return *cloud_; }
    MarketSimulation& market() { return *market_; }

    // What an installation needs to reach these services, in the keys the
    // application reads.
    QList<Setting> installSettings() const;
    // Writes installSettings() into an INI settings file; false when the file
    // cannot be written.
    // With rememberEmail the demo e-mail is also the remembered sign-in address.
    bool writeInstallSettings(const QString& iniFile, bool rememberEmail = false) const;

private:
    bool listenAll(QString* error);
    void useMarket(std::unique_ptr<MarketSimulation> market);

    Options options_;
    std::unique_ptr<IdentityService> identity_;
    std::unique_ptr<CloudServices> cloud_;
    std::unique_ptr<MarketSimulation> market_;
    std::unique_ptr<RelayServer> relay_;
};

}  // namespace velmora
