// The velmora program as a child process: its self-test mode without a
// display, and whole runs against the stand-in services in this process.

#include "cloud/FirebaseRESTAuth.h"
#include "devstack/ChannelPayloads.h"
#include "devstack/DevStack.h"
#include "devstack/MarketCatalog.h"
#include "devstack/PricePath.h"
#include "feed/SessionTime.h"
#include "shell/Theme.h"
#include "sim/SimEngine.h"
#include "support/PriceFeeds.h"
#include "support/RelayPatience.h"
#include "state/BarRoll.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <csignal>

#include <sys/types.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

struct ChildRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
    bool finished = false;
};

// Runs the program to its end while this process's event loop keeps the
// in-process stand-ins serving.
ChildRun runApp(const QProcessEnvironment& env, int timeoutMs = 120'000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELMORA_APP_BINARY), {});
    ChildRun r;
    if (!p.waitForStarted(10'000)) return r;
    r.finished = QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

TEST(AppProcess, BarRollSelfTestPrintsItsVerdictAndExitsWithoutAWindow) {
    const BarRoll::SelfTestResult expected = BarRoll::runBarRollSelfTest();
    ASSERT_TRUE(expected.ok);
    for (const char* value : {"", "1"}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No display at all: a window or even the GUI application would fail.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("VLM_BARROLL_TEST"), QString::fromLatin1(value));
        const ChildRun r = runApp(env, 60'000);
        ASSERT_TRUE(r.finished) << value;
        EXPECT_EQ(r.status, 0) << value << r.err.constData();
        EXPECT_EQ(QString::fromUtf8(r.out),
                  QStringLiteral("[barroll-test] PASS\n  ") + expected.summary + QStringLiteral("\n"))
            << value;
    }
}

class AppRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        DevStack::Options o;
        o.password = QStringLiteral("run-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        o.startMs = QDateTime::currentMSecsSinceEpoch();
        stack_ = std::make_unique<DevStack>(o);
        QString error;
        ASSERT_TRUE(stack_->start(&error)) << qPrintable(error);
        settingsFile_ = dir_.filePath(QStringLiteral("config/Velmora/velmora.conf"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile_).path()));
        ASSERT_TRUE(stack_->writeInstallSettings(settingsFile_, true));
        QSettings s(settingsFile_, QSettings::IniFormat);
        s.setValue(QLatin1String(FirebaseRESTAuth::kSecretServiceKey), secretService_);
    }

    QProcessEnvironment env(const QString& screenshot, bool withPassword) const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        e.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        e.insert(QStringLiteral("XDG_CACHE_HOME"), dir_.filePath(QStringLiteral("cache")));
        e.insert(QStringLiteral("VLM_SCREENSHOT"), screenshot);
        if (withPassword)
            e.insert(QStringLiteral("VLM_DEMO_PASSWORD"), stack_->options().password);
        else
            e.remove(QStringLiteral("VLM_DEMO_PASSWORD"));
        e.remove(QStringLiteral("VLM_BARROLL_TEST"));
        // The stand-in relay answers on this process's thread (RelayPatience.h).
        e.insert(QStringLiteral("VLM_RELAY_PONG_GRACE"), QString::number(test::kRelayPongGraceUnderTest));
        // A sanitizer build's leak check at the program's exit runs after the
        // OpenGL vendor library is unloaded, so the driver's allocations no
        // longer match their suppression and fail the run. Leaks of ours are
        // checked in-process by every other test.
        const QString lsan = e.value(QStringLiteral("LSAN_OPTIONS"));
        if (!lsan.isEmpty()) e.insert(QStringLiteral("LSAN_OPTIONS"), lsan + QStringLiteral(":detect_leaks=0"));
        return e;
    }

    QTemporaryDir dir_;
    std::unique_ptr<DevStack> stack_;
    QString settingsFile_;
    QString secretService_ = QStringLiteral("VelmoraAppRun-") + QUuid::createUuid().toString();
};

// Whether the picture holds at least `count` pixels near the colour.
int countNear(const QImage& image, QColor c, int tolerance = 6) {
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
                std::abs(p.blue() - c.blue()) <= tolerance)
                ++n;
        }
    return n;
}

