/*
 * Exercises the local cloud on which the client tests rest, this time with plain HTTP requests
 * instead of the app's own clients. The fixture starts a server with two known tokens, and send
 * turns one request into a status, a parsed body and the raw bytes. Tests set the cloud's state by
 * direct calls, or save it over HTTP, and compare the answers with it. They cover typed documents,
 * callable functions, the update manifest and raw replies, including which status a refusal gets.
 */
#include "devstack/CloudServices.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;

// Plain text gives an empty object, so send can parse any answer, whether or not it is JSON.
QJsonObject parseObject(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

class CloudServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        cloud = std::make_unique<CloudServices>(u"proj"_s);
        // The verifier gets the token without its Bearer prefix and returns the user id, or
        // nothing to refuse it.
        cloud->setTokenVerifier([](const QString& token) -> std::optional<QString> {
            if (token == u"tok-alice"_s) return u"alice"_s;
            if (token == u"tok-bob"_s) return u"bob"_s;
            return std::nullopt;
        });
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a port
        // that isn't open.
        ASSERT_TRUE(cloud->listen());
        ASSERT_NE(cloud->port(), 0);
    }

    // status stays 0 when no HTTP answer arrived in time. body is empty when raw isn't a JSON
    // object.
    struct Answer {
        int status = 0;
        QJsonObject body;
        QByteArray raw;
    };

    // Sends a GET, or a POST with JSON when postBody is given, even if it is empty. Functions and
    // downloads go through the documents address too, so one server root has to serve them all. An
    // empty token sends no Authorization header.
    Answer send(const QString& path, const QByteArray& token,
                const QByteArray* postBody = nullptr) {
        QNetworkRequest req(QUrl(cloud->documentsEndpoint() + path));
        if (!token.isEmpty()) req.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply* reply;
        if (postBody) {
            req.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
            reply = network.post(req, *postBody);
        } else {
            reply = network.get(req);
        }
        // qWait runs the event loop, without which the reply would never finish.
        QDeadlineTimer deadline(15000);
        while (!reply->isFinished() && !deadline.hasExpired()) QTest::qWait(5);
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.raw = reply->readAll();
        answer.body = parseObject(answer.raw);
        delete reply;
        return answer;
    }

    Answer callFunction(const QString& name, const QByteArray& token, const QByteArray& body) {
        return send(CloudServices::functionPath(name), token, &body);
    }

    QNetworkAccessManager network;
    std::unique_ptr<CloudServices> cloud;
};

// Plain values are wrapped by kind: 3 becomes integerValue with the text "3", while 0.5 becomes
// doubleValue with a number.
TEST_F(CloudServicesTest, ServesAlertDocumentsInTheDatabaseShape) {
    cloud->setAlertDocument(u"announcement"_s,
                            CloudServices::typedFields(parseObject(
                                R"({"active": true, "id": "a1", "views": 3, "ratio": 0.5})")));
    const Answer a = send(cloud->alertPath(u"announcement"_s), "tok-alice");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body[u"name"_s].toString(),
              u"projects/proj/databases/(default)/documents/system_alerts/announcement"_s);
    EXPECT_EQ(a.body[u"fields"_s].toObject(), parseObject(R"({
        "active": {"booleanValue": true}, "id": {"stringValue": "a1"},
        "views": {"integerValue": "3"}, "ratio": {"doubleValue": 0.5}})"));
    EXPECT_TRUE(a.body[u"updateTime"_s].isString());

    // This document was not set by the test: it exists from the start as inactive. Removing it is
    // a different state, answered with 404.
    const Answer inactive = send(cloud->alertPath(u"maintenance"_s), "tok-alice");
    ASSERT_EQ(inactive.status, 200);
    EXPECT_EQ(inactive.body[u"fields"_s].toObject(),
              parseObject(R"({"active": {"booleanValue": false}})"));

    cloud->removeAlertDocument(u"maintenance"_s);
    const Answer missing = send(cloud->alertPath(u"maintenance"_s), "tok-alice");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body[u"error"_s][u"status"_s], u"NOT_FOUND"_s);
}

