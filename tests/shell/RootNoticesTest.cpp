#include "NoticesTestSupport.h"

#include "shell/LoginView.h"
#include "shell/MainView.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace Qt::StringLiterals;
using test::waitFor;

// Stands in for the system's URL handlers: records what it was asked to open.
class OpenedLinks : public QObject {
    Q_OBJECT

public:
    // Covers schemes the download button must refuse as well as those it may open, so a wrong
    // choice is recorded here instead of launching something on the machine.
    static inline const QStringList kSchemes{u"https"_s, u"http"_s, u"file"_s, u"velmora-test"_s};

    OpenedLinks() {
        // QDesktopServices calls the handler by method name, which is why open has to be a slot of
        // a Q_OBJECT class.
        for (const QString& scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // URL handlers are set for the whole process, so they are taken back here and later tests get
    // the system's own handling again.
    ~OpenedLinks() override {
        for (const QString& scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// Drops alpha and keeps the channels apart, so a failed comparison prints readable numbers.
std::tuple<int, int, int> rgb(QRgb c) { return {qRed(c), qGreen(c), qBlue(c)}; }

class RootNoticesTest : public test::NoticesTest {};

TEST_F(RootNoticesTest, MaintenanceAndUpdateOfferBothAtTheTopTheOfferOnTop) {
    setAlert(u"maintenance"_s, {{u"active"_s, true}, {u"message"_s, u"Maintenance tonight, 22:00 UTC"_s}});
    cloud_->setManifest({{u"build"_s, 42}, {u"version"_s, u"1.3"_s}});
    ContentView& w = openWindow();
    ASSERT_NE(w.notices(), nullptr);
    RootNotices& n = *w.notices();
    ASSERT_TRUE(waitFor([&] { return n.maintenanceBanner()->isVisible() && n.updateBanner()->isVisible(); }));
    EXPECT_FALSE(n.announcementLayer()->isVisible());
    EXPECT_EQ(n.maintenanceBanner()->text(), u"Maintenance tonight, 22:00 UTC"_s);
    EXPECT_EQ(n.updateText()->text(), u"Velmora 1.3 is available"_s);

    QWidget* content = w.centralWidget();
    const QRect amber = n.maintenanceBanner()->geometry();
    const QRect offer = n.updateBanner()->geometry();
    EXPECT_EQ(amber.topLeft(), QPoint(0, 0));
    EXPECT_EQ(amber.width(), content->width());
    EXPECT_EQ(offer.top(), 8);
    // QRect::center rounds down and counts the last pixel as inside: an offer 300 wide centred in
    // 1000 spans 350 to 649 and has its centre at 499, not 500. Hence the tolerance of one.
    EXPECT_NEAR(offer.center().x(), content->width() / 2, 1);
    // The stacking check below needs a shared area; without an overlap it would prove nothing.
    ASSERT_TRUE(amber.intersects(offer));

    QTest::qWait(30);
    const QImage shot = content->grab().toImage();
    shot.save(outputPath(u"notices-maintenance-update.png"_s));
    // Row 4 lies above the offer, which starts at 8, so this pixel can show only the banner's
    // amber.
    EXPECT_EQ(rgb(shot.pixel(4, 4)), std::make_tuple(255, 194, 8));
    // Where both lie, the offer's own dark fill is what shows.
    const QPoint both(offer.left() + 5, amber.bottom() - 2);
    ASSERT_TRUE(offer.contains(both));
    EXPECT_EQ(rgb(shot.pixel(both)), std::make_tuple(18, 18, 18));

    // Gone from the server: gone from the window.
    cloud_->removeAlertDocument(u"maintenance"_s);
    EXPECT_TRUE(waitFor([&] { return !n.maintenanceBanner()->isVisible(); }));
}

// The active flag decides whether the banner shows, not its text. The height check keeps an empty
// label from collapsing to a sliver.
TEST_F(RootNoticesTest, EmptyMaintenanceTextStillShowsTheBanner) {
    setAlert(u"maintenance"_s, {{u"active"_s, true}, {u"message"_s, u""_s}});
    ContentView& w = openWindow();
    RootNotices& n = *w.notices();
    ASSERT_TRUE(waitFor([&] { return n.maintenanceBanner()->isVisible(); }));
    EXPECT_TRUE(n.maintenanceBanner()->text().isEmpty());
    EXPECT_GE(n.maintenanceBanner()->height(), 20);
}

TEST_F(RootNoticesTest, AnnouncementDimsAndBlocksTheLoginScreen) {
    ContentView& w = openWindow();
    ASSERT_NE(w.loginView(), nullptr);
    RootNotices& n = *w.notices();
    // Lets the login screen settle before its picture is taken, since the dimmed picture is
    // compared with it pixel by pixel. The announcement is published only afterwards, so this
    // first picture is free of it.
    QTest::qWait(100);
    QWidget* content = w.centralWidget();
    const QImage before = content->grab().toImage();

    setAlert(u"announcement"_s, {{u"active"_s, true},
                                 {u"id"_s, u"spring-2026"_s},
                                 {u"title"_s, u"New data centre"_s},
                                 {u"message"_s, u"<b>Markup</b> stays as typed & the text wraps "
                                                u"over as many lines as it needs to fit the card."_s}});
    ASSERT_TRUE(waitFor([&] { return n.announcementLayer()->isVisible(); }));
    EXPECT_EQ(n.announcementLayer()->geometry(), content->rect());
    EXPECT_EQ(n.announcementTitle()->text(), u"New data centre"_s);
    // A QLabel left to detect the format would take the leading tag for rich text and hide it.
    EXPECT_EQ(n.announcementMessage()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(n.announcementMessage()->text().startsWith(u"<b>Markup</b>"_s));
    const QRect card = n.announcementCard()->geometry();
    EXPECT_EQ(card.width(), RootNotices::kCardMaxWidth);
    EXPECT_NEAR(card.center().x(), content->width() / 2, 1);
    EXPECT_NEAR(card.center().y(), content->height() / 2, 1);

    QTest::qWait(30);
    const QImage after = content->grab().toImage();
    after.save(outputPath(u"notices-announcement-login.png"_s));
    // Outside the card the login screen shows through at 40 %.
    for (const QPoint p : {QPoint(60, 300), QPoint(900, 60), QPoint(900, 540)}) {
        ASSERT_FALSE(card.contains(p));
        const QRgb b = before.pixel(p);
        const QRgb a = after.pixel(p);
        // Same as black laid over at 60 %: a channel of 200 has to read 80, give or take 2 for
        // rounding.
        EXPECT_NEAR(qRed(a), 0.4 * qRed(b), 2) << p.x() << "," << p.y();
        EXPECT_NEAR(qGreen(a), 0.4 * qGreen(b), 2);
        EXPECT_NEAR(qBlue(a), 0.4 * qBlue(b), 2);
    }
    // Just inside the card's left edge the fill is opaque, with nothing of the login screen mixed
    // in.
    EXPECT_EQ(rgb(after.pixel(card.left() + 6, card.center().y())), std::make_tuple(18, 18, 18));

    // The login form under the layer takes no click.
    QPushButton* connectButton = w.loginView()->connectButton();
    QSignalSpy pressed(connectButton, &QPushButton::clicked);
    click(connectButton);
    EXPECT_EQ(pressed.size(), 0);
}

TEST_F(RootNoticesTest, OkInOneWindowDismissesTheAnnouncementInAll) {
    setAlert(u"announcement"_s, {{u"active"_s, true},
                                 {u"id"_s, u"spring-2026"_s},
                                 {u"title"_s, u"Hello"_s},
                                 {u"message"_s, u"World"_s}});
    ContentView& first = openWindow();
    ContentView& second = openWindow();
    ASSERT_TRUE(waitFor([&] {
        return first.notices()->announcementLayer()->isVisible() &&
               second.notices()->announcementLayer()->isVisible();
    }));

    click(second.notices()->okButton());
    // Checked without waiting: the click has to reach both windows before it returns, not at the
    // next poll.
    EXPECT_FALSE(first.notices()->announcementLayer()->isVisible());
    EXPECT_FALSE(second.notices()->announcementLayer()->isVisible());
    // The dismissal is stored under a key made from the announcement's id.
    EXPECT_TRUE(QSettings().value(Announcements::dismissalKey(u"spring-2026"_s)).toBool());

    // Later polls keep it dismissed.
    QSignalSpy polls(announcements_.get(), &Announcements::pollFinished);
    // Two polls, because the first to finish may already have been under way at the click.
    ASSERT_TRUE(waitFor([&] { return polls.size() >= 2; }));
    EXPECT_FALSE(first.notices()->announcementLayer()->isVisible());
}

TEST_F(RootNoticesTest, CloseButtonHidesTheOfferInEveryWindow) {
    cloud_->setManifest({{u"build"_s, 42}, {u"version"_s, u"1.3"_s}});
    ContentView& first = openWindow();
    ContentView& second = openWindow();
    ASSERT_TRUE(waitFor([&] {
        return first.notices()->updateBanner()->isVisible() &&
               second.notices()->updateBanner()->isVisible();
    }));

    // Its mark is the grey of level 0.6: drawn over pure blue, a pixel the
    // mark covers by c reads 153c red and 255 - 102c blue, where white at
    // 60 % would leave the blue at 255.
    {
        QAbstractButton* dismiss = first.notices()->dismissUpdateButton();
        QImage img(dismiss->size(), QImage::Format_RGB32);
        img.fill(QColor(0, 0, 255));
        // Leaving out DrawWindowBackground keeps the blue fill under the mark, which the colour
        // sum below relies on.
        dismiss->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        // Looks for the reddest pixel, the one the mark covers most; edge pixels are blended and
        // say less.
        QRgb inked = img.pixel(0, 0);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qRed(img.pixel(x, y)) > qRed(inked)) inked = img.pixel(x, y);
        // Full cover reads 153 red, so more than 76 means the mark covers at least half of this
        // pixel.
        ASSERT_GT(qRed(inked), 76);
        // For example, 102 red is two thirds cover and asks for 255 - 68 = 187 blue.
        EXPECT_NEAR(qBlue(inked), 255 - 102.0 * qRed(inked) / 153, 4);
        EXPECT_EQ(qRed(inked), qGreen(inked));
    }

    click(first.notices()->dismissUpdateButton());
    // The offer is withdrawn in the shared checker, which is why the second window loses it too.
    EXPECT_FALSE(updater_->available());
    EXPECT_FALSE(first.notices()->updateBanner()->isVisible());
    EXPECT_FALSE(second.notices()->updateBanner()->isVisible());

    // Offered again when a check publishes it again.
    QSignalSpy checks(updater_.get(), &UpdateChecker::checkFinished);
    updater_->checkManually();
    ASSERT_TRUE(checks.wait(15000));
    EXPECT_TRUE(second.notices()->updateBanner()->isVisible());
}

TEST_F(RootNoticesTest, DownloadOpensOnlySafeLinks) {
    // The page opened in place of a link that is refused.
    const QString page = cloud_->webSite() + u"/download"_s;
    const QString loopback = cloud_->webSite() + u"/files/velmora-1.3.tar.gz"_s;
    struct Case {
        const char* name;
        QString link;
        QString opened;  // what the system is asked to open
    };
    const Case cases[] = {
        {"https", u"https://downloads.example.com/velmora-1.3.tar.gz"_s,
         u"https://downloads.example.com/velmora-1.3.tar.gz"_s},
        {"http to this machine", loopback, loopback},
        {"http elsewhere", u"http://downloads.example.com/velmora.tar.gz"_s, page},
        {"local file", u"file:///etc/passwd"_s, page},
        {"custom scheme", u"velmora-test://install?now=1"_s, page},
    };
    OpenedLinks links;
    ContentView& w = openWindow();
    RootNotices& n = *w.notices();
    QSignalSpy checks(updater_.get(), &UpdateChecker::checkFinished);
    // Must be over before the loop starts, or its signal could end the first round's wait before
    // that round's manifest was read.
    ASSERT_TRUE(checks.wait(15000));  // the start's own check
    int build = 42;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round publishes a higher build, 42 to 46, along with its link.
        cloud_->setManifest({{u"build"_s, build++}, {u"version"_s, u"1.3"_s}, {u"url"_s, c.link}});
        updater_->checkManually();
        ASSERT_TRUE(checks.wait(15000));
        ASSERT_TRUE(n.updateBanner()->isVisible());
        // Emptied so that the comparison below sees this click alone; a second opening would fail
        // it as much as a wrong address.
        links.opened.clear();
        click(n.downloadButton());
        EXPECT_EQ(links.opened, QList<QUrl>{QUrl(c.opened)});
        EXPECT_TRUE(n.updateBanner()->isVisible());  // the offer stays
    }
}

// Tests the rule by itself, without a window: https needs a host, plain http passes only for this
// machine's loopback names, and other schemes, relative paths and malformed hosts give no link.
// Upper case in the scheme makes no difference.
TEST(RootNoticesLinks, OnlySecureOrLocalLinksAreOpened) {
    struct Case {
        const char* link;
        bool opens;
    };
    const Case cases[] = {
        {"https://downloads.example.com/v.tar.gz", true},
        {"HTTPS://Downloads.Example.com/v.tar.gz", true},
        {"http://127.0.0.1:8789/download", true},
        {"http://localhost/download", true},
        {"http://[::1]:8789/download", true},
        {"http://downloads.example.com/v.tar.gz", false},
        {"file:///etc/passwd", false},
        {"velmora-test://install", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"/download", false},
        {"", false},
        {"https://exa mple.com/x", false},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> url = RootNotices::downloadLink(QString::fromUtf8(c.link));
        EXPECT_EQ(url.has_value(), c.opens) << c.link;
    }
}

// The main view is created after the notices and could come to lie over them. The same RootNotices
// object is used before and after signing in.
TEST_F(RootNoticesTest, NoticesStayOverTheChartAfterSignIn) {
    setAlert(u"maintenance"_s, {{u"active"_s, true}, {u"message"_s, u"Read-only until 23:00"_s}});
    ContentView& w = openWindow();
    RootNotices& n = *w.notices();
    ASSERT_TRUE(waitFor([&] { return n.maintenanceBanner()->isVisible(); }));

    w.model().signIn(test::kTrader.email, test::kTrader.password, false);
    ASSERT_TRUE(waitFor([&] { return w.mainView() != nullptr; }));
    QCoreApplication::processEvents();
    QWidget* content = w.centralWidget();
    EXPECT_EQ(n.maintenanceBanner()->width(), content->width());
    // childAt returns the topmost child at that point, so this proves the stacking, which
    // isVisible alone would not.
    EXPECT_EQ(content->childAt(QPoint(content->width() / 2, 3)), n.maintenanceBanner());
    EXPECT_TRUE(n.maintenanceBanner()->isVisible());
}

}  // namespace
}  // namespace velmora

#include "RootNoticesTest.moc"
