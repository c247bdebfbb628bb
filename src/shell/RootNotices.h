#pragma once

// The notices every window draws over all it shows, the login screen as
// well as the chart: the maintenance banner along the top, the announcement
// card that dims and blocks the window, and the update offer 8 points below
// the top, in that order from bottom to top. They only show what the
// process's announcements poller and update checker publish and call back
// into them, so acting on a notice in one window acts in every window.
// Texts from the server are shown as plain text. Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class QAbstractButton;
class QLabel;
class QWidget;

namespace velmora {

class Announcements;
class UpdateChecker;

class RootNotices : public QObject {
    Q_OBJECT

public:
    static constexpr int kCardMaxWidth = 420;
    static constexpr int kUpdateBannerTop = 8;

    // The notices become children of `host` and keep to its size, above every
    // other child it has or gets. Either source may be none.
    RootNotices(QWidget& host, Announcements* announcements, UpdateChecker* updater);
    ~RootNotices() override;

    // The offer's link as something to open: https, or http to this machine;
    // anything else (another scheme, a local file, http elsewhere) is none.
    static std::optional<QUrl> downloadLink(const QString& text);

    QLabel* maintenanceBanner() const { return maintenance_; }
    QWidget* announcementLayer() const { return layer_; }
    QWidget* announcementCard() const { return card_; }
    QLabel* announcementTitle() const { return title_; }
    QLabel* announcementMessage() const { return message_; }
    QAbstractButton* okButton() const { return ok_; }
    QWidget* updateBanner() const { return update_; }
    QLabel* updateText() const { return updateText_; }
    QAbstractButton* downloadButton() const { return download_; }
    QAbstractButton* dismissUpdateButton() const { return dismiss_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void layoutNotices();
    void raiseNotices();
    void openDownload();

    QWidget& host_;
    QPointer<Announcements> announcements_;
    QPointer<UpdateChecker> updater_;

    QLabel* maintenance_ = nullptr;
    QWidget* layer_ = nullptr;
    QWidget* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QAbstractButton* ok_ = nullptr;
    QWidget* update_ = nullptr;
    QLabel* updateText_ = nullptr;
    QAbstractButton* download_ = nullptr;
    QAbstractButton* dismiss_ = nullptr;
};

}  // namespace velmora
