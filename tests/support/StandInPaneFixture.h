#pragma once

// Chart panes in real windows against the whole stand-in stack in-process on
// loopback, on a thread of its own (relay with its market and catalogue,
// identity with the demo account, documents and functions): a user-defaults
// file, a simulator folder and a secure-store name of the test's own. The
// shell's, the panels' and the settings tools' pane tests stand on it.

#include "chart/ChartRenderer.h"
#include "chart/ChartView.h"
#include "cloud/FirebaseRESTAuth.h"
#include "cloud/ServiceEndpoints.h"
#include "shell/ChartOverlay.h"
#include "shell/MainView.h"
#include "shell/PanelRegistry.h"
#include "shell/TweenNumber.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"
#include "support/ChartRest.h"
#include "support/RelayPatience.h"
#include "support/SharedNetwork.h"
#include "support/StandInStack.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora::test {

// A Tuesday, 10:00 in New York: every market of the stand-in is open.
inline const std::int64_t kStandInOpenMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

// Sign-in, connection and snapshots; generous for sanitizer builds on a
// crowded machine.
inline bool waitLong(const std::function<bool()>& condition, int ms = 60'000) {
    return QTest::qWaitFor(condition, ms);
}

// The pane shows what it holds: the chart has drawn the view it reports and
// asks for no frame, and the overlay's eased figures have reached their
// values, over a few turns of the event loop in a row (a change that asks
// for its frame on a zero timer shows in the next turn). `alsoStill`, when
// given, must hold on the same turns.
inline bool paneSettled(MainView& pane, const std::function<bool()>& alsoStill = {}) {
    // What kept the pane from rest on the last turn, told when it never came.
    const char* moving = nullptr;
    const auto still = [&] {
        const ChartView* chart = pane.chartView();
        const ChartRenderer* r = chart->renderer();
        if (alsoStill && !alsoStill()) moving = "the test's own condition";
        else if (const char* why = chartMoving(*chart)) moving = why;
        else if (!(pane.model()->viewport().vp() ==
                   Viewport{r->firstVisible, r->visibleCount, r->yMinManual, r->yMaxManual}))
            moving = "the view not yet drawn";
        else if (TweenTicker::shared().follows(pane.chartOverlay())) moving = "an eased figure";
        else moving = nullptr;
        return moving == nullptr;
    };
    int turns = 0;
    const bool settled = waitLong([&] {
        turns = still() ? turns + 1 : 0;
        return turns >= 3;
    });
    QCoreApplication::processEvents();
    if (!settled)
        std::fprintf(stderr, "pane never at rest: %s\n",
                     moving ? moving : "still at moments, never three turns in a row");
    return settled;
}