TEST_F(AppRun, SignsInDrawsTheLiveChartAndARememberedSessionOpensOnTheChartNextTime) {
    const QString first = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/app-run-first.png");
    QFile::remove(first);
    const ChildRun r = runApp(env(first, true));
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.status, 0) << r.err.constData() << r.out.constData();
    EXPECT_TRUE(r.out.contains("[fonts] family 'Saira': true")) << r.out.constData();

    const QImage image(first);
    ASSERT_FALSE(image.isNull());
    // The window's background and the mono theme's white candles.
    EXPECT_GT(countNear(image, Color::vlmBG()), image.width() * image.height() / 16);
    EXPECT_GT(countNear(image, QColor(255, 255, 255), 30), 20);

    // "Remember me" was ticked: the next run (same keyring, same settings)
    // needs no password and opens on the chart.
    const QString second = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/app-run-second.png");
    QFile::remove(second);
    const ChildRun again = runApp(env(second, false));
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.status, 0) << again.err.constData();
    EXPECT_FALSE(QImage(second).isNull());
}

TEST_F(AppRun, WithoutAStoredSessionOrPasswordTheScreenshotRunFailsAndSaysWhy) {
    const QString file = dir_.filePath(QStringLiteral("none.png"));
    const ChildRun r = runApp(env(file, false));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("VLM_DEMO_PASSWORD")) << r.err.constData();
    EXPECT_FALSE(QFile::exists(file));
}

// A logout (SIGHUP), a kill (SIGTERM) or Ctrl+C (SIGINT) quits the program
// as File > Quit does: the event loop ends, the quit-time saves run and the
// program exits with status 0, instead of ending where it stood.
TEST_F(AppRun, TermHupAndIntQuitInAnOrderlyWay) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        QProcess p;
        QProcessEnvironment e = env(QString(), false);
        e.remove(QStringLiteral("VLM_SCREENSHOT"));
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(VELMORA_APP_BINARY), {});
        ASSERT_TRUE(p.waitForStarted(10'000)) << signal;
        // The fonts are registered once the handlers are in place.
        QByteArray out;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                out += p.readAllStandardOutput();
                return out.contains("[fonts]") || p.state() == QProcess::NotRunning;
            },
            60'000))
            << signal;
        ASSERT_EQ(p.state(), QProcess::Running) << signal << p.readAllStandardError().constData();
        ASSERT_EQ(::kill(pid_t(p.processId()), signal), 0);
        const bool ended =
            QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60'000);
        if (!ended) {
            p.kill();
            p.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << signal;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(p.exitCode(), 0) << signal << p.readAllStandardError().constData();
    }
}

