#include "ShellTestSupport.h"

#include "shell/ScreenshotRun.h"
#include "shell/Theme.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class Login : public ShellTest {
protected:
    ContentView& loginWindow() {
        ContentView* w = app().openWindow();
        EXPECT_TRUE(waitFor([&] { return w->loginView() != nullptr && w->isVisible(); }));
        return *w;
    }
    QString lastEmail() const { return defaults_->value(LoginView::kLastEmailKey).toString(); }
    bool hasLastEmail() const { return defaults_->contains(LoginView::kLastEmailKey); }
};

TEST_F(Login, SubmittingRemembersOrForgetsTheAddressWhateverTheOutcome) {
    struct Case {
        QString email;
        QString password;
        bool remember;
        bool succeeds;
    };
    const Case cases[] = {
        {kTrader.email, QStringLiteral("wrong password"), true, false},
        {QStringLiteral("   "), QStringLiteral("x"), true, false},  // blanks are an address
        {kTrader.email, QStringLiteral("wrong password"), false, false},
        {kTrader.email, kTrader.password, true, true},
    };
    for (const Case& c : cases) {
        defaults_->setValue(LoginView::kLastEmailKey, QStringLiteral("earlier@example.com"));
        ContentView& w = loginWindow();
        LoginView& login = *w.loginView();
        login.emailField()->setText(c.email);
        login.passwordField()->setText(c.password);
        login.rememberBox()->setChecked(c.remember);
        QTest::keyClick(login.passwordField(), Qt::Key_Return);
        if (c.remember) EXPECT_EQ(lastEmail(), c.email);
        else EXPECT_FALSE(hasLastEmail());
        if (c.succeeds) {
            ASSERT_TRUE(waitFor([&] { return w.mainView() != nullptr; }));
        } else {
            ASSERT_TRUE(waitFor([&] { return w.model().authError().has_value(); }))
                << qPrintable(c.email);
            ASSERT_TRUE(waitFor([&] { return login.errorLabel()->isVisible(); }));
            // The fields keep what was typed; the message is drawn in red.
            EXPECT_EQ(login.emailField()->text(), c.email);
            EXPECT_EQ(login.passwordField()->text(), c.password);
            EXPECT_EQ(login.errorLabel()->text(), *w.model().authError());
            const QImage image = shot(*login.errorLabel(), QStringLiteral("login-error"));
            EXPECT_TRUE(anyNear(image, image.rect(), Color::vlmRed(), 40));
        }
        delete &w;
    }
}

TEST_F(Login, TheButtonWaitsForBothFieldsAndForARunningSignIn) {
    ContentView& w = loginWindow();
    LoginView& login = *w.loginView();
    EXPECT_EQ(login.connectButton()->text(), QStringLiteral("Connect"));
    EXPECT_FALSE(login.connectButton()->isEnabled());
    login.emailField()->setText(kTrader.email);
    EXPECT_FALSE(login.connectButton()->isEnabled());
    QTest::keyClick(login.emailField(), Qt::Key_Return);  // nothing to submit yet
    EXPECT_FALSE(w.model().signingIn());
    EXPECT_FALSE(hasLastEmail());
    login.passwordField()->setText(kTrader.password);
    EXPECT_TRUE(login.connectButton()->isEnabled());
    QTest::mouseClick(login.connectButton(), Qt::LeftButton);
    ASSERT_TRUE(w.model().signingIn() || w.model().isSignedIn());
    if (w.model().signingIn()) {
        EXPECT_EQ(login.connectButton()->text(), QStringLiteral("Connecting…"));
        EXPECT_FALSE(login.connectButton()->isEnabled());
    }
    ASSERT_TRUE(waitFor([&] { return w.mainView() != nullptr; }));
}

TEST_F(Login, TheRememberedAddressIsFilledInUnlessEmpty) {
    struct Case {
        std::optional<QString> stored;
        QString shown;
    };
    for (const Case& c : {Case{std::nullopt, QString()}, Case{QString(), QString()},
                          Case{QStringLiteral("me@example.com"), QStringLiteral("me@example.com")}}) {
        if (c.stored) defaults_->setValue(LoginView::kLastEmailKey, *c.stored);
        else defaults_->remove(LoginView::kLastEmailKey);
        ContentView& w = loginWindow();
        EXPECT_EQ(w.loginView()->emailField()->text(), c.shown);
        EXPECT_TRUE(w.loginView()->rememberBox()->isChecked());
        delete &w;
    }
}

