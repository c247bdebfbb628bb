#pragma once

// The demo run's picture: signs the first window in with the demo password
// when it shows the login screen, waits until the chart has drawn candles,
// saves the whole window (the GL chart included) as PNG and ends the
// process. Without a chart in time it ends with status 1 and says why.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

namespace velmora {

class ContentView;

class ScreenshotRun : public QObject {
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 60'000;
    // How long the chart may settle after its first frame with candles.
    static constexpr int kSettleMs = 400;

    ScreenshotRun(ContentView& window, QString file, std::optional<QString> password,
                  int timeoutMs = kTimeoutMs, QObject* parent = nullptr);

Q_SIGNALS:
    // status 0: saved; 1: not, with the reason.
    void finished(int status, const QString& reason);

private:
    void step();
    void watchChart();
    void save();
    void fail(const QString& reason);

    QPointer<ContentView> window_;
    QString file_;
    std::optional<QString> password_;
    QTimer deadline_;
    bool submitted_ = false;
    bool watching_ = false;
    bool saving_ = false;
    bool done_ = false;
};

}  // namespace velmora