// A kill that comes while the account's save still waits: the fill made
// right before it is in the account file afterwards. The program signs in
// with the session a first run stored, and starts from an account file with
// a working sell limit above the market. The test then moves the stand-in
// market through the order, a trade of the new level first: the program
// holds it until the market's quote comes to it, and logs the new price
// level in the step that trade reaches the account and fills the order.
// The signal follows that line at once, well inside the second the save
// waits.
TEST_F(AppRun, AKillRightAfterAFillLeavesTheFillInTheAccountFile) {
    // The program runs on the wall clock: in the futures market's daily
    // break and at the weekend nothing of it trades or fills.
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    if (!SessionTime::marketOpen(now, false) || !SessionTime::marketOpen(now + 300, false))
        GTEST_SKIP() << "the futures market is closed at this hour";
    // A first run signs in with "Remember me": this run starts on the chart.
    const QString first = dir_.filePath(QStringLiteral("first.png"));
    const ChildRun signIn = runApp(env(first, true));
    ASSERT_TRUE(signIn.finished);
    ASSERT_EQ(signIn.status, 0) << signIn.err.constData();
    const PricePath* nq = stack_->market().path(QStringLiteral("NQ"));
    ASSERT_NE(nq, nullptr);

    // The account the program will load (its data folder is named after the
    // organisation and the program), written as the program writes it.
    const QString folder = dir_.filePath(QStringLiteral("data/Velmora/velmora"));
    QUuid orderId;
    double limit = 0;
    {
        SimEngine::Environment e;
        e.folder = folder;
        e.futuresMarketOpen = [](std::int64_t) { return true; };
        SimEngine seed(e);
        const test::PriceFeeds panes(seed);  // a pane shows NQ while the order goes in
        seed.resetAccount(50'000);
        limit = SimEngine::roundTick(QStringLiteral("NQ"), nq->mid() * 1.1);
        const auto order = seed.submit(QStringLiteral("NQ"), SimEngine::Side::sell,
                                       SimEngine::OrderType::limit, 1, limit);
        ASSERT_TRUE(order);
        orderId = order->id;
        seed.flushPendingSave();
        ASSERT_FALSE(seed.savePending());
    }
    const QString accountFile = folder + QLatin1Char('/') + SimEngine::kFileName;
    const auto stored = [&]() -> std::optional<SimEngine::Snapshot> {
        QFile f(accountFile);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return SimEngine::decodeSnapshot(f.readAll());
    };
    const auto working = [&](const SimEngine::Snapshot& s) {
        return std::any_of(s.orders.begin(), s.orders.end(),
                           [&](const SimEngine::Order& o) { return o.id == orderId; });
    };
    ASSERT_TRUE(stored() && working(*stored()));

    QProcess p;
    QProcessEnvironment e = env(QString(), false);
    e.remove(QStringLiteral("VLM_SCREENSHOT"));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(VELMORA_APP_BINARY), {});
    ASSERT_TRUE(p.waitForStarted(10'000));
    const auto stop = qScopeGuard([&] {
        if (p.state() == QProcess::NotRunning) return;
        p.kill();
        p.waitForFinished(5000);
    });
    // The bars and quotes of the front contract are subscribed: the program
    // is on the NQ chart the market trades (it starts on another contract
    // and rolls), and the bars' snapshot goes out before any live price of
    // the new level, so the program judges the move against them.
    const auto chartOf = [&]() -> QString {
        return QStringLiteral("futures:") +
               MarketCatalog::frontContract(QStringLiteral("NQ"), stack_->market().nowMs() / 1000);
    };
    const auto onChart = [&] {
        const QString chart = chartOf();
        const QStringList active = stack_->market().activeChannels();
        return active.contains(chart) && active.contains(chart + QStringLiteral(":quote")) &&
               active.contains(chart + QStringLiteral(":trades"));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return onChart() || p.state() == QProcess::NotRunning; }, 120'000))
        << p.readAllStandardError().constData();
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().constData();
    QByteArray out;
    const auto read = [&] {
        out += p.readAllStandardOutput();
        return out;
    };

    // 20 % up at once. The market stands still while its live book and then
    // a trade of the new level reach the program ahead of its own messages
    // of that level: the trade is held, as far from the book as it is. The
    // market's next quote, moved with the trade, follows it at once (were it
    // sent when this test had seen the hold, a crowded machine could put it
    // past the trade's window): the trade is confirmed, reaches the account
    // and fills the limit. Then the market goes on.
    stack_->market().stop();
    stack_->relay().publishEvent(chartOf() + QStringLiteral(":quote"), ChannelPayloads::quote(*nq));
    ASSERT_TRUE(stack_->market().shiftPrice(QStringLiteral("NQ"), 1.2));
    const double level = SimEngine::roundTick(QStringLiteral("NQ"), nq->mid());
    ASSERT_GE(level, limit);
    stack_->relay().publishEvent(chartOf() + QStringLiteral(":trades"),
                                 "{\"price\":" + QByteArray::number(level, 'g', 17) +
                                     ",\"size\":1,\"side\":\"buy\",\"ts\":" +
                                     QByteArray::number(stack_->market().nowMs()) + '}');
    stack_->relay().publishEvent(chartOf() + QStringLiteral(":quote"),
                                 ChannelPayloads::quote(*nq, stack_->market().nowMs()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return read().contains("[app] → held trade") || p.state() == QProcess::NotRunning; },
        60'000))
        << out.constData();
    stack_->market().start(stack_->options().tickIntervalMs);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return read().contains("[app] → new price level") || p.state() == QProcess::NotRunning; },
        60'000))
        << out.constData();
    ASSERT_EQ(p.state(), QProcess::Running);
    // Not saved yet: the save waits a second after the fill.
    const std::optional<SimEngine::Snapshot> before = stored();
    ASSERT_TRUE(before);
    ASSERT_TRUE(working(*before)) << "the fill was saved before the signal could come";
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGTERM), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60'000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();

    const std::optional<SimEngine::Snapshot> after = stored();
    ASSERT_TRUE(after);
    EXPECT_FALSE(working(*after));
    ASSERT_FALSE(after->fills.isEmpty());
    const SimEngine::Fill& fill = after->fills.back();
    EXPECT_EQ(fill.sym, QStringLiteral("NQ"));
    EXPECT_EQ(fill.side, SimEngine::Side::sell);
    EXPECT_EQ(fill.qty, 1);
    EXPECT_GE(fill.price, limit);
    EXPECT_EQ(after->positions.value(QStringLiteral("NQ")).qty, -1);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