// For an alert document a missing token gives 403 and an unknown one 401. For profiles, Bob gets
// 403 for Alice's and 404 for his own, which was not set.
TEST_F(CloudServicesTest, DocumentsRefuseMissingAndWrongTokens) {
    struct Case {
        const char* name;
        QByteArray token;
        QString path;
        int status;
        const char* errorStatus;
    };
    cloud->setProfile(u"alice"_s,
                      CloudServices::typedFields(parseObject(R"({"firstName": "Ada"})")));
    const Case cases[] = {
        {"no token", "", cloud->alertPath(u"announcement"_s), 403, "PERMISSION_DENIED"},
        {"wrong token", "forged", cloud->alertPath(u"announcement"_s), 401, "UNAUTHENTICATED"},
        {"another user's profile", "tok-bob", cloud->profilePath(u"alice"_s), 403,
         "PERMISSION_DENIED"},
        {"own profile", "tok-alice", cloud->profilePath(u"alice"_s), 200, nullptr},
        {"own missing profile", "tok-bob", cloud->profilePath(u"bob"_s), 404, "NOT_FOUND"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = send(c.path, c.token);
        EXPECT_EQ(a.status, c.status);
        if (c.errorStatus) {
            const QJsonObject error = a.body[u"error"_s].toObject();
            EXPECT_EQ(error[u"code"_s].toInt(), c.status);
            EXPECT_EQ(error[u"status"_s].toString(), QString::fromUtf8(c.errorStatus));
            EXPECT_TRUE(error[u"message"_s].isString());
        } else {
            // A row without an error status must lead to Alice's profile, since her name is
            // compared here.
            EXPECT_EQ(a.body[u"fields"_s][u"firstName"_s][u"stringValue"_s], u"Ada"_s);
        }
    }
}

// Functions differ from documents: a missing token gives 401 here, not 403. Arguments outside data
// count as invalid, with 400, and a load with nothing saved still answers with a result object.
TEST_F(CloudServicesTest, FunctionsSpeakTheCallableEnvelope) {
    struct Case {
        const char* name;
        QString function;
        QByteArray token;
        QByteArray body;
        int status;
        const char* errorStatus;
    };
    const Case cases[] = {
        {"presence", u"updatePresence"_s, "tok-alice",
         R"({"data": {"symbol": "NQU6", "action": "online", "tabId": "abcd1234", "page": "mac"}})",
         200, nullptr},
        {"no token", u"updatePresence"_s, "", R"({"data": {"action": "online", "tabId": "t"}})",
         401, "UNAUTHENTICATED"},
        {"wrong token", u"loadChartTemplates"_s, "forged",
         R"({"data": {"symbolSource": "NQ_QQQ"}})", 401, "UNAUTHENTICATED"},
        {"no envelope", u"loadChartTemplates"_s, "tok-alice", R"({"symbolSource": "NQ_QQQ"})", 400,
         "INVALID_ARGUMENT"},
        {"unknown action", u"updatePresence"_s, "tok-alice",
         R"({"data": {"action": "away", "tabId": "t"}})", 400, "INVALID_ARGUMENT"},
        {"load", u"loadChartTemplates"_s, "tok-alice", R"({"data": {"symbolSource": "NQ_QQQ"}})",
         200, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = callFunction(c.function, c.token, c.body);
        EXPECT_EQ(a.status, c.status);
        if (c.errorStatus) {
            EXPECT_EQ(a.body[u"error"_s][u"status"_s].toString(), QString::fromUtf8(c.errorStatus));
            EXPECT_TRUE(a.body[u"error"_s][u"message"_s].isString());
        } else {
            EXPECT_TRUE(a.body[u"result"_s].isObject());
        }
    }
}

// Saves over HTTP, reads the store directly, then loads over HTTP; the loaded result must equal
// the stored object, preferred included.
TEST_F(CloudServicesTest, KeepsTemplatesPerUserAndKey) {
    const QByteArray save =
        R"({"data": {"symbolSource": "NQ_QQQ", "slot": "slot_2", "config": {"x": 1}, "atmOffset": 30}})";
    ASSERT_EQ(callFunction(u"saveChartTemplate"_s, "tok-alice", save).status, 200);
    const QJsonObject stored = cloud->templates(u"alice"_s, u"NQ_QQQ"_s);
    EXPECT_EQ(stored[u"preferred"_s], u"slot_2"_s);
    EXPECT_EQ(stored[u"slot_2"_s][u"config"_s].toObject(), parseObject(R"({"x": 1})"));
    EXPECT_EQ(stored[u"slot_2"_s][u"atmOffset"_s].toDouble(), 30.0);
    EXPECT_TRUE(cloud->templates(u"bob"_s, u"NQ_QQQ"_s).isEmpty());

    const Answer loaded = callFunction(u"loadChartTemplates"_s, "tok-alice",
                                       R"({"data": {"symbolSource": "NQ_QQQ"}})");
    EXPECT_EQ(loaded.body[u"result"_s].toObject(), stored);
}

// Walks the manifest through its three sources: the built-in one with build 1, an object, and a
// raw body, which is served byte for byte even when it isn't JSON.
TEST_F(CloudServicesTest, ServesTheManifestWithoutSignIn) {
    const Answer standard = send(u"/downloads/version.json"_s, "");
    ASSERT_EQ(standard.status, 200);
    EXPECT_EQ(standard.body[u"build"_s].toInt(), 1);

    cloud->setManifest(parseObject(R"({"build": 7, "version": "1.7"})"));
    EXPECT_EQ(send(u"/downloads/version.json"_s, "").body[u"build"_s].toInt(), 7);
    cloud->setManifestBody("not json");
    EXPECT_EQ(send(u"/downloads/version.json"_s, "").raw, QByteArray("not json"));
    EXPECT_EQ(send(u"/download"_s, "").status, 200);
    EXPECT_EQ(send(u"/nothing/here"_s, "").status, 404);
}

// A raw reply replaces the answer, not the bookkeeping: the request is still recorded with its
// token.
TEST_F(CloudServicesTest, RecordsRequestsAndServesRawReplies) {
    cloud->setRawReply(u"/downloads/version.json"_s, {503, "busy", "text/plain"});
    const Answer a = send(u"/downloads/version.json"_s, "tok-alice");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.raw, QByteArray("busy"));
    const auto requests = cloud->requestsTo(u"/downloads/version.json"_s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().method, u"GET"_s);
    EXPECT_EQ(requests.first().authorization, QByteArray("Bearer tok-alice"));
}

// tok-alice is accepted under the fixture's verifier; with none set it must be refused like an
// unknown token, not let through.
TEST_F(CloudServicesTest, NoVerifierRejectsEveryToken) {
    cloud->setTokenVerifier({});
    EXPECT_EQ(send(cloud->alertPath(u"announcement"_s), "tok-alice").status, 401);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
