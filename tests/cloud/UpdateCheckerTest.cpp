/*
 * Exercises the update check: a manifest is fetched from the web site, its build number is
 * compared with the running one, and a newer release is put on offer. Static functions are tested
 * on plain texts; the rest runs UpdateChecker against a local cloud or an address that can't
 * answer. Checks are asynchronous, so the tests attach QSignalSpy objects before starting one and
 * wait for its signals. Then they read available() or count the change and alert signals.
 */
#include "cloud/UpdateChecker.h"

#include "CloudTestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using test::waitFor;
using Info = UpdateChecker::Info;

const QString kSite = u"https://velmora.example"_s;

// The whole text must be a signed integer; otherwise the result is 0. That covers no text, "1.2",
// a leading space, and twenty nines, which exceed 64 bits. 0 thus ranks below any positive build
// in a manifest.
TEST(UpdateCheckerTest, RunningBuildNumber) {
    struct Case {
        std::optional<QString> text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {std::nullopt, 0}, {u"41"_s, 41},  {u"+7"_s, 7},  {u"-3"_s, -3},
        {u"1.2"_s, 0},     {QString(), 0}, {u" 41"_s, 0}, {u"99999999999999999999"_s, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or(u"(none)"_s).toStdString());
        EXPECT_EQ(UpdateChecker::buildNumber(c.text), c.expected);
    }
}

TEST(UpdateCheckerTest, BuildIdentityComesFromTheBuild) {
    const UpdateChecker::AppBuild app = UpdateChecker::AppBuild::current();
    EXPECT_FALSE(app.version.isEmpty());
    ASSERT_TRUE(app.build);
    // An unreadable build would count as 0, and any positive manifest build would then be offered
    // as new.
    EXPECT_GT(UpdateChecker::buildNumber(app.build), 0);
}

