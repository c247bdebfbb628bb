#pragma once

// The process's one announcements poller: every minute it reads the
// "announcement" and "maintenance" documents of the document database and
// publishes at most one announcement banner and one maintenance notice.
// Windows start it and show its banners; one instance serves them all (the
// application creates it once and hands it to every window).

#include "cloud/CloudEndpoints.h"
#include "feed/TokenProvider.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace velmora {

class Announcements : public QObject {
    Q_OBJECT

public:
    struct Alert {
        QString id;
        QString title;
        QString message;

        bool operator==(const Alert&) const = default;
    };

    // A document field as this poller reads the database's typed values.
    using FieldValue = std::variant<bool, QString, std::int64_t>;
    using Fields = QHash<QString, FieldValue>;

    Announcements(CloudEndpoints endpoints, TokenProvider tokens, QObject* parent = nullptr);

    // Polls at once and then every pollInterval; a second call does nothing.
    // Nothing stops the poller short of destroying it.
    void start();
    bool isRunning() const { return timer_.isActive(); }

    // Hides the current announcement for good, in this and later runs.
    void dismissAnnouncement();

    const std::optional<Alert>& announcement() const { return announcement_; }
    const std::optional<QString>& maintenance() const { return maintenance_; }

    // One minute in production; tests shorten it. Takes effect on start().
    std::chrono::milliseconds pollInterval() const { return pollInterval_; }
    void setPollInterval(std::chrono::milliseconds interval) { pollInterval_ = interval; }

    // The database's typed values flattened: booleans, texts and integers
    // (an unreadable "integerValue" text reads as 0); other kinds are left out.
    static Fields flattenFields(const QJsonObject& fields);
    // A document body: its flattened "fields", or no value when the body is
    // not a JSON object with an object "fields".
    static std::optional<Fields> readDocument(const QByteArray& body);

    // The user-defaults key that marks an announcement id dismissed. The id
    // comes from the server, so it is percent-encoded: a "/" or "\" in it must
    // not open a settings group. Ordinary ids ([A-Za-z0-9._~-]) are unchanged.
    static QString dismissalKey(const QString& id);

Q_SIGNALS:
    void announcementChanged();
    void maintenanceChanged();
    // Each poll ends with this, also when it was skipped for want of a token.
    void pollFinished();

private:
    void poll();
    void fetchDoc(const QString& name, const QString& token,
                  std::function<void(std::optional<Fields>)> done);
    void applyPoll(const std::optional<Fields>& announcementDoc,
                   const std::optional<Fields>& maintenanceDoc);
    void setAnnouncement(const std::optional<Alert>& alert);
    void setMaintenance(const std::optional<QString>& text);

    CloudEndpoints endpoints_;
    TokenProvider tokens_;
    std::optional<Alert> announcement_;
    std::optional<QString> maintenance_;
    QTimer timer_;
    std::chrono::milliseconds pollInterval_{std::chrono::seconds(60)};
    // Polls may overlap (each request can take its full time-out); a poll
    // that ends after a later one has been applied is stale and dropped.
    std::uint64_t pollsStarted_ = 0;
    std::uint64_t lastApplied_ = 0;
};

}  // namespace velmora