TEST_F(Login, ScreenLooksAsDesigned) {
    ContentView& w = loginWindow();
    ASSERT_TRUE(waitFor([&] { return w.centralWidget()->size() == ContentView::kLoginSize; }));
    w.loginView()->emailField()->setText(kTrader.email);
    w.loginView()->passwordField()->setText(QStringLiteral("typed"));
    const QImage image = shot(*w.centralWidget(), QStringLiteral("login-screen"));
    ASSERT_EQ(image.size(), ContentView::kLoginSize * image.devicePixelRatio());
    // The right column on the panel colour; the green button and tagline.
    EXPECT_TRUE(near(image.pixelColor(1000 - 20, 20), Color::vlmPanel(), 3));
    EXPECT_TRUE(anyNear(image, QRect(580, 300, 420, 280), Color::vlmGreen(), 10));
    EXPECT_TRUE(anyNear(image, QRect(0, 40, 580, 120), Color::vlmGreen(), 40));
    // The hero's top is the dark gradient over black.
    EXPECT_LT(image.pixelColor(5, 5).lightness(), 20);
}

// The picture of the left half is the program's own, bundled with it: small,
// and showing through the gradient as more than plain black.
TEST_F(Login, TheHeroPictureIsBundledAndShows) {
    QFile file(QStringLiteral(":/login-hero.jpg"));
    ASSERT_TRUE(file.exists());
    EXPECT_LT(file.size(), 200 * 1024);
    const QPixmap& hero = LoginHeroArt::hero();
    ASSERT_FALSE(hero.isNull());
    EXPECT_GE(hero.width(), 800);
    EXPECT_GE(hero.height(), 500);

    ContentView& w = loginWindow();
    ASSERT_TRUE(waitFor([&] { return w.centralWidget()->size() == ContentView::kLoginSize; }));
    const QImage image = shot(*w.centralWidget(), QStringLiteral("login-screen-hero"));
    const qreal dpr = image.devicePixelRatio();
    // Below the tagline: the chart's candles and lines, dark but not black.
    const QRect art(0, int(220 * dpr), int(560 * dpr), int(300 * dpr));
    int lit = 0;
    for (int y = art.top(); y <= art.bottom(); ++y)
        for (int x = art.left(); x <= art.right(); ++x) lit += image.pixelColor(x, y).lightness() > 25;
    EXPECT_GT(lit, 500);
    // And still dark enough for the tagline and the form to read over it.
    long sum = 0;
    for (int y = art.top(); y <= art.bottom(); y += 4)
        for (int x = art.left(); x <= art.right(); x += 4) sum += image.pixelColor(x, y).lightness();
    const long samples = long((art.width() + 3) / 4) * long((art.height() + 3) / 4);
    EXPECT_LT(sum / samples, 70);
}

TEST_F(Login, ScreenshotRunSaysWhyWhenNoChartComes) {
    ContentView& w = loginWindow();
    w.loginView()->emailField()->setText(kTrader.email);
    ScreenshotRun run(w, dir_.filePath(QStringLiteral("never.png")), QStringLiteral("wrong"), 1500);
    std::optional<std::pair<int, QString>> result;
    QObject::connect(&run, &ScreenshotRun::finished,
                     [&](int status, const QString& why) { result = {status, why}; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(result->first, 1);
    EXPECT_TRUE(result->second.contains(QStringLiteral("no chart drawn within 1 s")))
        << qPrintable(result->second);
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("never.png"))));
}

TEST_F(Login, ScreenshotRunSignsInAndSavesTheChart) {
    ContentView& w = loginWindow();
    w.loginView()->emailField()->setText(kTrader.email);
    // A folder that does not exist yet: the run makes the folder of its file.
    const QString folder = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/screenshot-run");
    QDir(folder).removeRecursively();
    const QString file = folder + QStringLiteral("/chart.png");
    // Signing in, the first snapshots and the first frame with candles take
    // far longer in a sanitizer build among parallel tests than alone. The
    // run bounds its own wait for the chart and says why it gave up; the
    // test waits for that verdict past the run's bound, so that it is always
    // the run's, never a wait of the test's cut shorter than the run's.
    constexpr int kChartWithinMs = 180'000;
    ScreenshotRun run(w, file, kTrader.password, kChartWithinMs);
    std::optional<std::pair<int, QString>> result;
    QObject::connect(&run, &ScreenshotRun::finished,
                     [&](int s, const QString& why) { result = {s, why}; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }, kChartWithinMs + 30'000));
    EXPECT_EQ(result->first, 0) << qPrintable(result->second);
    const QImage image(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(anyNear(image, image.rect(), Color::vlmBG(), 2));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
