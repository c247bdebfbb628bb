/*
 * Exercises the chart template client at two levels. The first two tests hand reply texts straight
 * to the static parsers readReply and listFromResult, without a network. The fixture tests send
 * HTTP requests to a local cloud through a TemplatesService and compare what the callback received
 * with the requests or templates the cloud kept. The call and load helpers wait for the callback
 * and return its result, while tests about timing and lifetime use the service's own load.
 */
#include "cloud/TemplatesService.h"

#include "CloudTestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using test::kAliceToken;
using test::kBobToken;
using test::waitFor;
using Slot = TemplatesService::Slot;
using List = TemplatesService::List;

QJsonObject parseObject(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// Pins the order in which a reply is judged. An error object wins over the HTTP status, so a 401
// with one gives code 1 and its message. Without one, a failing status becomes the code, even when
// a result is present. Otherwise the call succeeds, and a result that is missing or not an object
// becomes {}.
TEST(TemplatesServiceTest, ReadsReplies) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        std::optional<const char*> error;  // the description when the call fails
        int code = 0;
        const char* result = "{}";
    };
    // An error that is not an object is ignored: with "boom" and status 200 the result {"a": 1} is
    // still read. A missing or non-text message falls back to the general wording, while the code
    // stays 1.
    const Case cases[] = {
        {"result", 200, R"({"result": {"preferred": "slot_1"}})", std::nullopt, 0,
         R"({"preferred": "slot_1"})"},
        {"no result", 200, R"({"ok": true})", std::nullopt},
        {"result of another kind", 200, R"({"result": [1]})", std::nullopt},
        {"not json", 200, "<html>", std::nullopt},
        {"not an object", 200, "[1, 2]", std::nullopt},
        {"empty body", 204, "", std::nullopt},
        {"error object", 200,
         R"({"error": {"message": "Quota exceeded", "status": "RESOURCE_EXHAUSTED"}})",
         "Quota exceeded", 1},
        {"error without message", 200, R"({"error": {"status": "INTERNAL"}})",
         "Template service error", 1},
        {"error message of another kind", 200, R"({"error": {"message": 5}})",
         "Template service error", 1},
        {"error not an object", 200, R"({"error": "boom", "result": {"a": 1}})", std::nullopt, 0,
         R"({"a": 1})"},
        {"server error with non-json body", 500, "Internal Server Error",
         "Template service HTTP 500", 500},
        {"server error with result", 503, R"({"result": {}})", "Template service HTTP 503", 503},
        {"error object beats status", 401,
         R"({"error": {"message": "Unauthenticated", "status": "UNAUTHENTICATED"}})",
         "Unauthenticated", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemplatesService::CallResult r =
            TemplatesService::readReply(c.status, QByteArray(c.body));
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error->domain, u"tpl"_s);
            EXPECT_EQ(r.error->code, c.code);
            EXPECT_EQ(r.error->description, QString::fromUtf8(*c.error));
        } else {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.result, parseObject(QByteArray(c.result)));
        }
    }
}

