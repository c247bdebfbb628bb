// The stand-in restarts on another market: signing in again, the pane's own
// reconnection and the reload button each bring the new market's session
// levels (Open, Prev High, Prev Low, Prev Close) and VWAP onto the chart,
// from the frame right after its history came, and no frame shows one of the
// old market's. The real pane with the program's panels; what its overlay
// paints is read as text.

#include "AppPanels.h"

#include "devstack/PricePath.h"
#include "feed/SessionTime.h"
#include "shell/ChartOverlay.h"
#include "shell/PaneToolbar.h"
#include "shell/PaneViewTestSupport.h"
#include "shell/TweenNumber.h"
#include "support/PaintRecorder.h"

#include <QPainter>
#include <QTimer>

#include <cmath>
#include <map>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// The levels by their label: "Open", "Prev High", "Prev Low", "Prev Close"
// and "VWAP", each as the price text it shows.
using Levels = std::map<QString, QString>;

const QStringList kSessionLabels{QStringLiteral("Open"), QStringLiteral("Prev High"),
                                 QStringLiteral("Prev Low"), QStringLiteral("Prev Close")};

class SessionLevelsReload : public StandInPaneFixture {
protected:
    void SetUp() override {
        installAppPanels();
        DevStack::Options o;
        o.seed = 3;
        startStack(o, QStringLiteral("VelmoraLevelsReloadTest-"), false);
    }

    void TearDown() override { stopStack(); }

    // The levels the overlay would paint now, with the pane evaluated as
    // before a frame.
    static Levels drawn(MainView& pane) {
        pane.evaluate();
        ChartOverlay* overlay = pane.chartOverlay();
        PaintRecorder rec(overlay->size());
        QPainter p(&rec);
        overlay->paintOverlay(p, QSizeF(overlay->size()), TweenTicker::now());
        p.end();
        Levels levels;
        const QString separator = QStringLiteral(" · ");
        for (const QString& word : rec.words()) {
            for (const QString& label : kSessionLabels)
                if (word.startsWith(label + separator)) levels[label] = word.mid(label.size() + separator.size());
            if (word.startsWith(QStringLiteral("VWAP ")) && !word.startsWith(QStringLiteral("VWAP NY")))
                levels[QStringLiteral("VWAP")] = word.mid(5);
        }
        return levels;
    }

    // What the market's own bars give, the way the chart holds them (its
    // newest 5000 one-minute bars).
    Levels marketLevels(const QString& root) {
        return stack_->call([&](DevStack& s) {
            const PricePath& path = *s.market().path(root);
            const std::vector<PricePath::Bar>& all = path.bars();
            const std::size_t from = all.size() > 5000 ? all.size() - 5000 : 0;
            const std::int64_t open = SessionTime::sessionOpenSec(all.back().time, 1800);
            const std::int64_t previousOpen = SessionTime::sessionOpenSec(open - 1, 1800);
            std::optional<double> first, high, low, close;
            double pv = 0, v = 0;
            for (std::size_t i = from; i < all.size(); ++i) {
                const PricePath::Bar& b = all[i];
                if (b.time >= open) {
                    if (!first) first = path.price(b.o);
                    if (b.volume > 0) {
                        pv += b.volume * (path.price(b.h) + path.price(b.l) + path.price(b.c)) / 3;
                        v += b.volume;
                    }
                } else if (b.time >= previousOpen) {
                    high = std::max(high.value_or(-1e300), path.price(b.h));
                    low = std::min(low.value_or(1e300), path.price(b.l));
                    close = path.price(b.c);
                }
            }
            Levels levels;
            levels[QStringLiteral("Open")] = ChartOverlay::fmtPrice(*first);
            levels[QStringLiteral("Prev High")] = ChartOverlay::fmtPrice(*high);
            levels[QStringLiteral("Prev Low")] = ChartOverlay::fmtPrice(*low);
            levels[QStringLiteral("Prev Close")] = ChartOverlay::fmtPrice(*close);
            vwap_ = pv / v;
            return levels;
        });
    }

    static double priceOf(const QString& text) {
        return QString(text).remove(QLatin1Char(',')).toDouble();
    }

    // A price range of 4 % either side of the last price, so that the
    // previous session's high and low lie in it and their labels are drawn.
    static void wideView(AppModel& model) {
        ChartViewState* renderer = model.rendererBridge();
        if (renderer == nullptr || renderer->candles.empty()) return;
        const double last = renderer->candles.back().close;
        if (renderer->autoY || renderer->yMaxManual < last * 1.02 || renderer->yMinManual > last * 0.98)
            renderer->mirrorPrice(last * 0.96, last * 1.04);
    }

    bool allDrawn(const Levels& levels) const {
        for (const QString& label : kSessionLabels)
            if (!levels.count(label)) return false;
        return levels.count(QStringLiteral("VWAP")) > 0;
    }

    double vwap_ = 0;
};