// build is the one required member and must be a JSON number without a fraction. The others fall
// back when missing or of the wrong kind: version to "?", notes to empty text, url to the site's
// download page. A link is kept when it uses https, or http to a loopback address; the other forms
// listed here get the fallback, and the manifest still counts.
TEST(UpdateCheckerTest, ReadsManifests) {
    struct Case {
        const char* name;
        const char* body;
        std::optional<Info> expected;
    };
    const QString page = kSite + u"/download"_s;
    const Case cases[] = {
        {"build only", R"({"build": 42})", Info{u"?"_s, 42, page, QString()}},
        {"everything",
         R"({"build": 43, "version": "2.0", "url": "https://cdn.example/v.zip", "notes": "Fixes"})",
         Info{u"2.0"_s, 43, u"https://cdn.example/v.zip"_s, u"Fixes"_s}},
        {"build as text", R"({"build": "42"})", std::nullopt},
        {"build with a fraction", R"({"build": 42.5})", std::nullopt},
        {"build missing", R"({"version": "2.0"})", std::nullopt},
        {"not json", "<html>", std::nullopt},
        {"not an object", "[42]", std::nullopt},
        {"members of other kinds", R"({"build": 44, "version": 2, "url": false, "notes": []})",
         Info{u"?"_s, 44, page, QString()}},
        {"plain http link", R"({"build": 45, "url": "http://cdn.example/v.zip"})",
         Info{u"?"_s, 45, page, QString()}},
        {"script link", R"j({"build": 45, "url": "javascript:alert(1)"})j",
         Info{u"?"_s, 45, page, QString()}},
        {"file link", R"({"build": 45, "url": "file:///etc/passwd"})",
         Info{u"?"_s, 45, page, QString()}},
        {"relative link", R"({"build": 45, "url": "/v.zip"})", Info{u"?"_s, 45, page, QString()}},
        {"loopback http link", R"({"build": 46, "url": "http://127.0.0.1:8080/v.zip"})",
         Info{u"?"_s, 46, u"http://127.0.0.1:8080/v.zip"_s, QString()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateChecker::Manifest manifest =
            UpdateChecker::readManifest(QByteArray(c.body), kSite);
        EXPECT_EQ(manifest.info, c.expected);
        // A manifest gives either the info or a failure text, not both and not neither.
        EXPECT_EQ(manifest.failure.isEmpty(), c.expected.has_value());
    }
}

class UpdateCheckerServiceTest : public ::testing::Test {
protected:
    void SetUp() override { cloud = test::startCloud(); }
    void TearDown() override { test::drainSharedNetwork(); }

    std::unique_ptr<UpdateChecker> checker(const char* runningBuild = "41") {
        return std::make_unique<UpdateChecker>(
            cloud->webSite(),
            UpdateChecker::AppBuild{u"1.2.3"_s, QString::fromLatin1(runningBuild)});
    }

    void setManifest(const char* json) { cloud->setManifestBody(QByteArray(json)); }

    // The spy exists before the check starts. wait runs the event loop until the next
    // checkFinished, for up to 15 seconds, so this relies on the signal coming after checkManually
    // has returned, even for an address that can't be used.
    static bool checkOnce(UpdateChecker& c) {
        QSignalSpy finished(&c, &UpdateChecker::checkFinished);
        c.checkManually();
        return finished.wait(15000);
    }

    QString manifestPath() const { return u"/downloads/version.json"_s; }

    std::unique_ptr<CloudServices> cloud;
};

// The comparison is strict: 41 against 41 offers nothing. A running build of "1.2" reads as 0, so
// manifest build 1 is offered and build 0 is not.
TEST_F(UpdateCheckerServiceTest, PublishesOnlyNewerBuilds) {
    struct Case {
        const char* name;
        const char* running;
        int manifestBuild;
        bool published;
    };
    const Case cases[] = {
        {"newer", "41", 42, true},
        {"equal", "41", 41, false},
        {"older", "41", 40, false},
        {"running build unreadable", "1.2", 1, true},
        {"running build unreadable, manifest 0", "1.2", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud->setManifest({{u"build"_s, c.manifestBuild}, {u"version"_s, u"9.9"_s}});
        auto u = checker(c.running);
        QSignalSpy finished(u.get(), &UpdateChecker::checkFinished);
        u->start();
        ASSERT_TRUE(finished.wait(15000));
        EXPECT_EQ(u->available().has_value(), c.published);
    }
}

TEST_F(UpdateCheckerServiceTest, ManifestRequestIsPlainGet) {
    auto u = checker();
    ASSERT_TRUE(checkOnce(*u));
    const auto requests = cloud->requestsTo(manifestPath());
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().method, u"GET"_s);
    EXPECT_TRUE(requests.first().authorization.isEmpty());
}

// Runs the periodic check at 20 ms intervals and follows one offer through changing manifests. An
// unchanged release must signal just once, and an unusable or older manifest must not take it
// back.
TEST_F(UpdateCheckerServiceTest, RepeatedManifestPublishesOnceAndIsNeverWithdrawn) {
    setManifest(R"({"build": 42})");
    auto u = checker("41");
    u->setCheckInterval(std::chrono::milliseconds(20));
    QSignalSpy changes(u.get(), &UpdateChecker::availableChanged);
    QSignalSpy checks(u.get(), &UpdateChecker::checkFinished);
    u->start();
    // Starting twice must not lead to a second change signal.
    u->start();
    ASSERT_TRUE(waitFor([&] { return checks.size() >= 4; }));
    EXPECT_EQ(changes.size(), 1);
    const Info published{u"?"_s, 42, cloud->webSite() + u"/download"_s, QString()};
    EXPECT_EQ(u->available(), published);

    // Not newer than the running build, or unreadable: the release stays.
    for (const char* body : {R"({"build": 41})", R"({"build": "50"})", "garbage"}) {
        setManifest(body);
        const int seen = int(checks.size());
        // The check under way when the manifest changes may still bring the old one, so one more
        // finish proves little. Waiting for two, say 7 after having seen 5, lets a check read the
        // new body.
        ASSERT_TRUE(waitFor([&] { return checks.size() >= seen + 2; }));
        EXPECT_EQ(u->available(), published);
    }

    setManifest(R"({"build": 43, "version": "1.3"})");
    // Going from 1 to exactly 2 also shows that the three bodies above signalled nothing.
    ASSERT_TRUE(waitFor([&] { return changes.size() == 2; }));
    EXPECT_EQ(u->available()->build, 43);
}

// A manual check that finds nothing newer answers with one alert: argument 0 is the headline,
// argument 1 the detail, which names the cause.
TEST_F(UpdateCheckerServiceTest, ManualCheckAnswers) {
    struct Case {
        const char* name;
        std::optional<CloudServices::RawReply> reply;  // none: the normal manifest
        const char* manifest;
        const char* text;
        const char* detail;
    };
    const Case cases[] = {
        {"up to date", std::nullopt, R"({"build": 41})", "You're up to date",
         "Velmora 1.2.3 is the latest version."},
        {"server error", CloudServices::RawReply{500, "oops"}, "", "Couldn't check for updates",
         "The server answered HTTP 500."},
        {"unreadable manifest", std::nullopt, "<html>", "Couldn't check for updates",
         "The update information is unreadable."},
        {"build as text", std::nullopt, R"({"build": "99"})", "Couldn't check for updates",
         "The update information has no build number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) {
            cloud->setRawReply(manifestPath(), *c.reply);
        } else {
            // A raw reply stays in force until cleared; without this the cases after the server
            // error would still get HTTP 500.
            cloud->clearRawReply(manifestPath());
            setManifest(c.manifest);
        }
        auto u = checker("41");
        QSignalSpy alerts(u.get(), &UpdateChecker::manualCheckAlert);
        ASSERT_TRUE(checkOnce(*u));
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts.first().at(0).toString(), QString::fromUtf8(c.text));
        EXPECT_EQ(alerts.first().at(1).toString(), QString::fromUtf8(c.detail));
        EXPECT_FALSE(u->available());
    }
}

TEST_F(UpdateCheckerServiceTest, ManualCheckWithTheNetworkDownSaysSo) {
    const test::RefusingPort closed;
    UpdateChecker u(closed.url(), UpdateChecker::AppBuild{u"1.2.3"_s, u"41"_s});
    QSignalSpy alerts(&u, &UpdateChecker::manualCheckAlert);
    ASSERT_TRUE(checkOnce(u));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first().at(0).toString(), u"Couldn't check for updates"_s);
    EXPECT_FALSE(alerts.first().at(1).toString().isEmpty());

    // This site address can't serve as a URL; the check must still finish and raise its alert.
    UpdateChecker invalid(u"::no site::"_s, UpdateChecker::AppBuild{u"1.2.3"_s, u"41"_s});
    QSignalSpy invalidAlerts(&invalid, &UpdateChecker::manualCheckAlert);
    ASSERT_TRUE(checkOnce(invalid));
    ASSERT_EQ(invalidAlerts.size(), 1);
    EXPECT_EQ(invalidAlerts.first().at(0).toString(), u"Couldn't check for updates"_s);
}