// A slot entry counts when it is an object under slot_1, slot_2 or slot_3, even an empty one.
// Members inside it that have the wrong kind are dropped singly, without losing the slot.
TEST(TemplatesServiceTest, ReadsSlotLists) {
    struct Case {
        const char* name;
        const char* result;
        List expected;
    };
    // In "members of other kinds" slot_1 survives as an empty Slot, because its config is an
    // array, its atmOffset a text and its savedAt a number. slot_2 and slot_3 are no objects,
    // slot_4 is not an accepted name, and the numeric preferred reads as none.
    const Case cases[] = {
        {"one slot without offset",
         R"({"slot_2": {"config": {"a": 1}, "savedAt": "2026-03-01T10:00:00Z"}, "preferred": "slot_2"})",
         List{u"slot_2"_s,
              {{u"slot_2"_s,
                Slot{parseObject(R"({"a": 1})"), std::nullopt, u"2026-03-01T10:00:00Z"_s}}}}},
        {"slot without config", R"({"slot_1": {"atmOffset": 80}})",
         List{std::nullopt, {{u"slot_1"_s, Slot{QJsonObject(), 80.0, std::nullopt}}}}},
        {"members of other kinds",
         R"({"slot_1": {"config": [1], "atmOffset": "80", "savedAt": 5}, "slot_2": 7, "slot_3": null,
             "slot_4": {"config": {}}, "preferred": 2})",
         List{std::nullopt, {{u"slot_1"_s, Slot{}}}}},
        {"empty", "{}", List{}},
        {"all three",
         R"({"slot_1": {}, "slot_2": {}, "slot_3": {"config": {"b": true}}, "preferred": "slot_3"})",
         List{u"slot_3"_s,
              {{u"slot_1"_s, Slot{}},
               {u"slot_2"_s, Slot{}},
               {u"slot_3"_s, Slot{parseObject(R"({"b": true})"), std::nullopt, std::nullopt}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(TemplatesService::listFromResult(parseObject(QByteArray(c.result))) ==
                    c.expected);
    }
}

class TemplatesServiceServiceTest : public ::testing::Test {
protected:
    void SetUp() override { cloud = test::startCloud(); }
    // Runs before the cloud member is destroyed, so the draining happens while the server still
    // exists.
    void TearDown() override { test::drainSharedNetwork(); }

    std::unique_ptr<TemplatesService> service(
        TokenProvider tokens = test::tokenProvider(kAliceToken), QString endpoint = {}) {
        return std::make_unique<TemplatesService>(
            endpoint.isEmpty() ? cloud->functionsEndpoint() : endpoint, std::move(tokens));
    }

    // Turns the asynchronous call into a return value. The outer optional is empty when no
    // callback came within the wait; a call that was answered with a failure is a set optional
    // whose ok() is false. Tests therefore check the optional first and ok() second.
    static std::optional<TemplatesService::CallResult> call(TemplatesService& s,
                                                            const QString& name,
                                                            const QJsonObject& data) {
        std::optional<TemplatesService::CallResult> out;
        s.call(name, data, [&](const TemplatesService::CallResult& r) { out = r; });
        if (!waitFor([&] { return out.has_value(); })) return std::nullopt;
        return out;
    }

    static std::optional<TemplatesService::LoadResult> load(TemplatesService& s,
                                                            const QString& key) {
        std::optional<TemplatesService::LoadResult> out;
        s.load(key, [&](const TemplatesService::LoadResult& r) { out = r; });
        if (!waitFor([&] { return out.has_value(); })) return std::nullopt;
        return out;
    }

    static QJsonObject saveData(const QString& key, const QString& slot, const QJsonObject& config,
                                double atmOffset) {
        return {{u"symbolSource"_s, key},
                {u"slot"_s, slot},
                {u"config"_s, config},
                {u"atmOffset"_s, atmOffset}};
    }

    std::unique_ptr<CloudServices> cloud;
};

// The nested _view object must travel as an ordinary part of config, with fractions such as
// 18250.25 intact in both directions.
TEST_F(TemplatesServiceServiceTest, SavedConfigurationRoundTripsWithItsView) {
    const QJsonObject config = parseObject(R"({
        "gexSource": "ETF", "showVwap": true, "emaPeriod1": 9, "bullColor": "#26A69A",
        "_view": {"bs": 120, "as": false, "pf": 18250.25, "pt": 18410.5}})");
    auto s = service();
    const auto saved =
        call(*s, u"saveChartTemplate"_s, saveData(u"NQ_QQQ"_s, u"slot_2"_s, config, 120));
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->ok()) << saved->error->description.toStdString();

    // What went out: {"data": …} with the configuration untouched.
    const auto requests = cloud->requestsTo(CloudServices::functionPath(u"saveChartTemplate"_s));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().contentType, QByteArray("application/json"));
    EXPECT_EQ(requests.first().authorization, QByteArray("Bearer tok-alice"));
    const QJsonObject sent = parseObject(requests.first().body);
    EXPECT_EQ(sent.keys(), QStringList{u"data"_s});
    EXPECT_EQ(sent[u"data"_s][u"config"_s].toObject(), config);

    const auto loaded = load(*s, u"NQ_QQQ"_s);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->ok());
    EXPECT_EQ(loaded->list.preferred, u"slot_2"_s);
    ASSERT_EQ(loaded->list.slots.size(), 1u);
    const Slot& slot = loaded->list.slots.at(u"slot_2"_s);
    EXPECT_EQ(slot.config, config);
    EXPECT_EQ(slot.atmOffset, 120.0);
    ASSERT_TRUE(slot.savedAt);
    // The time differs from run to run and is not supplied by the test, so its form is checked and
    // not its value.
    EXPECT_TRUE(QDateTime::fromString(*slot.savedAt, Qt::ISODateWithMs).isValid());
}