class StandInPaneFixture : public ::testing::Test {
protected:
    // The stack with these options, its market at the stand-in's open unless
    // they name another start, and a signed-out session whose secure-store
    // name starts with `storePrefix`. Models reach the functions service only
    // when `functions` is set.
    void startStack(DevStack::Options o, const QString& storePrefix, bool functions) {
        ASSERT_TRUE(dir_.isValid());
        if (o.startMs == 0) o.startMs = kStandInOpenMs;
        stack_ = std::make_unique<StandInStack>(o);
        QString error;
        ASSERT_TRUE(stack_->start(&error)) << qPrintable(error);
        const QString ini = dir_.filePath(QStringLiteral("install.ini"));
        ASSERT_TRUE(stack_->writeInstallSettings(ini));
        endpoints_ = ServiceEndpoints::fromSettings(QSettings(ini, QSettings::IniFormat));
        functions_ = functions;
        defaults_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("defaults.ini")),
                                                QSettings::IniFormat);
        SimEngine::Environment simEnv;
        simEnv.folder = dir_.filePath(QStringLiteral("sim"));
        sim_ = std::make_unique<SimEngine>(simEnv);
        FirebaseRESTAuth::Options a;
        a.endpoints = endpoints_;
        a.secretService = storePrefix + QUuid::createUuid().toString();
        a.userDefaults = defaults_.get();
        auth_ = std::make_unique<FirebaseRESTAuth>(a);
        auth_->setPersistSession(false);
        ASSERT_TRUE(waitLong([&] { return auth_->isLoaded(); }));
    }

    void stopStack() {
        // The views go before the models they read.
        windows_.clear();
        models_.clear();
        PanelRegistry::set({});
        drainSharedNetwork();
        auth_.reset();
        stack_.reset();
    }

    void signIn() {
        std::optional<std::optional<FirebaseRESTAuth::AuthError>> outcome;
        auth_->signIn(stack_->options().email, stack_->options().password,
                      [&](const auto& e) { outcome = e; });
        ASSERT_TRUE(waitLong([&] { return outcome.has_value(); }));
        ASSERT_FALSE(*outcome) << qPrintable((*outcome)->description());
    }

    // `runLater`, when given, runs the model's delayed calls (a test may hold
    // some of them); `arrivalMs`, when given, is the clock the model's market
    // is judged by (a test that feeds its own market holds it).
    AppModel& makeModel(std::function<void(int ms, std::function<void()> fn)> runLater = nullptr,
                        std::function<double()> arrivalMs = nullptr) {
        AppModel::Environment env;
        env.runLater = std::move(runLater);
        env.arrivalMs = std::move(arrivalMs);
        env.auth = auth_.get();
        env.sim = sim_.get();
        env.userDefaults = defaults_.get();
        env.relayEndpoint = endpoints_.relayEndpoint;
        env.relayPongGrace = kRelayPongGraceUnderTest;
        env.functionsEndpoint = functions_ ? endpoints_.functionsEndpoint : QString();
        // The market's own clock, so its trades are not from the future.
        env.wallClockMs = [this] { return stack_->market().nowMs(); };
        models_.push_back(std::make_unique<AppModel>(std::nullopt, env));
        return *models_.back();
    }

    // The last `n` lines of `model`'s log, one a line, for a failure's
    // message: what the pane did with the messages it was sent.
    static QString lastLogLines(const AppModel& model, std::size_t n) {
        const std::vector<AppModel::LogLine>& lines = model.logLines();
        QString out;
        for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
            out += lines[i].time.toString(QStringLiteral("HH:mm:ss.zzz ")) + lines[i].text + u'\n';
        return out;
    }

    // From here the stand-in's own trades, quotes and bars of `model`'s
    // chart keep quiet: the messages the test sends are the market.
    void silenceChartMarket(const AppModel& model) {
        const QString chart = model.chartChannel();
        for (const QString& c :
             QStringList{chart + QStringLiteral(":trades"), chart + QStringLiteral(":quote"),
                         chart + QStringLiteral(":1m"), chart})
            stack_->relay().setChannelSilenced(c, true);
    }

    // Everything the stand-in's relay sent before now has reached `model`:
    // a frame sent after it on the same connection, on a channel no pane
    // reads, shows in the pane's log once it is read.
    bool drained(const AppModel& model) {
        const QString channel = QStringLiteral("drained:") + QString::number(++drains_);
        stack_->call([&](DevStack& s) {
            s.relay().sendRaw("{\"type\":\"event\",\"channel\":\"" + channel.toUtf8() +
                              "\",\"payload\":{}}");
        });
        const QString line = channel + QStringLiteral(" [");
        return waitLong([&] {
            return std::any_of(model.logLines().rbegin(), model.logLines().rend(),
                               [&](const AppModel::LogLine& l) { return l.text.startsWith(line); });
        });
    }

    // The stand-in's market, stopped, runs on by `ms` of its time, and
    // `model` has what it published.
    bool stepMarket(const AppModel& model, std::int64_t ms) {
        stack_->market().advanceBy(ms);
        return drained(model);
    }

    // A model's delayed calls (makeModel's `runLater`) on timers, counted
    // while they wait: laterWaiting() tells whether the model has work
    // still to do on its own.
    std::function<void(int ms, std::function<void()> fn)> countedLater() {
        return [waiting = laterWaiting_](int ms, std::function<void()> fn) {
            ++*waiting;
            QTimer::singleShot(ms, qApp, [waiting, fn = std::move(fn)] {
                --*waiting;
                fn();
            });
        };
    }
    int laterWaiting() const { return *laterWaiting_; }

    // `pane` at rest: what the stand-in sent has reached it, no print of its
    // chart waits for the market's judge (time decides it, not a message),
    // its model (made with countedLater()) has no delayed work waiting, and
    // it shows what it holds (paneSettled).
    bool atRest(MainView& pane) {
        const AppModel& model = *pane.model();
        if (!drained(model)) {
            std::fprintf(stderr, "pane never at rest: the relay's marker was never read\n");
            return false;
        }
        return paneSettled(pane, [&] { return !model.heldPrice() && laterWaiting() == 0; });
    }

    // The book of `root` is live and a live quote stands in it: a trade
    // alone leaves the market half a sweep either side of it, wider than a
    // bracket's default stop-loss, until the market quotes.
    bool quoted(const QString& root) const {
        return sim_->bookLive(root) && sim_->standingQuote(root).has_value();
    }

    // The pane in a window of its own, shown and exposed.
    MainView& makePane(AppModel& model, QSize size) {
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        ChartView::Options chart;
        chart.engine = sim_.get();
        chart.samples = 0;
        auto* pane = new MainView(model, MainView::Options{chart}, window.get());
        layout->addWidget(pane);
        window->resize(size);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        windows_.push_back(std::move(window));
        QCoreApplication::processEvents();
        return *pane;
    }

    QTemporaryDir dir_;
    std::unique_ptr<StandInStack> stack_;
    ServiceEndpoints endpoints_;
    std::unique_ptr<QSettings> defaults_;
    std::unique_ptr<SimEngine> sim_;
    std::unique_ptr<FirebaseRESTAuth> auth_;
    std::vector<std::unique_ptr<AppModel>> models_;
    std::vector<std::unique_ptr<QWidget>> windows_;

private:
    bool functions_ = false;
    int drains_ = 0;
    std::shared_ptr<int> laterWaiting_ = std::make_shared<int>(0);
};

}  // namespace velmora::test
