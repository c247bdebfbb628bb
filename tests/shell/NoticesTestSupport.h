#pragma once

// Windows of the shell against real stand-ins: the pane test's identity and
// relay, and the cloud stand-in of the devstack serving the "announcement"
// and "maintenance" documents and the release manifest, read by one
// announcements poller and one update checker shared by every window of the
// test, as in the program.

#include "cloud/Announcements.h"
#include "cloud/UpdateChecker.h"
#include "devstack/CloudServices.h"
#include "model/PaneTestSupport.h"
#include "shell/ContentView.h"
#include "shell/RootNotices.h"
#include "state/WorkspaceStore.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <memory>
#include <vector>

namespace velmora::test {

class NoticesTest : public PaneTest {
protected:
    static inline const QString kReaderToken = QStringLiteral("tok-notice-reader");

    void SetUp() override {
        PaneTest::SetUp();
        // Dismissed announcements go to the application's own settings: one
        // set per test process, as ctest runs them side by side.
        QCoreApplication::setOrganizationName(
            QStringLiteral("velmora-notices-") + QString::number(QCoreApplication::applicationPid()));
        QSettings().clear();
        cloud_ = std::make_unique<CloudServices>(QStringLiteral("velmora-test"));
        cloud_->setTokenVerifier([](const QString& token) -> std::optional<QString> {
            if (token == kReaderToken) return QStringLiteral("notice-reader");
            return std::nullopt;
        });
        ASSERT_TRUE(cloud_->listen());
        store_ = std::make_unique<WorkspaceStore>(*defaults_);
        announcements_ = std::make_unique<Announcements>(
            CloudEndpoints{cloud_->documentsEndpoint(), cloud_->projectId(),
                           cloud_->functionsEndpoint(), cloud_->webSite()},
            [](TokenCallback done) { done(TokenResult{kReaderToken, {}}); });
        announcements_->setPollInterval(std::chrono::milliseconds(40));
        updater_ = std::make_unique<UpdateChecker>(
            cloud_->webSite(), UpdateChecker::AppBuild{QStringLiteral("1.0.0"), QStringLiteral("41")});
    }

    void TearDown() override {
        windows_.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        announcements_.reset();
        updater_.reset();
        PaneTest::TearDown();
        QSettings().clear();
    }

    ContentView::Shared shared() const {
        ContentView::Shared s;
        s.env = paneEnv();
        s.store = store_.get();
        s.announcements = announcements_.get();
        s.updater = updater_.get();
        return s;
    }

    ContentView& openWindow() {
        windows_.push_back(std::make_unique<ContentView>(shared()));
        ContentView& w = *windows_.back();
        w.setAttribute(Qt::WA_DeleteOnClose, false);
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return w;
    }

    void setAlert(const QString& name, const QJsonObject& plain) {
        cloud_->setAlertDocument(name, CloudServices::typedFields(plain));
    }

    // A real click on `widget` in its window.
    static void click(QWidget* widget, QPoint at = {-1, -1}) {
        QWidget* top = widget->window();
        const QPoint local = at.x() < 0 ? widget->rect().center() : at;
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, local));
        QCoreApplication::processEvents();
    }

    static QString outputPath(const QString& name) {
        const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR);
        QDir().mkpath(dir);
        return dir + QLatin1Char('/') + name;
    }

    std::unique_ptr<CloudServices> cloud_;
    std::unique_ptr<WorkspaceStore> store_;
    std::unique_ptr<Announcements> announcements_;
    std::unique_ptr<UpdateChecker> updater_;
    std::vector<std::unique_ptr<ContentView>> windows_;
};

}  // namespace velmora::test