// Alice saves slot_1 and then slot_3 under ES_SPY. The order matters, as the later save sets
// preferred; swapped, the expected value would be slot_1.
TEST_F(TemplatesServiceServiceTest, TemplatesAreKeptPerUserAndKey) {
    auto alice = service();
    auto bob = service(test::tokenProvider(kBobToken));
    const QJsonObject a = parseObject(R"({"who": "alice"})");
    ASSERT_TRUE(
        call(*alice, u"saveChartTemplate"_s, saveData(u"ES_SPY"_s, u"slot_1"_s, a, 0))->ok());
    ASSERT_TRUE(
        call(*alice, u"saveChartTemplate"_s, saveData(u"ES_SPY"_s, u"slot_3"_s, a, 50))->ok());

    const auto mine = load(*alice, u"ES_SPY"_s);
    ASSERT_TRUE(mine && mine->ok());
    EXPECT_EQ(mine->list.slots.size(), 2u);
    EXPECT_EQ(mine->list.preferred, u"slot_3"_s);  // the last saved

    // Each pair changes one half of what templates are kept by: another user with the same symbol,
    // then the same user with another symbol. Both must see a successful but empty list, not a
    // failure.
    for (auto [who, key] : {std::pair{bob.get(), u"ES_SPY"_s}, std::pair{alice.get(), u"AAPL"_s}}) {
        const auto other = load(*who, key);
        ASSERT_TRUE(other && other->ok());
        EXPECT_TRUE(other->list == List{});
    }
}

TEST_F(TemplatesServiceServiceTest, ServerFailuresAreFailures) {
    auto s = service();
    const QString savePath = CloudServices::functionPath(u"saveChartTemplate"_s);
    const QString loadPath = CloudServices::functionPath(u"loadChartTemplates"_s);
    // A raw reply takes the place of the function on that path, so the save below is answered
    // without anything being stored.
    cloud->setRawReply(savePath, {500, "Internal Server Error", "text/plain"});
    cloud->setRawReply(loadPath, {500, "Internal Server Error", "text/plain"});

    const auto saved =
        call(*s, u"saveChartTemplate"_s, saveData(u"NQ_QQQ"_s, u"slot_1"_s, QJsonObject(), 10));
    ASSERT_TRUE(saved);
    ASSERT_FALSE(saved->ok());
    EXPECT_EQ(saved->error->code, 500);
    EXPECT_EQ(saved->error->description, u"Template service HTTP 500"_s);
    EXPECT_TRUE(cloud->templates(u"alice"_s, u"NQ_QQQ"_s).isEmpty());

    const auto loaded = load(*s, u"NQ_QQQ"_s);
    ASSERT_TRUE(loaded);
    ASSERT_FALSE(loaded->ok());
    EXPECT_EQ(loaded->error->code, 500);

    // Replaces the earlier 500 on this path. The error has no message, so the general wording is
    // expected.
    cloud->setRawReply(loadPath, {200, R"({"error": {"status": "INTERNAL"}})"});
    const auto errorObject = load(*s, u"NQ_QQQ"_s);
    ASSERT_TRUE(errorObject && !errorObject->ok());
    EXPECT_EQ(errorObject->error->description, u"Template service error"_s);
}

// No raw reply is set, so the messages come from the cloud's own checks and must reach the
// callback unchanged. slot_9 is given but not permitted, and is refused with the text about
// required arguments.
TEST_F(TemplatesServiceServiceTest, StandInRefusalsReachTheCaller) {
    struct Case {
        const char* name;
        TokenProvider tokens;
        QJsonObject data;
        const char* description;
    };
    const Case cases[] = {
        {"forged token", test::tokenProvider(u"forged"_s),
         saveData(u"NQ_QQQ"_s, u"slot_1"_s, QJsonObject(), 0), "Unauthenticated"},
        {"bad slot", test::tokenProvider(kAliceToken),
         saveData(u"NQ_QQQ"_s, u"slot_9"_s, QJsonObject(), 0),
         "symbolSource, slot and config are required."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = service(c.tokens);
        const auto r = call(*s, u"saveChartTemplate"_s, c.data);
        ASSERT_TRUE(r);
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error->description, QString::fromUtf8(c.description));
    }
}

