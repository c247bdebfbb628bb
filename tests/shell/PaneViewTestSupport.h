#pragma once

// Chart panes in real windows against the whole stand-in stack in-process on
// loopback (relay with its market, catalogue and expirations; identity): a
// user-defaults file, a simulator folder and a secure-store name of the
// test's own, and pictures under the build's test-output folder.

#include "cloud/FirebaseRESTAuth.h"
#include "cloud/ServiceEndpoints.h"
#include "devstack/DevStack.h"
#include "feed/RelayTestHarness.h"
#include "shell/MainView.h"
#include "shell/PanelRegistry.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"
#include "support/SharedNetwork.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace velmora::test {

// A Tuesday, 10:00 in New York: every market of the stand-in is open.
inline const std::int64_t kShellStartMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

// Sign-in, connection and snapshots; generous for sanitizer builds on a
// crowded machine.
inline bool waitLong(const std::function<bool()>& condition, int ms = 60'000) {
    return waitFor(condition, ms);
}

// Saves a picture for a person to look at; returns its path.
inline QString saveShot(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/shell");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(image.save(path)) << qPrintable(path);
    return path;
}

// Whether a colour is near another (each channel within tol of 255).
inline bool near(QColor a, QColor b, int tol = 24) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

inline int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test) {
    int n = 0;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (test(image.pixelColor(x, y))) ++n;
    return n;
}

class PaneViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        PanelRegistry::set({});
        DevStack::Options o;
        o.startMs = kShellStartMs;
        o.seed = 5;
        stack_ = std::make_unique<DevStack>(o);
        QString error;
        ASSERT_TRUE(stack_->start(&error)) << qPrintable(error);
        const QString ini = dir_.filePath(QStringLiteral("install.ini"));
        ASSERT_TRUE(stack_->writeInstallSettings(ini));
        const QSettings install(ini, QSettings::IniFormat);
        endpoints_ = ServiceEndpoints::fromSettings(install);
        defaults_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("defaults.ini")),
                                                QSettings::IniFormat);
        SimEngine::Environment simEnv;
        simEnv.folder = dir_.filePath(QStringLiteral("sim"));
        sim_ = std::make_unique<SimEngine>(simEnv);
        FirebaseRESTAuth::Options a;
        a.endpoints = endpoints_;
        a.secretService = QStringLiteral("VelmoraShellTest-") + QUuid::createUuid().toString();
        a.userDefaults = defaults_.get();
        auth_ = std::make_unique<FirebaseRESTAuth>(a);
        auth_->setPersistSession(false);
        ASSERT_TRUE(waitLong([&] { return auth_->isLoaded(); }));
    }

    void TearDown() override {
        // The views go before the models they read.
        windows_.clear();
        models_.clear();
        PanelRegistry::set({});
        drainSharedNetwork();
    }

    void signIn() {
        bool done = false;
        std::optional<FirebaseRESTAuth::AuthError> error;
        auth_->signIn(stack_->options().email, stack_->options().password, [&](const auto& e) {
            error = e;
            done = true;
        });
        ASSERT_TRUE(waitLong([&] { return done; }));
        ASSERT_FALSE(error) << qPrintable(error->description());
    }

    AppModel& makeModel() {
        AppModel::Environment env;
        env.auth = auth_.get();
        env.sim = sim_.get();
        env.userDefaults = defaults_.get();
        env.relayEndpoint = endpoints_.relayEndpoint;
        env.functionsEndpoint = QString();
        // The market's own clock, so its trades are not from the future.
        env.wallClockMs = [this] { return stack_->market().nowMs(); };
        models_.push_back(std::make_unique<AppModel>(std::nullopt, env));
        return *models_.back();
    }

    // The pane in a window of its own, shown and exposed.
    MainView& makePane(AppModel& model, QSize size = {1400, 800}) {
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

    // A signed-in pane whose chart has candles.
    MainView& livePane(QSize size = {1400, 800}) {
        signIn();
        AppModel& model = makeModel();
        MainView& pane = makePane(model, size);
        EXPECT_TRUE(waitLong([&] { return model.connected() && !model.displayCandles().empty(); }));
        return pane;
    }

    static void resizeWindow(MainView& pane, QSize size) {
        pane.window()->resize(size);
        EXPECT_TRUE(waitFor([&] { return pane.window()->size() == size; }));
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir_;
    std::unique_ptr<DevStack> stack_;
    ServiceEndpoints endpoints_;
    std::unique_ptr<QSettings> defaults_;
    std::unique_ptr<SimEngine> sim_;
    std::unique_ptr<FirebaseRESTAuth> auth_;
    std::vector<std::unique_ptr<AppModel>> models_;
    std::vector<std::unique_ptr<QWidget>> windows_;
};

}  // namespace velmora::test
