#pragma once

// The client of the two cloud functions that keep a user's chart templates:
// three slots per template key, one of them preferred. Saving has no
// operation of its own: callers invoke call("saveChartTemplate", …).

#include "feed/TokenProvider.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

namespace velmora {

class TemplatesService : public QObject {
    Q_OBJECT

public:
    struct Slot {
        QJsonObject config;
        std::optional<double> atmOffset;
        std::optional<QString> savedAt;

        bool operator==(const Slot&) const = default;
    };

    struct List {
        std::optional<QString> preferred;
        std::map<QString, Slot> slots;  // only the slots that hold a template

        bool operator==(const List&) const = default;
    };

    // A failed call. domain "tpl" code 1 is the service's own "error" object,
    // "tpl" with an HTTP status as code a reply outside 2xx; "auth" is the
    // identity token's failure and "network" the transport's.
    struct Error {
        QString domain;
        int code = 0;
        QString description;
    };

    struct CallResult {
        QJsonObject result;
        std::optional<Error> error;
        bool ok() const { return !error; }
    };

    struct LoadResult {
        List list;
        std::optional<Error> error;
        bool ok() const { return !error; }
    };

    using CallCallback = std::function<void(const CallResult&)>;
    using LoadCallback = std::function<void(const LoadResult&)>;

    // "slot_1", "slot_2", "slot_3".
    static const QStringList& slotNames();

    // functionsEndpoint: the cloud functions' endpoint (see CloudEndpoints).
    TemplatesService(QString functionsEndpoint, TokenProvider tokens, QObject* parent = nullptr);

    // Posts {"data": data} to the function and hands back its "result" object.
    // The callback runs later on the main thread, never before call returns,
    // and not at all once this service is destroyed.
    void call(const QString& name, const QJsonObject& data, CallCallback done);

    // The slot list of one template key.
    void load(const QString& symbolSource, LoadCallback done);

    // The reading of a function's reply, given its HTTP status and body.
    static CallResult readReply(int status, const QByteArray& body);
    // The slot list within a "loadChartTemplates" result.
    static List listFromResult(const QJsonObject& result);

private:
    void finish(CallCallback done, CallResult result);

    QString functionsEndpoint_;
    TokenProvider tokens_;
};

}  // namespace velmora
