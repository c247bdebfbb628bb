/*
 * Drives one window from sign-in to a saved picture and reports the outcome through finished().
 * step() runs once from the event loop and again at each stageChanged: it submits the login form
 * or, once the main view exists, hands over to watchChart(). The first frame with candles starts
 * the delay that leads to save(). The deadline, the window's destruction and failed steps end in
 * fail(), and done_ lets only the first outcome out.
 */
#include "shell/ScreenshotRun.h"

#include "shell/ContentView.h"
#include "shell/LoginView.h"
#include "shell/MainView.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPixmap>

namespace velmora {

ScreenshotRun::ScreenshotRun(ContentView& window, QString file, std::optional<QString> password,
                             int timeoutMs, QObject* parent)
    : QObject(parent), window_(&window), file_(std::move(file)), password_(std::move(password)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this, timeoutMs] {
        // Whole seconds by integer division: 60000 reads as 60, 1500 as 1.
        QString why = QStringLiteral("no chart drawn within %1 s").arg(timeoutMs / 1000);
        if (window_) {
            const AppModel& m = window_->model();
            why += QStringLiteral(" (status: ") + m.status();
            if (m.authError()) why += QStringLiteral("; sign-in: ") + *m.authError();
            why += QStringLiteral(")");
        }
        fail(why);
    });
    deadline_.start(timeoutMs);
    connect(&window, &ContentView::stageChanged, this, &ScreenshotRun::step);
    connect(&window, &QObject::destroyed, this, [this] { fail(QStringLiteral("the window closed")); });
    // Deferred, so the caller can connect to finished() before the first step can fail. It also
    // covers a window that reached its stage before the connection above.
    QTimer::singleShot(0, this, &ScreenshotRun::step);
}

void ScreenshotRun::step() {
    if (done_ || saving_ || !window_) return;
    if (LoginView* login = window_->loginView()) {
        // One attempt only: a refused sign-in is not repeated, and the deadline reports its error.
        if (submitted_ || window_->model().signingIn()) return;
        if (!password_ || password_->isEmpty()) {
            fail(QStringLiteral("the window shows the login screen and VLM_DEMO_PASSWORD is not set"));
            return;
        }
        if (login->emailField()->text().isEmpty()) {
            fail(QStringLiteral("no e-mail address to sign in with (vlm.lastEmail is empty)"));
            return;
        }
        submitted_ = true;
        login->passwordField()->setText(*password_);
        login->submit();
        return;
    }
    if (window_->mainView() != nullptr) watchChart();
}

void ScreenshotRun::watchChart() {
    // A later stageChanged may come here again; a second connection would handle each frame twice.
    if (watching_) return;
    watching_ = true;
    ChartView* chart = window_->mainView()->chartView();
    connect(chart, &ChartView::frameDrawn, this, [this] {
        if (done_ || saving_ || !window_ || window_->model().displayCandles().empty()) return;
        saving_ = true;
        QTimer::singleShot(kSettleMs, this, &ScreenshotRun::save);
    });
}

void ScreenshotRun::save() {
    // The deadline keeps running while the chart settles, so the run may have ended by now.
    if (done_) return;
    if (!window_) return fail(QStringLiteral("the window closed"));
    const QPixmap picture = window_->grab();
    // The picture may be asked for in a folder that does not exist yet.
    if (!QDir().mkpath(QFileInfo(file_).absolutePath()))
        return fail(QStringLiteral("could not create the folder of ") + file_);
    if (picture.isNull() || !picture.save(file_, "PNG"))
        return fail(QStringLiteral("could not write ") + file_);
    done_ = true;
    deadline_.stop();
    Q_EMIT finished(0, QString());
}

void ScreenshotRun::fail(const QString& reason) {
    if (done_) return;
    done_ = true;
    deadline_.stop();
    Q_EMIT finished(1, reason);
}

}  // namespace velmora
