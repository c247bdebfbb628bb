#include "NoticesTestSupport.h"

#include "shell/AboutPanel.h"
#include "shell/VelmoraApp.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;
using test::waitFor;

class MenuCommandsTest : public test::NoticesTest {
protected:
    // The app was built from plain pointers to the poller and checker that the base class
    // destroys, so the order matters: windows first, then the app, then the base. app_ is null if
    // a test never called appWindow().
    void TearDown() override {
        if (app_) {
            for (ContentView* w : app_->windows()) delete w;
            app_.reset();
        }
        NoticesTest::TearDown();
    }

    // Meant to be called once per test, since it replaces app_. Exposure is checked with EXPECT
    // because a gtest ASSERT can only be used in a function returning void.
    ContentView& appWindow() {
        app_ = std::make_unique<VelmoraApp>(shared());
        ContentView* w = app_->openWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return *w;
    }

    // Matches the exact title, so a renamed menu gives null.
    static QMenu* helpMenu(ContentView& w) {
        for (QAction* a : w.menuBar()->actions())
            if (a->text() == u"Help"_s) return a->menu();
        return nullptr;
    }

    std::unique_ptr<VelmoraApp> app_;
};

TEST_F(MenuCommandsTest, HelpMenuOffersAboutAndTheUpdateCheck) {
    ContentView& w = appWindow();
    QMenu* help = helpMenu(w);
    ASSERT_NE(help, nullptr);
    QStringList items;
    // Separators become "-", so one list comparison covers the texts, their order and the
    // grouping.
    for (QAction* a : help->actions()) items << (a->isSeparator() ? u"-"_s : a->text());
    EXPECT_EQ(items, (QStringList{u"About Velmora"_s, u"-"_s, u"Check for Updates…"_s}));
}

// The fixture's checker runs as version 1.0.0, build 41. Manifest build 40 is therefore older and
// answers "up to date", 42 is newer and shows the banner without an alert, and a 503 reply gives
// the failure alert.
TEST_F(MenuCommandsTest, CheckForUpdatesAnswersWithTheCheckersAlert) {
    struct Case {
        const char* name;
        std::optional<int> build;  // none: the manifest fails
        const char* text;          // none: no alert, the banner offers it
        const char* detail;
    };
    const Case cases[] = {
        {"older", 40, "You're up to date", "Velmora 1.0.0 is the latest version."},
        {"failing", std::nullopt, "Couldn't check for updates", "The server answered HTTP 503."},
        {"newer", 42, nullptr, nullptr},
    };
    ContentView& w = appWindow();
    QAction* check = helpMenu(w)->actions().last();
    // The spy watches the same checker object that shared() handed to the app, so it sees checks
    // started by the window as well as by the menu.
    QSignalSpy checks(updater_.get(), &UpdateChecker::checkFinished);
    // It has to finish before the loop starts, or its signal could be taken for the answer to the
    // first trigger.
    ASSERT_TRUE(checks.wait(15000));  // the window's own first check
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.build) {
            // The raw 503 reply outlasts the "failing" case, so it is lifted before a manifest is
            // served again for "newer".
            cloud_->clearRawReply(u"/downloads/version.json"_s);
            cloud_->setManifest({{u"build"_s, *c.build}, {u"version"_s, u"1.3"_s}});
        } else {
            cloud_->setRawReply(u"/downloads/version.json"_s, {503, "busy"});
        }
        // The spy keeps counting across cases; only a signal beyond this count belongs to the
        // trigger below.
        const int seen = int(checks.size());
        check->trigger();
        ASSERT_TRUE(waitFor([&] { return checks.size() > seen; }));
        // Gives events posted along with the answer a turn. Without it the "newer" case could find
        // no alert merely by looking too early.
        QCoreApplication::processEvents();
        QMessageBox* alert = app_->updateAlert();
        if (!c.text) {
            EXPECT_EQ(alert, nullptr);
            EXPECT_TRUE(w.notices()->updateBanner()->isVisible());
            continue;
        }
        ASSERT_NE(alert, nullptr);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_TRUE(alert->isModal());
        EXPECT_EQ(alert->icon(), QMessageBox::Information);
        EXPECT_EQ(alert->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(alert->informativeText(), QString::fromUtf8(c.detail));
        if (std::string_view(c.name) == "older") alert->grab().save(outputPath(u"update-alert.png"_s));
        alert->accept();
        // The closed alert must be gone before the next case: "newer" follows "failing" and
        // expects a null alert.
        EXPECT_TRUE(waitFor([&] { return app_->updateAlert() == nullptr; }));
    }
}

