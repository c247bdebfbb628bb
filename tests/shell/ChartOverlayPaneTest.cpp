// The overlay in a real pane against the whole stand-in stack: the pane feeds
// it, and it draws its axis, tags and labels over the live GPU chart.

#include "cloud/FirebaseRESTAuth.h"
#include "cloud/ServiceEndpoints.h"
#include "shell/ChartOverlay.h"
#include "shell/MainView.h"
#include "shell/Theme.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"
#include "support/SharedNetwork.h"
#include "support/StandInStack.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// The limit applies to each wait on its own, so a run with several slow steps can last longer than
// one minute.
constexpr int kWaitMs = 60'000;

int maxChannel(QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}); }

// Compares channel by channel with an inclusive tolerance and ignores alpha: with tol 6, a red of
// 100 matches 94 to 106.
bool near(QRgb c, const QColor& want, int tol) {
    return std::abs(qRed(c) - want.red()) <= tol && std::abs(qGreen(c) - want.green()) <= tol &&
           std::abs(qBlue(c) - want.blue()) <= tol;
}

TEST(ChartOverlayInAPane, DrawsOverTheLiveChart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DevStack::Options o;
    // A Tuesday, 10:00 in New York: the market is open.
    o.startMs = QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate)
                    .toMSecsSinceEpoch();
    o.seed = 22;
    // Declared before the auth, engine, model and view, so it is destroyed after them and its
    // services outlast their clients.
    test::StandInStack stack(o);
    QString error;
    ASSERT_TRUE(stack.start(&error)) << qPrintable(error);
    const QString ini = dir.filePath(QStringLiteral("install.ini"));
    ASSERT_TRUE(stack.writeInstallSettings(ini));
    const ServiceEndpoints endpoints =
        ServiceEndpoints::fromSettings(QSettings(ini, QSettings::IniFormat));

    QSettings defaults(dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    FirebaseRESTAuth::Options ao;
    ao.endpoints = endpoints;
    // A fresh UUID gives each run its own secret name, so no run picks up an entry stored by
    // another.
    ao.secretService = QStringLiteral("VelmoraOverlayPane-") + QUuid::createUuid().toString();
    ao.userDefaults = &defaults;
    FirebaseRESTAuth auth(ao);
    auth.setPersistSession(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth.isLoaded(); }, kWaitMs));
    bool signedIn = false;
    // The callback only records success. A refused sign-in leaves the flag false and shows up as a
    // timeout of the wait below.
    auth.signIn(o.email, o.password, [&](const auto& e) { signedIn = !e; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return signedIn; }, kWaitMs));

    SimEngine::Environment simEnv;
    simEnv.folder = dir.filePath(QStringLiteral("sim"));
    SimEngine sim(simEnv);
    AppModel::Environment env;
    env.auth = &auth;
    env.sim = &sim;
    env.userDefaults = &defaults;
    env.relayEndpoint = endpoints.relayEndpoint;
    env.functionsEndpoint = QString();
    // The model takes its time from the simulated market, so its clock agrees with the start set
    // above and not with the machine's date.
    env.wallClockMs = [&stack] { return stack.market().nowMs(); };
    {
        // The model is declared before the view that refers to it, so the view is destroyed first.
        // The enclosing block ends both while auth, engine and stack still exist.
        AppModel model(std::nullopt, env);
        MainView::Options mo;
        mo.chart.engine = &sim;
        MainView view(model, mo);
        view.resize(1200, 700);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ChartOverlay* overlay = view.chartOverlay();
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->geometry(), view.chartView()->geometry());
        EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

        // Live candles, a usable viewport, the overlay fed, a frame drawn.
        bool drew = false;
        // Only frames drawn after this connection count, so the wait below needs a frame that
        // arrives once the window is exposed.
        QObject::connect(view.chartView(), &ChartView::frameDrawn, &view, [&] { drew = true; });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const Viewport vp = model.viewport().vp();
                return !model.displayCandles().empty() && drew &&
                       ChartOverlay::drawable(vp, overlay->height()) && vp.count > 0 &&
                       !overlay->inputs().candles.empty() && !overlay->inputs().vwapMain.empty();
            },
            kWaitMs));
        QTest::qWait(300);  // let the chart settle on its frame
        EXPECT_EQ(overlay->inputs().symbol, QStringLiteral("NQ"));
        EXPECT_FALSE(overlay->inputs().isStock);

        // Grabbing the whole view captures the overlay together with what lies beneath it, so the
        // samples below see the combined picture.
        const QImage img = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QDir().mkpath(QStringLiteral(VELMORA_TEST_OUTPUT_DIR));
        img.save(QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/chart-overlay-pane.png"));

        // Overlay positions need this offset because the image starts at the view's corner, not
        // the overlay's.
        const QPoint origin = overlay->mapTo(&view, QPoint(0, 0));
        const int w = overlay->width(), h = overlay->height();
        const Viewport vp = model.viewport().vp();
        const std::vector<Candle>& candles = overlay->inputs().candles;

        // The last-price tag, in the colours of the last bar.
        const double lastY = ChartOverlay::yFor(candles.back().close, h, vp);
        // The tag is checked only when the last close lies at least 2 pixels inside the overlay; a
        // price scrolled off the top or bottom skips the check.
        if (lastY >= 2 && lastY <= h - 2) {
            const auto tag = ChartOverlay::tagColors(overlay->inputs().config.candleTheme, candles.back());
            EXPECT_TRUE(near(img.pixel(origin.x() + w - 72, origin.y() + int(lastY)), tag.background, 6));
        }
        // The strip is the window background away from the tags and labels;
        // tick labels in axis grey sit on it.
        int stripBg = 0, tickInk = 0;
        for (int y = 0; y < h; ++y) {
            const QRgb c = img.pixel(origin.x() + w - 3, origin.y() + y);
            if (near(c, Color::vlmBG(), 2)) ++stripBg;
            for (int x = w - 70; x < w - 4; ++x) {
                const QRgb t = img.pixel(origin.x() + x, origin.y() + y);
                // Accepts only pure greys from 105 to 165, so coloured tags and the candles' tints
                // are not taken for tick labels.
                if (std::abs(qRed(t) - 135) <= 30 && qRed(t) == qGreen(t) && qGreen(t) == qBlue(t))
                    tickInk = std::max(tickInk, maxChannel(t));
            }
        }
        // Half the rows are enough, since tags and labels may cover the sampled column elsewhere.
        EXPECT_GE(stripBg, h / 2);
        EXPECT_GT(tickInk, 0);
        // Time labels in axis grey along the bottom.
        int timeInk = 0;
        // Stops 80 pixels short of the right edge so that the price strip's own grey labels can't
        // pass for time labels.
        for (int x = 0; x < w - 80; ++x)
            for (int y = h - 16; y < h - 2; ++y) {
                const QRgb t = img.pixel(origin.x() + x, origin.y() + y);
                if (qRed(t) == qGreen(t) && qGreen(t) == qBlue(t)) timeInk = std::max(timeInk, qRed(t));
            }
        EXPECT_GE(timeInk, 100);

        // An empty price range: the pane's overlay adds nothing to the chart.
        model.viewport().setVp(Viewport{vp.first, vp.count, vp.minP, vp.minP});
        // Grabs the overlay alone, with alpha, and the grab itself repaints it with the new
        // viewport. A maximum alpha of 0 therefore means no pixel was painted.
        const QImage empty = overlay->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int ink = 0;
        for (int y = 0; y < empty.height(); ++y)
            for (int x = 0; x < empty.width(); ++x) ink = std::max(ink, qAlpha(empty.pixel(x, y)));
        EXPECT_EQ(ink, 0);
        model.shutdown();
    }
    // Runs after the model and view are gone, while auth and the stack are still alive.
    test::drainSharedNetwork();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
