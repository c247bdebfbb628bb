#pragma once

// The templates panel and the account card against the whole stand-in stack
// in-process on loopback (relay with its market and catalogue, identity with
// the demo account, documents and functions): a user-defaults file, a
// simulator folder and a secure-store name of the test's own, the panels
// plugged into panes as the program plugs them, and pictures under the
// build's test-output folder.

#include "cloud/FirebaseRESTAuth.h"
#include "cloud/ServiceEndpoints.h"
#include "devstack/DevStack.h"
#include "settings/AccountPanel.h"
#include "settings/TemplatesPanel.h"
#include "shell/FloatingPanel.h"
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

#include <functional>
#include <memory>
#include <vector>

namespace velmora::test {

// A Tuesday, 10:00 in New York: every market of the stand-in is open.
inline const std::int64_t kPanelStartMs =
    QDateTime::fromString(QStringLiteral("2026-12-15T15:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

// Generous for sanitizer builds on a crowded machine.
inline bool waitLong(const std::function<bool()>& condition, int ms = 60'000) {
    return QTest::qWaitFor(condition, ms);
}

inline QString savePicture(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR "/settings");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(image.save(path)) << qPrintable(path);
    return path;
}

inline bool nearColor(QColor a, QColor b, int tol = 20) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

inline void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

class CloudPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        PanelFactories f;
        f.templatesPanel = [](AppModel& model, MainView& pane) -> QWidget* {
            return TemplatesPanel::make(model, &pane);
        };
        f.accountPanel = [](AppModel& model, MainView&) -> QWidget* {
            return new AccountPanel(model);
        };
        PanelRegistry::set(std::move(f));
        start({});
    }

    void TearDown() override { stop(); }

    void stop() {
        // The views go before the models they read.
        windows_.clear();
        models_.clear();
        PanelRegistry::set({});
        drainSharedNetwork();
        auth_.reset();
        stack_.reset();
    }

    void start(DevStack::Options o) {
        o.startMs = kPanelStartMs;
        o.seed = 9;
        stack_ = std::make_unique<DevStack>(o);
        QString error;
        ASSERT_TRUE(stack_->start(&error)) << qPrintable(error);
        const QString ini = dir_.filePath(QStringLiteral("install.ini"));
        ASSERT_TRUE(stack_->writeInstallSettings(ini));
        endpoints_ = ServiceEndpoints::fromSettings(QSettings(ini, QSettings::IniFormat));
        defaults_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("defaults.ini")),
                                                QSettings::IniFormat);
        SimEngine::Environment simEnv;
        simEnv.folder = dir_.filePath(QStringLiteral("sim"));
        sim_ = std::make_unique<SimEngine>(simEnv);
        FirebaseRESTAuth::Options a;
        a.endpoints = endpoints_;
        a.secretService = QStringLiteral("VelmoraPanelTest-") + QUuid::createUuid().toString();
        a.userDefaults = defaults_.get();
        auth_ = std::make_unique<FirebaseRESTAuth>(a);
        auth_->setPersistSession(false);
        ASSERT_TRUE(waitLong([&] { return auth_->isLoaded(); }));
    }

    // Back with other stand-in options (another user id, say).
    void restart(DevStack::Options o) {
        PanelFactories f = PanelRegistry::get();
        stop();
        PanelRegistry::set(std::move(f));
        start(std::move(o));
    }

    void signIn() {
        std::optional<std::optional<FirebaseRESTAuth::AuthError>> outcome;
        auth_->signIn(stack_->options().email, stack_->options().password,
                      [&](const auto& e) { outcome = e; });
        ASSERT_TRUE(waitLong([&] { return outcome.has_value(); }));
        ASSERT_FALSE(*outcome) << qPrintable((*outcome)->description());
    }

    AppModel& makeModel() {
        AppModel::Environment env;
        env.auth = auth_.get();
        env.sim = sim_.get();
        env.userDefaults = defaults_.get();
        env.relayEndpoint = endpoints_.relayEndpoint;
        env.functionsEndpoint = endpoints_.functionsEndpoint;
        env.wallClockMs = [this] { return stack_->market().nowMs(); };
        models_.push_back(std::make_unique<AppModel>(std::nullopt, env));
        return *models_.back();
    }

    // A signed-in model with a chart open (a symbol source to key templates).
    AppModel& chartModel() {
        signIn();
        AppModel& model = makeModel();
        EXPECT_TRUE(waitLong([&] { return !model.symbolSource().isEmpty(); }));
        return model;
    }

    // The pane in a window of its own, shown and exposed.
    MainView& makePane(AppModel& model, QSize size = {1200, 760}) {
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

    // A plain window for a panel to float in, without a chart.
    QWidget& makeContainer(QSize size = {760, 420}) {
        auto window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        window->resize(size);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        windows_.push_back(std::move(window));
        return *windows_.back();
    }

    static AccountPanel* card(const MainView& pane) {
        return qobject_cast<AccountPanel*>(pane.accountPanel());
    }

    static TemplatesPanel* templatesOf(FloatingPanel* panel) {
        return panel ? qobject_cast<TemplatesPanel*>(panel->content()) : nullptr;
    }

    QString profilePath() const { return stack_->cloud().profilePath(stack_->options().uid); }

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