TEST_F(MenuCommandsTest, AboutShowsTheBuildsCredits) {
    ContentView& w = appWindow();
    helpMenu(w)->actions().first()->trigger();
    AboutPanel* about = app_->aboutPanel();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    // The expected texts come from the same build settings the panel uses, so the test holds for
    // whatever site and date this build was given.
    const AboutPanel::BuildSettings built = AboutPanel::BuildSettings::current();
    EXPECT_TRUE(about->siteLine()->text().contains(built.webSite));
    EXPECT_EQ(about->buildDateLine()->text(), AboutPanel::buildLine(built.buildDate));
    // The build tells its version and its day; nothing is left unknown.
    EXPECT_TRUE(QRegularExpression(u"^Version \\d+\\.\\d+\\.\\d+ \\(\\d+\\)$"_s)
                    .match(about->versionLine()->text())
                    .hasMatch())
        << qPrintable(about->versionLine()->text());
    // fromString gives an invalid date for an empty or malformed text, which the next check
    // reports together with the raw setting.
    const QDate builtOn = QDate::fromString(built.buildDate, Qt::ISODate);
    EXPECT_TRUE(builtOn.isValid()) << qPrintable(built.buildDate);
    // The extra day allows for a date taken in a zone ahead of UTC: at 01:00 on the 15th in UTC+9
    // it is still the 14th in UTC.
    EXPECT_LE(builtOn, QDateTime::currentDateTimeUtc().date().addDays(1));
    EXPECT_GE(builtOn, QDate(2026, 1, 1));

    // Asked again: the same panel comes forward.
    helpMenu(w)->actions().first()->trigger();
    EXPECT_EQ(app_->aboutPanel(), about);
}

// With the About panel still open, closing the last chart window ends the
// program: the event loop returns by itself, not by the test's safety stop.
TEST_F(MenuCommandsTest, AboutLeftOpenDoesNotKeepTheProgramRunning) {
    ContentView& w = appWindow();
    helpMenu(w)->actions().first()->trigger();
    // A QPointer turns null if the panel is destroyed while the event loop runs, which the check
    // before the final close() relies on.
    QPointer<AboutPanel> about = app_->aboutPanel();
    ASSERT_TRUE(about);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    // A precondition: with this Qt setting off, closing windows would not end the loop at all.
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    bool stoppedByTest = false;
    QTimer safety;
    safety.setSingleShot(true);
    // The flag tells the two ways out of exec() apart: the loop ending by itself, or this timer
    // ending it after 15 seconds so that a failure does not hang the run.
    QObject::connect(&safety, &QTimer::timeout, [&] {
        stoppedByTest = true;
        QCoreApplication::quit();
    });
    safety.start(15'000);
    // The zero timer delays the close until exec() is running; a quit requested before the loop
    // starts would have no effect on it.
    QTimer::singleShot(0, &w, [&w] { w.close(); });
    QApplication::exec();
    EXPECT_FALSE(stoppedByTest);
    if (about) about->close();
}

TEST(AboutPanel, CreditLines) {
    struct Case {
        AboutPanel::BuildSettings settings;
        const char* siteHref;
        const char* siteText;
        const char* mailHref;
        const char* mailText;
        const char* build;
    };
    // The third case carries characters that are special in HTML. In the link target "&" becomes
    // "&amp;" and "<2>" becomes "%3C2%3E", while the visible text shows "&lt;2&gt;". An empty
    // build date reads as a dash.
    const Case cases[] = {
        {{u"https://velmora.example"_s, u"help@velmora.example"_s, u"2026-03-14"_s},
         R"(href="https://velmora.example")", ">https://velmora.example</a>",
         R"(href="mailto:help@velmora.example")", ">help@velmora.example</a>", "Build 2026-03-14"},
        {{u"https://velmora.example"_s, u"help@velmora.example"_s, QString()},
         R"(href="https://velmora.example")", ">https://velmora.example</a>",
         R"(href="mailto:help@velmora.example")", ">help@velmora.example</a>", "Build —"},
        {{u"https://x.example/?a=1&b=<2>"_s, u"a&b@x.example"_s, QString()},
         R"(href="https://x.example/?a=1&amp;b=%3C2%3E")", ">https://x.example/?a=1&amp;b=&lt;2&gt;</a>",
         R"(href="mailto:a&amp;b@x.example")", ">a&amp;b@x.example</a>", "Build —"},
    };
    for (const Case& c : cases) {
        AboutPanel about(c.settings);
        const QString site = about.siteLine()->text();
        const QString mail = about.mailLine()->text();
        EXPECT_TRUE(site.startsWith(u"<a "_s)) << qPrintable(site);
        EXPECT_TRUE(site.contains(QString::fromUtf8(c.siteHref))) << qPrintable(site);
        EXPECT_TRUE(site.endsWith(QString::fromUtf8(c.siteText))) << qPrintable(site);
        EXPECT_TRUE(mail.contains(QString::fromUtf8(c.mailHref))) << qPrintable(mail);
        EXPECT_TRUE(mail.endsWith(QString::fromUtf8(c.mailText))) << qPrintable(mail);
        EXPECT_EQ(about.buildDateLine()->text(), QString::fromUtf8(c.build));
        // Plain text keeps the label from reading the date setting as markup, unlike the two link
        // lines.
        EXPECT_EQ(about.buildDateLine()->textFormat(), Qt::PlainText);
        // With this set, QLabel opens a clicked link itself instead of emitting linkActivated.
        EXPECT_TRUE(about.siteLine()->openExternalLinks());
    }
    VelmoraApp::applyTheme();  // as the program shows it
    AboutPanel shown({u"https://velmora.example"_s, u"help@velmora.example"_s, QString()});
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR);
    shown.grab().save(dir + u"/about-panel.png"_s);
    // The three credit lines are centred.
    for (QLabel* line : {shown.siteLine(), shown.mailLine(), shown.buildDateLine()})
        EXPECT_TRUE(line->alignment() & Qt::AlignHCenter);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
