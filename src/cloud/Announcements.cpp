/*
 * Polls two documents on a timer and reduces them to an optional banner and an optional
 * maintenance notice, signalling only when one of them changes. Each poll takes a generation
 * number, obtains a token and starts both reads; whichever read ends last passes the pair to
 * applyPoll. The pair lives in a block shared by that poll's callbacks, so overlapping polls do
 * not mix their documents. A failed read counts as an inactive document and takes down what was
 * shown, whereas a poll without a token changes nothing. Dismissals are kept in QSettings and
 * looked up whenever an active announcement is applied.
 */
#include "cloud/Announcements.h"

#include "cloud/CloudHttp.h"
#include "feed/LenientNumber.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>

#include <memory>

namespace velmora {

namespace {

const QString kAnnouncementDoc = QStringLiteral("announcement");
const QString kMaintenanceDoc = QStringLiteral("maintenance");

// No value when the document is absent, the field is missing or it holds another type. Nothing is
// converted, so an integer 1 does not read as a bool.
template <typename T>
std::optional<T> fieldAs(const std::optional<Announcements::Fields>& doc, const QString& name) {
    if (!doc) return std::nullopt;
    const auto it = doc->constFind(name);
    if (it == doc->constEnd()) return std::nullopt;
    if (const T* value = std::get_if<T>(&it.value())) return *value;
    return std::nullopt;
}

// Only a real boolean true counts; the text "true", a missing field or an unread document all mean
// inactive.
bool isActive(const std::optional<Announcements::Fields>& doc) {
    return fieldAs<bool>(doc, QStringLiteral("active")).value_or(false);
}

}  // namespace

Announcements::Announcements(CloudEndpoints endpoints, TokenProvider tokens, QObject* parent)
    : QObject(parent), endpoints_(std::move(endpoints)), tokens_(std::move(tokens)) {
    // A coarse timer may drift by about 5%, or 3 seconds in a 60-second interval, which lets the
    // system group its wake-ups.
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &Announcements::poll);
}

void Announcements::start() {
    if (timer_.isActive()) return;
    // The interval is read here, so a later setPollInterval does not change a timer that is
    // already running.
    timer_.start(pollInterval_);
    // The timer first fires after a full interval, so the first poll is queued separately; it runs
    // after start() has returned, when callers have had a chance to connect.
    QMetaObject::invokeMethod(this, &Announcements::poll, Qt::QueuedConnection);
}

// The id must be stored before the announcement is cleared. Dismissal is per id, so an
// announcement with a new id appears again. With nothing shown, this writes nothing and emits
// nothing.
void Announcements::dismissAnnouncement() {
    if (announcement_) QSettings().setValue(dismissalKey(announcement_->id), true);
    setAnnouncement(std::nullopt);
}

// Percent-encoding yields plain ASCII, so the Latin-1 conversion loses nothing. The id "sale/1"
// gives "dismissed_alert_sale%2F1".
QString Announcements::dismissalKey(const QString& id) {
    return QStringLiteral("dismissed_alert_") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

Announcements::Fields Announcements::flattenFields(const QJsonObject& fields) {
    Fields out;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (!it.value().isObject()) continue;
        const QJsonObject typed = it.value().toObject();
        const QJsonValue boolean = typed.value(QLatin1String("booleanValue"));
        const QJsonValue text = typed.value(QLatin1String("stringValue"));
        const QJsonValue integer = typed.value(QLatin1String("integerValue"));
        if (boolean.isBool()) {
            out[it.key()] = FieldValue(boolean.toBool());
        } else if (text.isString()) {
            out[it.key()] = FieldValue(text.toString());
        } else if (integer.isString()) {
            // The database sends integers as text, so "42" is stored as the number 42, while a
            // bare JSON number is skipped. The bytes need a named variable because the string_view
            // only points into them.
            const QByteArray digits = integer.toString().toUtf8();
            out[it.key()] = FieldValue(
                integerFromText(std::string_view(digits.constData(), size_t(digits.size()))).value_or(0));
        }
    }
    return out;
}

std::optional<Announcements::Fields> Announcements::readDocument(const QByteArray& body) {
    // A parse failure gives a null document, which the isObject test rejects along with arrays.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue fields = doc.object().value(QLatin1String("fields"));
    if (!fields.isObject()) return std::nullopt;
    return flattenFields(fields.toObject());
}

