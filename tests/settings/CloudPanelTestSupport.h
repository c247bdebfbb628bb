#pragma once

// The templates panel and the account card against the whole stand-in stack
// in-process on loopback (relay with its market and catalogue, identity with
// the demo account, documents and functions): a user-defaults file, a
// simulator folder and a secure-store name of the test's own, the panels
// plugged into panes as the program plugs them, and pictures under the
// build's test-output folder.

#include "settings/AccountPanel.h"
#include "settings/TemplatesPanel.h"
#include "shell/FloatingPanel.h"
#include "support/StandInPaneFixture.h"

#include <QDir>
#include <QImage>

namespace velmora::test {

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

class CloudPanelTest : public StandInPaneFixture {
protected:
    void SetUp() override {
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

    void TearDown() override { stopStack(); }

    void start(DevStack::Options o) {
        o.seed = 9;
        startStack(std::move(o), QStringLiteral("VelmoraPanelTest-"), true);
    }

    // Back with other stand-in options (another user id, say).
    void restart(DevStack::Options o) {
        PanelFactories f = PanelRegistry::get();
        stopStack();
        PanelRegistry::set(std::move(f));
        start(std::move(o));
    }

    // A signed-in model with a chart open (a symbol source to key templates).
    AppModel& chartModel() {
        signIn();
        AppModel& model = makeModel();
        EXPECT_TRUE(waitLong([&] { return !model.symbolSource().isEmpty(); }));
        return model;
    }

    MainView& makePane(AppModel& model, QSize size = {1200, 760}) {
        return StandInPaneFixture::makePane(model, size);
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
};

}  // namespace velmora::test
