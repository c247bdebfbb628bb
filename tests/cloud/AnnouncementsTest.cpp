/*
 * Checks how announcement and maintenance notices are read, shown and dismissed. The first tests
 * call the static helpers that flatten typed fields, read a document and build settings keys. The
 * others run an Announcements poller against a local cloud service: they set documents there, let
 * the poller ask for a token and fetch both documents, then look at its state, its signals and the
 * requests the service recorded. Dismissals go through QSettings, which outlives a poller, so the
 * fixture clears it around each test.
 */
#include "cloud/Announcements.h"

#include "CloudTestSupport.h"

#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;

using test::kAliceToken;
using test::waitFor;
using Fields = Announcements::Fields;

// Malformed text gives an empty object, not an error, so a typo in a test literal would pass for a
// document without fields.
QJsonObject parseObject(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

struct FlattenCase {
    const char* name;
    const char* typedField;  // the value of field "f"
    std::optional<Announcements::FieldValue> expected;
};

// Booleans, strings and integers are kept, and a field of another kind is left out. Integers have
// to arrive as strings. One that cannot be read still counts as present with the value 0: this
// holds for "12a", for an empty string and for 99999999999999999999, which exceeds 64 bits.
TEST(AnnouncementsTest, FlattensTypedValues) {
    const FlattenCase cases[] = {
        {"boolean", R"({"booleanValue": true})", Announcements::FieldValue(true)},
        {"false boolean", R"({"booleanValue": false})", Announcements::FieldValue(false)},
        {"text", R"({"stringValue": "hello"})", Announcements::FieldValue(QStringLiteral("hello"))},
        {"integer", R"({"integerValue": "42"})", Announcements::FieldValue(std::int64_t(42))},
        {"negative integer", R"({"integerValue": "-7"})",
         Announcements::FieldValue(std::int64_t(-7))},
        {"plus sign", R"({"integerValue": "+5"})", Announcements::FieldValue(std::int64_t(5))},
        {"malformed integer", R"({"integerValue": "12a"})",
         Announcements::FieldValue(std::int64_t(0))},
        {"empty integer", R"({"integerValue": ""})", Announcements::FieldValue(std::int64_t(0))},
        {"integer out of range", R"({"integerValue": "99999999999999999999"})",
         Announcements::FieldValue(std::int64_t(0))},
        {"integer as a number", R"({"integerValue": 5})", std::nullopt},
        {"double", R"({"doubleValue": 1.5})", std::nullopt},
        {"timestamp", R"({"timestampValue": "2026-01-01T00:00:00Z"})", std::nullopt},
        {"map", R"({"mapValue": {"fields": {}}})", std::nullopt},
        {"null", R"({"nullValue": null})", std::nullopt},
        {"boolean as text", R"({"booleanValue": "true"})", std::nullopt},
        {"boolean wins over text", R"({"booleanValue": false, "stringValue": "x"})",
         Announcements::FieldValue(false)},
        {"not an object", R"(5)", std::nullopt},
        {"empty object", R"({})", std::nullopt},
    };
    for (const FlattenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Wraps the value as {"f": ...}. The assertion after it catches a case whose text is not
        // valid JSON, which could otherwise pass as "left out".
        const QJsonObject fields =
            parseObject(QByteArray(QByteArray(R"({"f": )") + c.typedField + "}").constData());
        ASSERT_FALSE(fields.isEmpty());
        const Fields flat = Announcements::flattenFields(fields);
        if (c.expected) {
            ASSERT_TRUE(flat.contains(QStringLiteral("f")));
            EXPECT_EQ(flat.value(QStringLiteral("f")), *c.expected);
        } else {
            EXPECT_FALSE(flat.contains(QStringLiteral("f")));
        }
    }
}

// No value means unreadable; an empty "fields" object is readable and gives an empty map. Callers
// have to tell the two apart.
TEST(AnnouncementsTest, ReadsOnlyDocumentsWithObjectFields) {
    EXPECT_FALSE(Announcements::readDocument("not json"));
    EXPECT_FALSE(Announcements::readDocument("[1, 2]"));
    EXPECT_FALSE(Announcements::readDocument(R"({"name": "x"})"));
    EXPECT_FALSE(Announcements::readDocument(R"({"fields": [1]})"));
    const auto empty = Announcements::readDocument(R"({"fields": {}})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

// QSettings takes a slash in a key as the start of a group, so separators in an id are escaped
// while harmless characters stay as they are. "%" has to be escaped too: otherwise "a/b" and the
// literal id "a%2Fb" could end up with the same key, and dismissing one would hide the other.
TEST(AnnouncementsTest, DismissalKeyCannotOpenSettingsGroups) {
    EXPECT_EQ(Announcements::dismissalKey(QStringLiteral("spring-2026_v1.0~x")),
              QStringLiteral("dismissed_alert_spring-2026_v1.0~x"));
    const QString key = Announcements::dismissalKey(QStringLiteral("a/b\\c%d"));
    EXPECT_FALSE(key.contains(QLatin1Char('/')));
    EXPECT_FALSE(key.contains(QLatin1Char('\\')));
    EXPECT_NE(key, Announcements::dismissalKey(QStringLiteral("a%2Fb\\c%d")));
}

class AnnouncementsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ctest runs test cases as parallel processes: each keeps its own
        // user defaults.
        QCoreApplication::setOrganizationName(u"velmora-test-"_s +
                                              QString::number(QCoreApplication::applicationPid()));
        cloud = test::startCloud();
        // Removes dismissals left by an earlier run that had the same process id.
        QSettings().clear();
    }
    void TearDown() override {
        // Requests still on their way are finished while the service is alive; cloud is destroyed
        // after TearDown().
        test::drainSharedNetwork();
        QSettings().clear();
    }

    CloudEndpoints endpoints() const {
        return {cloud->documentsEndpoint(), cloud->projectId(), cloud->functionsEndpoint(),
                cloud->webSite()};
    }

    std::unique_ptr<Announcements> poller(TokenProvider tokens = test::tokenProvider(kAliceToken)) {
        return std::make_unique<Announcements>(endpoints(), std::move(tokens));
    }

    // Starts a poller and waits for its first poll, which began after
    // everything the test set up before.
    static bool pollOnce(Announcements& a) {
        // start() on a running poller begins no further poll, so the wait below would not see a
        // fresh one. The spy's wait() counts just signals that come while it runs, which means the
        // poll has to finish after start() has returned.
        EXPECT_FALSE(a.isRunning());
        QSignalSpy finished(&a, &Announcements::pollFinished);
        a.start();
        return finished.wait(15000);
    }

    void setAnnouncement(const QJsonObject& plain) {
        cloud->setAlertDocument(QStringLiteral("announcement"), CloudServices::typedFields(plain));
    }
    void setMaintenance(const QJsonObject& plain) {
        cloud->setAlertDocument(QStringLiteral("maintenance"), CloudServices::typedFields(plain));
    }

    std::unique_ptr<CloudServices> cloud;
};

// "active" has to be a real boolean true; the text "true" does not count. Missing texts and texts
// of another kind get the same defaults: id "default", title "Notice" and an empty message, or the
// standard maintenance sentence.
TEST_F(AnnouncementsServiceTest, PublishesActiveDocumentsWithDefaults) {
    struct Case {
        const char* name;
        const char* announcement;
        const char* maintenance;
        std::optional<Announcements::Alert> expectedAlert;
        std::optional<QString> expectedMaintenance;
    };
    const Case cases[] = {
        {"all fields", R"({"active": true, "id": "a1", "title": "Hello", "message": "World"})",
         R"({"active": true, "message": "Down at 5"})",
         Announcements::Alert{u"a1"_s, u"Hello"_s, u"World"_s}, u"Down at 5"_s},
        {"defaults", R"({"active": true})", R"({"active": true})",
         Announcements::Alert{u"default"_s, u"Notice"_s, QString()},
         u"Scheduled maintenance in progress."_s},
        {"active as text", R"({"active": "true", "id": "a2"})", R"({"active": "true"})",
         std::nullopt, std::nullopt},
        {"inactive", R"({"active": false, "id": "a3"})", R"({"active": false})", std::nullopt,
         std::nullopt},
        {"active missing", R"({"id": "a4"})", "{}", std::nullopt, std::nullopt},
        {"texts of another kind", R"({"active": true, "id": 12, "title": 1.5, "message": null})",
         R"({"active": true, "message": 3})",
         Announcements::Alert{u"default"_s, u"Notice"_s, QString()},
         u"Scheduled maintenance in progress."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAnnouncement(parseObject(c.announcement));
        setMaintenance(parseObject(c.maintenance));
        // A new poller per case, so that a notice left from the case before cannot satisfy this
        // one.
        auto a = poller();
        ASSERT_TRUE(pollOnce(*a));
        EXPECT_EQ(a->announcement(), c.expectedAlert);
        EXPECT_EQ(a->maintenance(), c.expectedMaintenance);
    }
}

// Neither document was set, yet each is asked for exactly once: the poller does not need one of
// them to read the other.
TEST_F(AnnouncementsServiceTest, ReadsBothDocumentsWithTheBearerToken) {
    auto a = poller();
    ASSERT_TRUE(pollOnce(*a));
    const QString announcementPath = cloud->alertPath(QStringLiteral("announcement"));
    const QString maintenancePath = cloud->alertPath(QStringLiteral("maintenance"));
    ASSERT_EQ(cloud->requestsTo(announcementPath).size(), 1);
    ASSERT_EQ(cloud->requestsTo(maintenancePath).size(), 1);
    const auto request = cloud->requestsTo(announcementPath).first();
    EXPECT_EQ(request.method, QStringLiteral("GET"));
    EXPECT_EQ(request.authorization, QByteArray("Bearer tok-alice"));
}

// The provider is asked once per poll, not once per document, so its count equals the number of
// polls. Handling the pending events gives a second poll the chance to show up.
TEST_F(AnnouncementsServiceTest, StartingTwicePollsOnce) {
    auto calls = std::make_shared<int>(0);
    auto a = poller(test::tokenProvider(kAliceToken, calls));
    QSignalSpy finished(a.get(), &Announcements::pollFinished);
    a->start();
    a->start();
    ASSERT_TRUE(finished.wait(15000));
    QCoreApplication::processEvents();
    EXPECT_EQ(*calls, 1);
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(cloud->requestsTo(cloud->alertPath(QStringLiteral("announcement"))).size(), 1);
}

// The document is active, so an empty announcement can come just from the missing token. The poll
// still finishes, which is what pollOnce() waits for.
TEST_F(AnnouncementsServiceTest, NoTokenMeansNoRequestAndNoChange) {
    auto calls = std::make_shared<int>(0);
    setAnnouncement(parseObject(R"({"active": true, "id": "x"})"));
    auto a = poller(test::noTokenProvider(calls));
    QSignalSpy changed(a.get(), &Announcements::announcementChanged);
    ASSERT_TRUE(pollOnce(*a));
    EXPECT_EQ(*calls, 1);
    EXPECT_TRUE(cloud->requests().isEmpty());
    EXPECT_FALSE(a->announcement());
    EXPECT_EQ(changed.size(), 0);
}

TEST_F(AnnouncementsServiceTest, SigningOutKeepsWhatWasShown) {
    // The provider shares these two with the test through shared pointers: one switches the
    // session off, the other counts how many polls may send requests.
    auto signedIn = std::make_shared<bool>(true);
    auto granted = std::make_shared<qsizetype>(0);  // polls that were given a token
    TokenProvider tokens = [signedIn, granted](TokenCallback done) {
        if (!*signedIn) {
            done(TokenResult{{}, u"Not signed in."_s});
            return;
        }
        ++*granted;
        done(TokenResult{kAliceToken, {}});
    };
    setAnnouncement(parseObject(R"({"active": true, "id": "s1"})"));
    setMaintenance(parseObject(R"({"active": true})"));
    auto a = poller(tokens);
    a->setPollInterval(std::chrono::milliseconds(20));
    QSignalSpy finished(a.get(), &Announcements::pollFinished);
    a->start();
    ASSERT_TRUE(waitFor([&] { return a->announcement() && a->maintenance(); }));

    // Signed out. Polls overlap, so one that had a token may still be on its
    // way; once the stand-in has answered both its requests (it answers as it
    // records them) nothing that changes next can reach the poller.
    *signedIn = false;
    // Read after the switch, so the number no longer grows. It is the total of requests each
    // document path may ever see in this test.
    const qsizetype tokened = *granted;
    const QString announcementPath = cloud->alertPath(QStringLiteral("announcement"));
    const QString maintenancePath = cloud->alertPath(QStringLiteral("maintenance"));
    ASSERT_TRUE(waitFor([&] {
        return cloud->requestsTo(announcementPath).size() >= tokened &&
               cloud->requestsTo(maintenancePath).size() >= tokened;
    }));
    setAnnouncement(parseObject(R"({"active": false})"));
    setMaintenance(parseObject(R"({"active": false})"));
    // Polls that finish from here on run without a token. Three of them have to leave both notices
    // in place, although the documents are now inactive, and send no further request.
    const qsizetype done = finished.size();
    ASSERT_TRUE(waitFor([&] { return finished.size() >= done + 3; }));
    EXPECT_EQ(cloud->requestsTo(announcementPath).size(), tokened);
    EXPECT_TRUE(a->announcement());
    EXPECT_TRUE(a->maintenance());
}

// A document that cannot be read hides its notice, unlike a missing token, which leaves it. The
// 500 reply has a body that would read as active, so the status has to count before the content.
// Each round waits for the notices to return, which shows that the poller recovers and gives the
// next fault something to hide.
TEST_F(AnnouncementsServiceTest, RefusedOrUnreadableDocumentsHideTheBannersUntilReadable) {
    setAnnouncement(parseObject(R"({"active": true, "id": "u1", "title": "T"})"));
    setMaintenance(parseObject(R"({"active": true})"));
    auto a = poller();
    a->setPollInterval(std::chrono::milliseconds(20));
    ASSERT_TRUE(pollOnce(*a));
    ASSERT_TRUE(a->announcement());
    ASSERT_TRUE(a->maintenance());

    const QString announcementPath = cloud->alertPath(QStringLiteral("announcement"));
    const QString maintenancePath = cloud->alertPath(QStringLiteral("maintenance"));
    const CloudServices::RawReply faults[] = {
        {200, "this is not json"},
        {200, R"({"fields": "nope"})"},
        {500, R"({"fields": {"active": {"booleanValue": true}}})"},
        {200, "[]"},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.body.constData());
        cloud->setRawReply(announcementPath, fault);
        cloud->setRawReply(maintenancePath, fault);
        ASSERT_TRUE(waitFor([&] { return !a->announcement() && !a->maintenance(); }));
        cloud->clearRawReply(announcementPath);
        cloud->clearRawReply(maintenancePath);
        ASSERT_TRUE(waitFor([&] { return a->announcement() && a->maintenance(); }));
    }

    // A missing document answers 404 and counts as inactive too.
    cloud->removeAlertDocument(QStringLiteral("maintenance"));
    // Removing one document leaves the other notice alone: they are judged separately.
    ASSERT_TRUE(waitFor([&] { return !a->maintenance(); }));
    EXPECT_TRUE(a->announcement());
}

// The poller cannot tell that the token is bad, so it does send the request; the refusal then
// counts as no announcement.
TEST_F(AnnouncementsServiceTest, TokenTheServiceRejectsShowsNothing) {
    setAnnouncement(parseObject(R"({"active": true})"));
    auto a = poller(test::tokenProvider(QStringLiteral("forged")));
    ASSERT_TRUE(pollOnce(*a));
    EXPECT_FALSE(a->announcement());
    const auto request = cloud->requestsTo(cloud->alertPath(QStringLiteral("announcement")));
    ASSERT_EQ(request.size(), 1);
}

// Four polls of the same document give one change signal, and a maintenance notice that was never
// there gives none. A new title under the same id is a change, so comparing ids alone would not be
// enough.
TEST_F(AnnouncementsServiceTest, RepeatedPollsPublishOnlyChanges) {
    setAnnouncement(parseObject(R"({"active": true, "id": "r1", "title": "T"})"));
    auto a = poller();
    a->setPollInterval(std::chrono::milliseconds(20));
    QSignalSpy announcementChanges(a.get(), &Announcements::announcementChanged);
    QSignalSpy maintenanceChanges(a.get(), &Announcements::maintenanceChanged);
    QSignalSpy polls(a.get(), &Announcements::pollFinished);
    a->start();
    ASSERT_TRUE(waitFor([&] { return polls.size() >= 4; }));
    EXPECT_EQ(announcementChanges.size(), 1);
    EXPECT_EQ(maintenanceChanges.size(), 0);

    setAnnouncement(parseObject(R"({"active": true, "id": "r1", "title": "Changed"})"));
    ASSERT_TRUE(
        waitFor([&] { return a->announcement() && a->announcement()->title == u"Changed"_s; }));
    EXPECT_EQ(announcementChanges.size(), 2);
}

// Dismissing hides the notice at once and stores its id, so that other instances skip it as well.
// The id holds a slash on purpose, to check the stored key together with the behaviour.
TEST_F(AnnouncementsServiceTest, DismissalPersistsAcrossInstances) {
    setAnnouncement(
        parseObject(R"({"active": true, "id": "news/2026", "title": "T", "message": "M"})"));
    {
        auto a = poller();
        ASSERT_TRUE(pollOnce(*a));
        ASSERT_TRUE(a->announcement());
        QSignalSpy changed(a.get(), &Announcements::announcementChanged);
        a->dismissAnnouncement();
        EXPECT_FALSE(a->announcement());
        EXPECT_EQ(changed.size(), 1);
        a->dismissAnnouncement();  // nothing shown: no second notice
        EXPECT_EQ(changed.size(), 1);
    }
    {
        QSettings settings;
        EXPECT_TRUE(
            settings.value(Announcements::dismissalKey(QStringLiteral("news/2026"))).toBool());
        // The "/" of the id opened no group.
        EXPECT_TRUE(settings.childGroups().isEmpty());
    }

    // A new instance (a later run) keeps it hidden, also with a new title.
    setAnnouncement(parseObject(R"({"active": true, "id": "news/2026", "title": "Other"})"));
    auto later = poller();
    // Short, because this poller has to pick up the document with the new id further down by
    // itself.
    later->setPollInterval(std::chrono::milliseconds(20));
    ASSERT_TRUE(pollOnce(*later));
    EXPECT_FALSE(later->announcement());

    // One published under a new id shows again.
    setAnnouncement(parseObject(R"({"active": true, "id": "news/2027", "title": "New"})"));
    ASSERT_TRUE(waitFor([&] { return later->announcement().has_value(); }));
    EXPECT_EQ(later->announcement()->id, QStringLiteral("news/2027"));
}

// An announcement without id gets the id "default", and the dismissal is stored under that.
// "First" and "Second" therefore share one key, and dismissing the first also hides the second.
TEST_F(AnnouncementsServiceTest, DismissingTheDefaultIdHidesEveryAnnouncementWithoutId) {
    setAnnouncement(parseObject(R"({"active": true, "title": "First"})"));
    auto a = poller();
    ASSERT_TRUE(pollOnce(*a));
    ASSERT_TRUE(a->announcement());
    a->dismissAnnouncement();
    setAnnouncement(parseObject(R"({"active": true, "title": "Second"})"));
    auto later = poller();
    ASSERT_TRUE(pollOnce(*later));
    EXPECT_FALSE(later->announcement());
}

// With an address that is no URL the poll still has to report that it finished, or callers would
// wait for it in vain. Token and document are good, so the endpoint is the one reason why nothing
// is sent.
TEST_F(AnnouncementsServiceTest, InvalidEndpointReadsNothing) {
    setAnnouncement(parseObject(R"({"active": true})"));
    CloudEndpoints bad = endpoints();
    bad.documentsEndpoint = QStringLiteral("not a url");
    Announcements a(bad, test::tokenProvider(kAliceToken));
    ASSERT_TRUE(pollOnce(a));
    EXPECT_FALSE(a.announcement());
    EXPECT_TRUE(cloud->requests().isEmpty());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