TEST_F(SessionLevelsReload, AnotherMarketsLevelsFromTheFirstFrameAfterItsHistory) {
    signIn();
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("NQ"));
    AppModel& model = makeModel();
    // Labels with their prices; the pills of series this test does not look
    // at left off, so that the VWAP pill always has its place.
    model.updateConfig([](GexConfig& c) {
        c.lineRates = true;
        c.hfEnabled = false;
        c.showSecondary = false;
        c.vixEnabled = false;
        c.gexBubbles = false;
    });
    MainView& pane = makePane(model, {1500, 900});
    model.relay().reconnectBase = 0.2;
    model.relay().reconnectMax = 1;
    ASSERT_TRUE(waitLong([&] { return model.connected() && model.currentSymbol() == QStringLiteral("NQ"); }));

    struct Case {
        const char* name;
        std::function<void()> act;  // the stand-in on another market, and the pane's way to it
    };
    QString error;
    const auto restartOn = [&](std::uint64_t seed) {
        stack_->stop();
        ASSERT_TRUE(stack_->restart(&error, seed)) << qPrintable(error);
    };
    const std::vector<Case> cases{
        {"signing in again",
         [&] {
             model.signOut();
             restartOn(17);
             model.signIn(stack_->options().email, stack_->options().password, false);
         }},
        {"the pane's reconnection", [&] { restartOn(29); }},
        // The relay's data changes under the connection; the reload asks for
        // the history anew.
        {"the reload button",
         [&] {
             stack_->serveMarket(41);
             QTest::mouseClick(pane.toolbar()->icon(QStringLiteral("arrow.clockwise")), Qt::LeftButton);
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitLong([&] {
            wideView(model);
            return allDrawn(drawn(pane));
        }));
        const Levels old = drawn(pane);
        saveShot(pane.window()->grab().toImage(),
                 QStringLiteral("levels-reload-before-") + QString::fromLatin1(c.name).replace(u' ', u'-'));

        // The frame right after the chart's history came: at the message's
        // end, the levels the overlay paints.
        std::optional<Levels> first;
        QImage firstImage;
        struct Hook {
            QMetaObject::Connection connection;
            ~Hook() { QObject::disconnect(connection); }
        } hook{QObject::connect(&model, &AppModel::logChanged, &pane, [&] {
            if (first || model.logLines().empty()) return;
            const QString& line = model.logLines().back().text;
            if (!line.startsWith(model.chartChannel() + QStringLiteral(" [snapshot]"))) return;
            first = drawn(pane);
            // The window as it shows next, once the message is through.
            QTimer::singleShot(0, &pane, [&] { firstImage = pane.window()->grab().toImage(); });
        })};
        c.act();
        ASSERT_TRUE(waitLong([&] { return first.has_value() && !firstImage.isNull(); }));
        const Levels want = marketLevels(QStringLiteral("NQ"));
        // The markets differ in each level, so an old one cannot pass for a new one.
        for (const QString& label : kSessionLabels)
            ASSERT_NE(old.at(label).toStdString(), want.at(label).toStdString()) << qPrintable(label);

        // Every frame after it until all are in: none shows an old level.
        bool stale = false;
        const auto noneOld = [&](const Levels& levels, const char* when) {
            for (const auto& [label, value] : levels) {
                if (old.count(label) && old.at(label) == value) {
                    ADD_FAILURE() << when << ": " << qPrintable(label) << " " << qPrintable(value)
                                  << " is the old market's";
                    stale = true;
                }
            }
        };
        noneOld(*first, "the first frame");
        Levels now;
        const bool allIn = waitLong([&] {
            wideView(model);
            now = drawn(pane);
            if (!stale) noneOld(now, "a later frame");
            return allDrawn(now);
        });
        const QString name = QString::fromLatin1(c.name).replace(u' ', u'-');
        if (!allIn) {
            saveShot(pane.window()->grab().toImage(), QStringLiteral("levels-reload-missing-") + name);
            for (const auto& [label, value] : now) ADD_FAILURE() << "drawn: " << qPrintable(label) << " " << qPrintable(value);
        }
        ASSERT_TRUE(allIn);
        QTest::qWait(400);  // the chart settles on its frame for the picture
        saveShot(firstImage, QStringLiteral("levels-reload-first-frame-") + name);
        saveShot(pane.window()->grab().toImage(), QStringLiteral("levels-reload-after-") + name);

        for (const QString& label : kSessionLabels) {
            EXPECT_EQ(now[label].toStdString(), want.at(label).toStdString()) << qPrintable(label);
            // What the first frame drew of them is the new market's already.
            if (first->count(label)) {
                EXPECT_EQ(first->at(label).toStdString(), want.at(label).toStdString())
                    << qPrintable(label);
            }
        }
        // The VWAP moves with the newest bar; the old market's is far off.
        EXPECT_NEAR(priceOf(now[QStringLiteral("VWAP")]), vwap_, 2.0);
        if (first->count(QStringLiteral("VWAP"))) {
            EXPECT_NEAR(priceOf(first->at(QStringLiteral("VWAP"))), vwap_, 2.0);
        }
    }
    model.shutdown();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