// An offer replaces the alert, both for the check that found it and for a later check that fails.
TEST_F(UpdateCheckerServiceTest, ManualCheckFindingANewerReleaseShowsNoAlert) {
    setManifest(R"({"build": 42})");
    auto u = checker("41");
    QSignalSpy alerts(u.get(), &UpdateChecker::manualCheckAlert);
    ASSERT_TRUE(checkOnce(*u));
    EXPECT_TRUE(u->available());
    EXPECT_EQ(alerts.size(), 0);

    // Known release, failed check: the banner already offers it.
    cloud->setRawReply(manifestPath(), {503, ""});
    ASSERT_TRUE(checkOnce(*u));
    EXPECT_EQ(alerts.size(), 0);
    EXPECT_TRUE(u->available());
}

// Closing an offer is not remembered: the count of changes goes to 1 for the find, 2 for the
// closing and 3 when the same build is found again. Closing with nothing on offer leaves it at 0.
TEST_F(UpdateCheckerServiceTest, ClosedOfferComesBackWithTheNextCheck) {
    setManifest(R"({"build": 42, "version": "1.3"})");
    auto u = checker("41");
    QSignalSpy changes(u.get(), &UpdateChecker::availableChanged);
    u->clearAvailable();  // nothing on offer: no change
    EXPECT_EQ(changes.size(), 0);

    ASSERT_TRUE(checkOnce(*u));
    ASSERT_TRUE(u->available());
    ASSERT_EQ(changes.size(), 1);
    u->clearAvailable();
    EXPECT_FALSE(u->available());
    EXPECT_EQ(changes.size(), 2);

    // The same release found again is offered again.
    ASSERT_TRUE(checkOnce(*u));
    ASSERT_TRUE(u->available());
    EXPECT_EQ(u->available()->version, u"1.3"_s);
    EXPECT_EQ(changes.size(), 3);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