void Announcements::poll() {
    // Generations start at 1 and lastApplied_ at 0, so the first poll to complete is always
    // applied.
    const std::uint64_t generation = ++pollsStarted_;
    QPointer<Announcements> self(this);
    tokens_([self, generation](const TokenResult& result) {
        if (!self) return;
        // Returning before applyPoll keeps the current banner and notice in place when no token is
        // available.
        if (!result.ok()) {
            Q_EMIT self->pollFinished();
            return;
        }
        // Both documents are read at once; the rules run when both are in.
        struct Pending {
            std::optional<Fields> announcement;
            std::optional<Fields> maintenance;
            int outstanding = 2;
        };
        auto pending = std::make_shared<Pending>();
        auto finishOne = [self, generation, pending] {
            // The decrement comes first so that it happens even when the poller is gone. The first
            // read to end stops here; the second goes on.
            if (--pending->outstanding > 0 || !self) return;
            // If polls 4 and 5 overlap and 5 ends first, lastApplied_ is 5 and poll 4 is dropped,
            // though it still emits pollFinished.
            if (generation > self->lastApplied_) {
                self->lastApplied_ = generation;
                self->applyPoll(pending->announcement, pending->maintenance);
            }
            Q_EMIT self->pollFinished();
        };
        self->fetchDoc(kAnnouncementDoc, result.token,
                       [pending, finishOne](std::optional<Fields> doc) {
                           // Stored before finishOne, because the last call to finishOne reads
                           // both documents.
                           pending->announcement = std::move(doc);
                           finishOne();
                       });
        self->fetchDoc(kMaintenanceDoc, result.token,
                       [pending, finishOne](std::optional<Fields> doc) {
                           pending->maintenance = std::move(doc);
                           finishOne();
                       });
    });
}

void Announcements::fetchDoc(const QString& name, const QString& token,
                             std::function<void(std::optional<Fields>)> done) {
    const std::optional<QUrl> url = CloudHttp::serviceUrl(
        endpoints_.documentsEndpoint % QLatin1String("/v1/projects/") % endpoints_.projectId %
        QLatin1String("/databases/(default)/documents/system_alerts/") % name);
    if (!url) {
        // A misconfigured endpoint reads nothing, like an unreachable one.
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest req = CloudHttp::authorizedRequest(*url, token);
    QNetworkReply* reply = CloudHttp::sharedNetworkAccess()->get(req);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // With the poller as receiver, its destruction cuts this connection, so `done` is not called
    // afterwards.
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        const CloudHttp::Reply r = CloudHttp::readReply(reply);
        // An empty status never equals 200, so this one test covers connection failures as well as
        // statuses such as 404.
        if (r.status != 200) {
            done(std::nullopt);
            return;
        }
        done(readDocument(r.body));
    });
}

void Announcements::applyPoll(const std::optional<Fields>& announcementDoc,
                              const std::optional<Fields>& maintenanceDoc) {
    if (isActive(announcementDoc)) {
        // Announcements without an id share the key "default", so dismissing one hides later ones
        // that also lack an id.
        const QString id = fieldAs<QString>(announcementDoc, QStringLiteral("id"))
                               .value_or(QStringLiteral("default"));
        // A key that was never written reads as false, so an unknown id counts as not dismissed.
        if (QSettings().value(dismissalKey(id)).toBool()) {
            setAnnouncement(std::nullopt);
        } else {
            setAnnouncement(Alert{
                id,
                fieldAs<QString>(announcementDoc, QStringLiteral("title"))
                    .value_or(QStringLiteral("Notice")),
                fieldAs<QString>(announcementDoc, QStringLiteral("message")).value_or(QString()),
            });
        }
    } else {
        setAnnouncement(std::nullopt);
    }

    // Judged independently of the announcement, and without a dismissal check: the notice stays
    // until a poll finds it inactive or cannot read it.
    if (isActive(maintenanceDoc)) {
        setMaintenance(fieldAs<QString>(maintenanceDoc, QStringLiteral("message"))
                           .value_or(QStringLiteral("Scheduled maintenance in progress.")));
    } else {
        setMaintenance(std::nullopt);
    }
}

// Compares id, title and message, so an edited text under the same id is signalled while a
// repeated poll is silent. The member is set before the signal so that slots read the new value.
void Announcements::setAnnouncement(const std::optional<Alert>& alert) {
    if (announcement_ == alert) return;
    announcement_ = alert;
    Q_EMIT announcementChanged();
}

void Announcements::setMaintenance(const std::optional<QString>& text) {
    if (maintenance_ == text) return;
    maintenance_ = text;
    Q_EMIT maintenanceChanged();
}

}  // namespace velmora
