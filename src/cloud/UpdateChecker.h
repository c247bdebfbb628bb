#pragma once

// The process's one update checker: reads the release manifest
// "/downloads/version.json" of the product web site at start and every six
// hours, and publishes a release whose build number is above the running
// one. "Check for Updates…" checks at once and answers the user when nothing
// newer is known. The manifest is public: no sign-in is needed.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace velmora {

class UpdateChecker : public QObject {
    Q_OBJECT

public:
    struct Info {
        QString version;
        std::int64_t build = 0;
        QString url;
        QString notes;

        bool operator==(const Info&) const = default;
    };

    // The running application's display version and build number text.
    struct AppBuild {
        QString version;
        std::optional<QString> build;  // no value: the build carries none

        // What this program was built as.
        static AppBuild current();
    };

    // webSite: the product web site (see CloudEndpoints).
    explicit UpdateChecker(QString webSite, AppBuild app = AppBuild::current(),
                           QObject* parent = nullptr);

    // Checks at once and then every checkInterval; a second call does nothing.
    void start();
    bool isRunning() const { return timer_.isActive(); }

    // Checks at once; when no newer release is known afterwards, asks for an
    // alert through manualCheckAlert.
    void checkManually();

    const std::optional<Info>& available() const { return available_; }
    // Withdraws the offer (the user closed it) until a later check publishes
    // one again.
    void clearAvailable();

    // Six hours in production; tests shorten it. Takes effect on start().
    std::chrono::milliseconds checkInterval() const { return checkInterval_; }
    void setCheckInterval(std::chrono::milliseconds interval) { checkInterval_ = interval; }

    // The running build number: a signed decimal integer text; no text reads
    // as "0", anything else (empty, "1.2") as 0.
    static std::int64_t buildNumber(const std::optional<QString>& text);

    // The outcome of reading one manifest reply: a release (whether newer or
    // not), or the reason none could be read.
    struct Manifest {
        std::optional<Info> info;
        QString failure;
    };
    // webSite gives the download page when the manifest names no usable link.
    static Manifest readManifest(const QByteArray& body, const QString& webSite);

Q_SIGNALS:
    void availableChanged();
    // The alert a manual check ends with: "You're up to date" or "Couldn't
    // check for updates", and its detail line. The shell shows it.
    void manualCheckAlert(const QString& text, const QString& detail);
    // Each check ends with this, whatever its outcome.
    void checkFinished();

private:
    // One check; done receives the failure reason, empty on success.
    void check(std::function<void(const QString& failure)> done);
    void publish(const Info& info);

    QString webSite_;
    AppBuild app_;
    std::optional<Info> available_;
    QTimer timer_;
    std::chrono::milliseconds checkInterval_{std::chrono::hours(6)};
};

}  // namespace velmora