// Without a token the load must fail with domain auth before any request leaves. calls is shared
// with the token provider, so the test can see that it was asked exactly once.
TEST_F(TemplatesServiceServiceTest, MissingTokenSendsNothing) {
    auto calls = std::make_shared<int>(0);
    auto s = service(test::noTokenProvider(calls));
    bool calledBack = false;
    std::optional<TemplatesService::LoadResult> out;
    s->load(u"NQ_QQQ"_s, [&](const TemplatesService::LoadResult& r) {
        calledBack = true;
        out = r;
    });
    EXPECT_FALSE(calledBack);  // never before load returns
    // The failure needs no network, yet it arrives through the event loop, so a caller can finish
    // its own setup after load returns.
    ASSERT_TRUE(waitFor([&] { return calledBack; }));
    ASSERT_FALSE(out->ok());
    EXPECT_EQ(out->error->domain, u"auth"_s);
    EXPECT_EQ(out->error->description, u"Not signed in."_s);
    EXPECT_EQ(*calls, 1);
    EXPECT_TRUE(cloud->requests().isEmpty());
}

// Tries a port that refuses the connection and a text that is no usable address. Both must end in
// a failed result, not in a callback that never comes.
TEST_F(TemplatesServiceServiceTest, TransportAndAddressFailures) {
    const test::RefusingPort closed;
    auto down = service(test::tokenProvider(kAliceToken), closed.url() + u"/functions/"_s);
    const auto refused = load(*down, u"NQ_QQQ"_s);
    ASSERT_TRUE(refused && !refused->ok());
    EXPECT_EQ(refused->error->domain, u"network"_s);
    EXPECT_FALSE(refused->error->description.isEmpty());

    auto invalid = service(test::tokenProvider(kAliceToken), u"no endpoint"_s);
    const auto bad = load(*invalid, u"NQ_QQQ"_s);
    ASSERT_TRUE(bad && !bad->ok());
    EXPECT_TRUE(cloud->requests().isEmpty());
}

TEST_F(TemplatesServiceServiceTest, EndpointWithoutTrailingSlash) {
    QString endpoint = cloud->functionsEndpoint();
    // Drops the final slash; the service has to put it back when it joins the function name, or
    // the request would miss the path counted below.
    endpoint.chop(1);
    auto s = service(test::tokenProvider(kAliceToken), endpoint);
    const auto r = load(*s, u"NQ_QQQ"_s);
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(cloud->requestsTo(CloudServices::functionPath(u"loadChartTemplates"_s)).size(), 1);
}

// The first cloud answers 307 with an address on a second one. A 307 asks the client to repeat the
// same request there, so the load must fail instead, and the second cloud must have recorded
// nothing.
TEST_F(TemplatesServiceServiceTest, TokenNeverFollowsARedirectToAnotherHost) {
    auto elsewhere = test::startCloud();
    const QString loadPath = CloudServices::functionPath(u"loadChartTemplates"_s);
    cloud->setRawReply(loadPath,
                       {307, "", "text/plain",
                        (elsewhere->functionsEndpoint() + u"loadChartTemplates"_s).toUtf8()});

    auto s = service();
    const auto r = load(*s, u"NQ_QQQ"_s);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok());
    EXPECT_TRUE(elsewhere->requests().isEmpty());
}

// Destroys the service while its load is under way. The callback must stay silent even though the
// request still reaches the cloud.
TEST_F(TemplatesServiceServiceTest, NoCallbackAfterTheServiceIsGone) {
    auto s = service();
    bool calledBack = false;
    s->load(u"NQ_QQQ"_s, [&](const TemplatesService::LoadResult&) { calledBack = true; });
    s.reset();
    // Without this wait, a request that was never sent would pass the test too.
    ASSERT_TRUE(waitFor([&] { return !cloud->requests().isEmpty(); }));
    // A later call on another service finishing proves the first reply is in.
    auto other = service();
    ASSERT_TRUE(load(*other, u"NQ_QQQ"_s));
    EXPECT_FALSE(calledBack);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
