/*
 * Calls cloud functions over HTTP and turns their replies into typed results. call() obtains a
 * token, builds the URL, posts the data and passes one CallResult to the callback; load() builds
 * on it to fetch the template list. The parsing sits in static functions that need neither network
 * nor object state. An error's domain tells which stage failed.
 */
#include "cloud/TemplatesService.h"

#include "cloud/CloudHttp.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace velmora {

const QStringList& TemplatesService::slotNames() {
    // These names are also the JSON members that listFromResult() looks up, so changing one hides
    // the templates kept under it.
    static const QStringList names{QStringLiteral("slot_1"), QStringLiteral("slot_2"),
                                   QStringLiteral("slot_3")};
    return names;
}

TemplatesService::TemplatesService(QString functionsEndpoint, TokenProvider tokens, QObject* parent)
    : QObject(parent),
      functionsEndpoint_(std::move(functionsEndpoint)),
      tokens_(std::move(tokens)) {}

void TemplatesService::finish(CallCallback done, CallResult result) {
    // The token provider may answer at once, and calling done directly would then run it inside
    // call(). Queuing defers it to the event loop, and a call still pending when the service is
    // destroyed is dropped.
    QMetaObject::invokeMethod(
        this, [done = std::move(done), result = std::move(result)] { done(result); },
        Qt::QueuedConnection);
}

void TemplatesService::call(const QString& name, const QJsonObject& data, CallCallback done) {
    QPointer<TemplatesService> self(this);
    // The lambda is mutable so that done can be moved out of it. Each path gives it away, so the
    // provider must answer only once per request.
    tokens_([self, name, data, done = std::move(done)](const TokenResult& token) mutable {
        if (!self) return;
        if (!token.ok()) {
            const QString reason =
                token.error.isEmpty() ? QStringLiteral("Not signed in.") : token.error;
            self->finish(std::move(done), {{}, Error{QStringLiteral("auth"), 0, reason}});
            return;
        }
        const std::optional<QUrl> url = CloudHttp::functionUrl(self->functionsEndpoint_, name);
        if (!url) {
            // Code 2 means no request was sent because no URL could be formed.
            self->finish(std::move(done),
                         {{},
                          Error{QStringLiteral("tpl"), 2,
                                QStringLiteral("The cloud-functions address is not valid.")}});
            return;
        }
        QNetworkRequest req = CloudHttp::authorizedRequest(*url, token.token);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        const QByteArray body = QJsonDocument(QJsonObject{{QLatin1String("data"), data}})
                                    .toJson(QJsonDocument::Compact);
        QNetworkReply* reply = CloudHttp::sharedNetworkAccess()->post(req, body);
        // Tied to the reply itself, so it is freed even if the service is gone. deleteLater()
        // waits for the event loop, so the handler connected next can still read the reply.
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        // With self as context, Qt drops this handler, and so the callback, when the service is
        // destroyed.
        QObject::connect(reply, &QNetworkReply::finished, self, [reply, done = std::move(done)] {
            const CloudHttp::Reply r = CloudHttp::readReply(reply);
            // Tested before the status is dereferenced below; without an answer the code is Qt's
            // own network error number.
            if (!r.answered()) {
                done({{}, Error{QStringLiteral("network"), int(reply->error()), r.transportError}});
                return;
            }
            done(readReply(*r.status, r.body));
        });
    });
}

void TemplatesService::load(const QString& symbolSource, LoadCallback done) {
    call(QStringLiteral("loadChartTemplates"),
         QJsonObject{{QLatin1String("symbolSource"), symbolSource}},
         [done = std::move(done)](const CallResult& result) {
             // A failure carries an empty list, so callers must check ok() before taking it to
             // mean that no templates are kept.
             if (!result.ok()) {
                 done({{}, result.error});
                 return;
             }
             done({listFromResult(result.result), std::nullopt});
         });
}

TemplatesService::CallResult TemplatesService::readReply(int status, const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // A body that is not a JSON object becomes an empty one, so the lookups below find nothing and
    // the status decides.
    const QJsonObject object = doc.isObject() ? doc.object() : QJsonObject();

    const QJsonValue error = object.value(QLatin1String("error"));
    // Checked before the status so that the service's own message wins: a 400 with the message
    // "Bad key" gives code 1 and "Bad key", not "Template service HTTP 400".
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QLatin1String("message"));
        return {{},
                Error{QStringLiteral("tpl"), 1,
                      message.isString() ? message.toString()
                                         : QStringLiteral("Template service error")}};
    }
    // A reply outside 2xx never counts as done, whatever its body: a save
    // the server failed must not look saved.
    if (status < 200 || status > 299) {
        return {{},
                Error{QStringLiteral("tpl"), status,
                      QStringLiteral("Template service HTTP ") + QString::number(status)}};
    }
    const QJsonValue result = object.value(QLatin1String("result"));
    // A 2xx reply without a "result" object still succeeds, with an empty result.
    return {result.isObject() ? result.toObject() : QJsonObject(), std::nullopt};
}

TemplatesService::List TemplatesService::listFromResult(const QJsonObject& result) {
    List list;
    for (const QString& name : slotNames()) {
        const QJsonValue member = result.value(name);
        // A missing or null slot is left out of the map, and members with other names are never
        // looked at.
        if (!member.isObject()) continue;
        const QJsonObject slotObject = member.toObject();
        Slot slot;
        const QJsonValue config = slotObject.value(QLatin1String("config"));
        // A field of the wrong type keeps its default while the slot itself stays, so a listed
        // slot can have an empty config.
        if (config.isObject()) slot.config = config.toObject();
        const QJsonValue atmOffset = slotObject.value(QLatin1String("atmOffset"));
        if (atmOffset.isDouble()) slot.atmOffset = atmOffset.toDouble();
        const QJsonValue savedAt = slotObject.value(QLatin1String("savedAt"));
        if (savedAt.isString()) slot.savedAt = savedAt.toString();
        list.slots.emplace(name, std::move(slot));
    }
    // Taken as sent, so it may name a slot that is not in the map.
    const QJsonValue preferred = result.value(QLatin1String("preferred"));
    if (preferred.isString()) list.preferred = preferred.toString();
    return list;
}

}  // namespace velmora
