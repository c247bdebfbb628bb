/*
 * Exercises a floating panel in a real shown window: where it appears, how mouse drags move and
 * resize it, what it stores, how it fits its content and what it paints. The fixture builds a
 * window, opens a panel over it and sends mouse events through the window, so that hit testing
 * takes part. Geometry checks compare the shown frame with the stored record, because the panel
 * keeps raw drag values and clamps only what it shows. The painting tests grab the window into an
 * image and read single pixels. In the fixture, container() has to run before open(), and a test
 * that opens a second panel closes the first one before that.
 */
#include "shell/FloatingPanel.h"

#include <QAbstractButton>
#include <QDir>
#include <QGraphicsDropShadowEffect>
#include <QPaintEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <limits>
#include <memory>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;

// What lies under the panels: it counts the presses that reach it.
class Backdrop : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    // The base handler is not called, so the event stays accepted and ends here instead of going
    // on to the window behind.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class FloatingPanelTest : public ::testing::Test {
protected:
    // A fresh temporary directory gives each test an empty settings file, so no test sees a frame
    // stored by another. The assertion stops the test before settings are opened on an invalid
    // path.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        defaults_ = std::make_unique<QSettings>(dir_.filePath(u"defaults.ini"_s),
                                                QSettings::IniFormat);
    }

    // A window whose whole area is the container.
    QWidget& container(QSize size = {1200, 800}) {
        // Replacing the window destroys the old one with its children, so a panel or backdrop
        // reference taken from an earlier call is dangling after this.
        window_ = std::make_unique<QWidget>();
        QPalette p = window_->palette();
        p.setColor(QPalette::Window, QColor(40, 60, 110));
        window_->setPalette(p);
        window_->setAutoFillBackground(true);
        window_->setFixedSize(size);
        // The window owns the backdrop; the fixture keeps a plain pointer that is good only as
        // long as that window lives.
        backdrop_ = new Backdrop(window_.get());
        backdrop_->setGeometry(0, 0, size.width(), size.height());
        window_->show();
        // Mouse events and grabs need an exposed window. Its size is fixed, so the window manager
        // cannot change the numbers the tests compute.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *window_;
    }

    // Body opacity is 1.0 so that pixel tests can expect exact greys. The id selects the settings
    // record that stored() and store() use, so a test with another id must not rely on those two.
    static FloatingPanel::Options settingsLike(bool autoFit = false) {
        FloatingPanel::Options o;
        o.bgOpacity = 1.0;
        o.id = u"config"_s;
        o.title = u"Settings"_s;
        o.defaultSize = {360, 560};
        o.minSize = {320, 380};
        o.autoFit = autoFit;
        return o;
    }

    FloatingPanel& open(FloatingPanel::Options options = settingsLike(), QWidget* content = nullptr) {
        // A panel always gets a content widget here; a bare one has no height to report, so
        // auto-fit tests pass their own.
        if (content == nullptr) content = new QWidget;
        panel_ = new FloatingPanel(std::move(options), content, window_.get(), *defaults_);
        // Runs the pending layout and show events, so that the geometry is settled when the caller
        // reads it.
        QCoreApplication::processEvents();
        return *panel_;
    }

    void close() {
        // Goes through the guarded pointer, which turns null once the panel is gone: a second
        // close() deletes null and does nothing.
        delete panel_.data();
        QCoreApplication::processEvents();
    }

    // A real drag: press on `handle` at `at`, move in steps by `delta`
    // (window points), release.
    void drag(QWidget* handle, QPoint at, QPoint delta, int steps = 6) {
        QWindow* win = window_->windowHandle();
        // Taken once, before the press. The handle moves along with the panel during a drag, so
        // mapping it again later would add the movement twice.
        const QPoint start = handle->mapTo(window_.get(), at);
        QTest::mousePress(win, Qt::LeftButton, {}, start);
        // The last step is exactly `delta`. With {30, 10} and 6 steps the first move is about (5,
        // 2), still short of a drag, and the sixth is (30, 10).
        for (int i = 1; i <= steps; ++i) QTest::mouseMove(win, start + delta * i / steps);
        QTest::mouseRelease(win, Qt::LeftButton, {}, start + delta);
        QCoreApplication::processEvents();
    }
    void dragTitle(QPoint delta) { drag(panel_->titleBar(), QPoint(60, 17), delta); }
    void dragGrip(QPoint delta) { drag(panel_->resizeGrip(), QPoint(11, 11), delta); }

    // A missing record, or one that is not a map, reads as an empty map, so isEmpty() stands for
    // "nothing was stored".
    QVariantMap stored() const { return defaults_->value(u"vlm.panel.config"_s).toMap(); }
    void store(const QVariant& record) { defaults_->setValue(u"vlm.panel.config"_s, record); }

    QTemporaryDir dir_;
    // Declared before the window, so it is destroyed after it: the panel was given a reference to
    // these settings and goes away with the window.
    std::unique_ptr<QSettings> defaults_;
    std::unique_ptr<QWidget> window_;
    Backdrop* backdrop_ = nullptr;
    QPointer<FloatingPanel> panel_;
};

TEST_F(FloatingPanelTest, FirstOpeningIsCentredBelowTheTop) {
    container();
    // Centred across: (1200 - 360) / 2 = 420. The top is 52, and 52 + 560 = 612 leaves room below,
    // so the default height is not cut.
    EXPECT_EQ(open().geometry(), QRect(420, 52, 360, 560));
    EXPECT_TRUE(stored().isEmpty());  // opening writes nothing
}

TEST_F(FloatingPanelTest, NarrowContainerShowsTheMinimumWidthAtTheMargin) {
    container({300, 800});
    // The room between the margins is 300 - 16 = 284, less than the minimum of 320. The minimum
    // wins, and the panel sticks out on the right rather than on the left.
    EXPECT_EQ(open().geometry(), QRect(8, 52, 320, 560));
}

TEST_F(FloatingPanelTest, TitleBarDragMovesFromWhereThePanelIsShown) {
    container();
    FloatingPanel& p = open();
    // The whole delta counts, including the first points spent on reaching the drag start: 420 +
    // 30 = 450 and 52 + 10 = 62.
    dragTitle({30, 10});
    EXPECT_EQ(p.geometry().topLeft(), QPoint(450, 62));
    const QVariantMap expected{{u"x"_s, 450.0}, {u"y"_s, 62.0}, {u"w"_s, 360.0}, {u"h"_s, 560.0}};
    EXPECT_EQ(stored(), expected);
    EXPECT_FALSE(p.viewState().dragOrigin);
}

TEST_F(FloatingPanelTest, ShortPressesAreNoDrag) {
    container();
    FloatingPanel& p = open();
    // The straight distance is about 7.8. The sum of both axes is 11, so a start measured that way
    // would wrongly begin a drag here.
    dragTitle({6, 5});  // under the 10-point start
    EXPECT_EQ(p.geometry().topLeft(), QPoint(420, 52));
    EXPECT_FALSE(p.viewState().pos);
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(FloatingPanelTest, PositionPastTheEdgeIsKeptButShownInside) {
    container();
    FloatingPanel& p = open();
    // 420 - 620 = -200 is what gets stored, while the shown x stops at the margin of 8.
    dragTitle({-620, 0});
    EXPECT_EQ(p.geometry().x(), 8);
    EXPECT_EQ(stored().value(u"x"_s).toDouble(), -200.0);

    // Dragging back: nothing moves until the kept position passes 8.
    QWindow* win = window_->windowHandle();
    const QPoint start = p.titleBar()->mapTo(window_.get(), QPoint(60, 17));
    QTest::mousePress(win, Qt::LeftButton, {}, start);
    // From the kept -200 these reach -180, -100 and 7, all still left of the margin. The later 230
    // reaches 30 and shows.
    for (int dx : {20, 100, 207}) {
        QTest::mouseMove(win, start + QPoint(dx, 0));
        QCoreApplication::processEvents();
        EXPECT_EQ(p.geometry().x(), 8) << dx;
    }
    QTest::mouseMove(win, start + QPoint(230, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(p.geometry().x(), 30);
    QTest::mouseRelease(win, Qt::LeftButton, {}, start + QPoint(230, 0));
    EXPECT_EQ(stored().value(u"x"_s).toDouble(), 30.0);
}

TEST_F(FloatingPanelTest, NegativeWidthShowsTheMinimumAndIsStoredAsDragged) {
    container();
    FloatingPanel& p = open();
    // 360 - 500 = -140 is stored as it is; only the shown width is raised to the minimum of 320.
    dragGrip({-500, 0});
    EXPECT_EQ(p.geometry().size(), QSize(320, 560));
    EXPECT_EQ(stored().value(u"w"_s).toDouble(), -140.0);
    EXPECT_EQ(stored().value(u"h"_s).toDouble(), 560.0);
    EXPECT_FALSE(stored().contains(u"x"_s));  // never moved: no position
    EXPECT_FALSE(p.viewState().resizeOrigin);

    // The grip drag grows from the size it started from.
    dragGrip({560, 40});
    EXPECT_EQ(p.geometry().size(), QSize(420, 600));
}

// Content of a given natural height that reports it to its panel.
QWidget* measuredContent(int height) {
    // Has no parent yet; the panel it is passed to takes it in. Without margins the natural height
    // is exactly that of the block.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* block = new QWidget(content);
    block->setFixedHeight(height);
    column->addWidget(block);
    floatingPanelMeasured(content);
    return content;
}

TEST_F(FloatingPanelTest, AutoFitFollowsTheContentHeight) {
    container();
    FloatingPanel& p = open(settingsLike(true), measuredContent(500));
    // The measure arrives through the event loop, so the test waits for it before it reads any
    // geometry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.viewState().measuredContentH == 500; }));
    // The frame is the content's 500 plus 34 for the title bar.
    EXPECT_EQ(p.geometry().size(), QSize(360, 534));
    EXPECT_EQ(p.content()->height(), 500);

    // A grip drag changes the shown width only; the stored height follows the drag.
    dragGrip({40, 100});
    EXPECT_EQ(p.geometry().size(), QSize(400, 534));
    EXPECT_EQ(stored().value(u"h"_s).toDouble(), 660.0);
    EXPECT_EQ(stored().value(u"w"_s).toDouble(), 400.0);
}

TEST_F(FloatingPanelTest, AutoFitIsBoundByTheContainerAndTheMinimum) {
    struct Case {
        int content;
        QRect expected;
    };
    // Content taller than the room below the panel's top is scrolled, not
    // made room for by raising the top.
    for (const Case c : {Case{900, QRect(420, 52, 360, 740)}, Case{200, QRect(420, 52, 360, 380)}}) {
        container();
        FloatingPanel& p = open(settingsLike(true), measuredContent(c.content));
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.viewState().measuredContentH == c.content; }));
        EXPECT_EQ(p.geometry(), c.expected) << c.content;
        close();
    }
}

TEST_F(FloatingPanelTest, AutoFitGrowsDownwardAndNeverMovesItsTop) {
    struct Case {
        const char* name;
        std::optional<QPointF> pos;  // as stored by an earlier drag
        int top;                     // where the panel shows, whatever its content
    };
    // The top depends on the stored position and the minimum height, not on the content: y 600 is
    // raised to 412, where 380 points still fit above the margin, and y -40 is lowered to 8.
    const Case cases[] = {
        {"default place", std::nullopt, 52},
        {"dragged low", QPointF(300, 600), 800 - 380 - 8},  // room for the minimum height
        {"dragged high", QPointF(300, -40), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        container();
        if (c.pos) store(QVariantMap{{u"w"_s, 360.0}, {u"h"_s, 560.0}, {u"x"_s, c.pos->x()}, {u"y"_s, c.pos->y()}});
        auto* content = new QWidget;
        FloatingPanel& p = open(settingsLike(true), content);
        p.show();
        QCoreApplication::processEvents();
        // Rows arrive one after another, well past the window's bottom.
        for (int h = 100; h <= 1400; h += 50) {
            // No events run between the report and the reads below, so the panel has to take its
            // new height within this call.
            FloatingPanelContentHeight::report(content, h);
            const QRect g = p.geometry();
            EXPECT_EQ(g.top(), c.top) << h;
            // With the top at 52: a report of 100 gives 134 and shows 380, 700 gives 734, and 750
            // gives 784, cut to 740. With the top at 412 the room is just 380, so the height stays
            // put.
            EXPECT_EQ(g.height(), std::max(380, std::min(h + 34, 800 - 8 - c.top))) << h;
            // QRect::bottom() is the last row inside, top + height - 1, hence the added one.
            EXPECT_LE(g.bottom() + 1, 800 - 8) << h;
        }
        close();
        // Drops the record so that a following case without a position starts from the defaults.
        defaults_->remove(u"vlm.panel.config"_s);
    }
}

TEST_F(FloatingPanelTest, AutoFitWithoutAMeasureUsesTheStoredOrDefaultHeight) {
    container();
    // Plain content has reported nothing, so auto-fit falls back to the default of 560, and below
    // to the stored 450.
    EXPECT_EQ(open(settingsLike(true)).geometry().height(), 560);
    close();
    store(QVariantMap{{u"w"_s, 360.0}, {u"h"_s, 450.0}});
    EXPECT_EQ(open(settingsLike(true)).geometry().height(), 450);
    close();

    // Without autoFit a report changes nothing.
    FloatingPanel& p = open(settingsLike(false), measuredContent(500));
    // There is no change to wait for, so this just gives a late report time to arrive before the
    // checks.
    QTest::qWait(20);
    EXPECT_EQ(p.viewState().measuredContentH, 0);
    EXPECT_EQ(p.geometry().height(), 450);
}

TEST_F(FloatingPanelTest, TheLargestReportWinsAndAGoneReporterTakesItsReport) {
    container();
    auto* content = new QWidget;
    FloatingPanel& p = open(settingsLike(true), content);
    // A descendant of the content reports to the same panel, and its height is kept apart from the
    // content's own.
    auto* other = new QWidget(content);
    FloatingPanelContentHeight::report(content, 300);
    FloatingPanelContentHeight::report(other, 420);
    EXPECT_EQ(p.viewState().measuredContentH, 420);
    // Replaces the content's own 300 without touching the other's 420, so the largest stays 420.
    FloatingPanelContentHeight::report(content, 350);
    EXPECT_EQ(p.viewState().measuredContentH, 420);
    // Deleting the reporter withdraws its 420 at once, without an event loop turn. The 350 left
    // gives 350 + 34 = 384, just above the minimum.
    delete other;
    EXPECT_EQ(p.viewState().measuredContentH, 350);
    EXPECT_EQ(p.geometry().height(), 384);
}

TEST_F(FloatingPanelTest, StoredRecordsRestore) {
    struct Case {
        const char* name;
        QVariant record;
        QRect expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Size and position are each taken as a pair or not at all: a bad width also drops a good
    // height of 500 and gives 360 x 560. The record from a larger container keeps its size and
    // moves to x = 1200 - 600 - 8 = 592 and y = 800 - 700 - 8 = 92. A size of 5000 is cut to the
    // container less both margins, 1184 x 784.
    const Case cases[] = {
        {"size only: centred", QVariantMap{{u"w"_s, 400.0}, {u"h"_s, 500.0}},
         QRect(400, 52, 400, 500)},
        {"whole frame", QVariantMap{{u"x"_s, 100.0}, {u"y"_s, 90.0}, {u"w"_s, 400}, {u"h"_s, 500}},
         QRect(100, 90, 400, 500)},
        {"from a larger container: kept inside",
         QVariantMap{{u"x"_s, 1500.0}, {u"y"_s, 900.0}, {u"w"_s, 600.0}, {u"h"_s, 700.0}},
         QRect(592, 92, 600, 700)},
        {"larger than the container", QVariantMap{{u"w"_s, 5000.0}, {u"h"_s, 5000.0}},
         QRect(8, 8, 1184, 784)},
        {"huge number: default", QVariantMap{{u"w"_s, 1e300}, {u"h"_s, 500.0}},
         QRect(420, 52, 360, 560)},
        {"beyond a million: default", QVariantMap{{u"w"_s, 1.5e6}, {u"h"_s, 500.0}},
         QRect(420, 52, 360, 560)},
        {"not a number: default", QVariantMap{{u"w"_s, nan}, {u"h"_s, 500.0}},
         QRect(420, 52, 360, 560)},
        {"position as text: size only",
         QVariantMap{{u"x"_s, u"100"_s}, {u"y"_s, 90.0}, {u"w"_s, 400.0}, {u"h"_s, 500.0}},
         QRect(400, 52, 400, 500)},
        {"one of a pair", QVariantMap{{u"x"_s, 100.0}, {u"w"_s, 400.0}}, QRect(420, 52, 360, 560)},
        {"a text", QVariant(u"x=1,y=2"_s), QRect(420, 52, 360, 560)},
        {"a list", QVariant(QVariantList{1, 2, 3, 4}), QRect(420, 52, 360, 560)},
    };
    container();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.record);
        EXPECT_EQ(open().geometry(), c.expected);
        close();
    }
}

TEST_F(FloatingPanelTest, ReopeningShowsTheLastDragsFrame) {
    container();
    open();
    dragTitle({-100, 40});
    // The title drag before this fixed the position, so x stays 320 while the width grows to 420.
    // A panel that was never moved would be centred again at 390.
    dragGrip({60, -80});
    const QRect last = panel_->geometry();
    EXPECT_EQ(last, QRect(320, 92, 420, 480));
    close();
    EXPECT_EQ(open().geometry(), last);

    // Another panel id keeps its own frame.
    close();
    FloatingPanel::Options other = settingsLike();
    // The id names the record, so the frame stored for `config` is not found under this one and
    // the defaults apply.
    other.id = u"templates"_s;
    EXPECT_EQ(open(other).geometry(), QRect(420, 52, 360, 560));
}

TEST_F(FloatingPanelTest, FollowsTheContainerSize) {
    QWidget& c = container({1200, 800});
    c.setFixedSize(700, 500);
    FloatingPanel& p = open();
    // The height is cut to 500 - 16 = 484, which leaves 8 as the one possible top; x is (700 -
    // 360) / 2 = 170. The cut is for showing only: the larger container below brings back 52 and
    // 560.
    EXPECT_EQ(p.geometry(), QRect(170, 8, 360, 484));  // no room for the 52-point top
    c.setFixedSize(1200, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(p.geometry(), QRect(420, 52, 360, 560));
}

TEST_F(FloatingPanelTest, OnlyThePanelTakesTheMouseAndCloseAsksTheHost) {
    container();
    int closes = 0;
    FloatingPanel::Options o = settingsLike();
    o.onClose = [&] { ++closes; };
    FloatingPanel& p = open(o);
    QWindow* win = window_->windowHandle();

    // The panel covers x 420 to 779 and y 52 to 611, so this point reaches the backdrop and the
    // next one must not.
    QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(100, 100));  // beside the panel
    EXPECT_EQ(backdrop_->presses, 1);
    QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(600, 300));  // on its content
    EXPECT_EQ(backdrop_->presses, 1);

    const QPoint closeAt = p.closeButton()->mapTo(window_.get(), QPoint(10, 10));
    QTest::mouseClick(win, Qt::LeftButton, {}, closeAt);
    EXPECT_EQ(closes, 1);
    // The click only calls onClose. The panel neither hides nor deletes itself, so a host that
    // ignores the call keeps it open.
    EXPECT_TRUE(p.isVisible());  // the host decides
}

TEST_F(FloatingPanelTest, LayoutMathsNeverYieldsNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    FloatingPanel::Options o = settingsLike();
    struct Case {
        const char* name;
        std::optional<QPointF> pos;
        std::optional<QSizeF> size;
        QSizeF container;
    };
    const Case cases[] = {
        {"nan position", QPointF(nan, nan), std::nullopt, {1200, 800}},
        {"infinite position", QPointF(inf, -inf), std::nullopt, {1200, 800}},
        {"nan size", std::nullopt, QSizeF(nan, nan), {1200, 800}},
        {"infinite size", std::nullopt, QSizeF(inf, inf), {1200, 800}},
        {"empty container", std::nullopt, std::nullopt, {0, 0}},
        {"nan container", std::nullopt, std::nullopt, {nan, nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloatingPanel::ViewState s;
        s.pos = c.pos;
        s.size = c.size;
        // These are static functions of options, state and container size, so no window is opened.
        // The result of clampedSize goes into clampedPos, just as a bad size would spread into the
        // position.
        const QSizeF size = FloatingPanel::clampedSize(o, s, c.container);
        const QPointF pos = FloatingPanel::clampedPos(s, size, c.container);
        EXPECT_TRUE(std::isfinite(size.width()) && std::isfinite(size.height()));
        EXPECT_TRUE(std::isfinite(pos.x()) && std::isfinite(pos.y()));
        const QRect r = FloatingPanel::shownFrame(o, s, c.container);
        // The minimum width holds even for an empty or NaN container. The limits below keep the
        // conversion to whole numbers in range.
        EXPECT_GE(r.width(), 320);
        EXPECT_LE(std::abs(r.x()), 1'000'000);
        EXPECT_LE(r.width(), 1'000'000);
    }
    FloatingPanel::ViewState s;
    s.pos = QPointF(nan, 40);
    // The axes are checked apart: the NaN x falls back to the margin of 8 while the good y of 40
    // stays.
    EXPECT_EQ(FloatingPanel::clampedPos(s, {360, 560}, {1200, 800}), QPointF(8, 40));
}

TEST_F(FloatingPanelTest, LooksLikeAPanel) {
    container();
    auto* content = new QWidget;
    FloatingPanel& p = open(settingsLike(), content);
    QTest::qWait(50);
    // Pixels are read at widget coordinates below, which fits only while one point is one pixel in
    // the grabbed image.
    const QImage shot = window_->grab().toImage();
    const QString out = QStringLiteral(VELMORA_TEST_OUTPUT_DIR);
    QDir().mkpath(out);
    shot.save(out + u"/floating-panel.png"_s);

    const QRect g = p.geometry();
    const auto grey = [](QRgb c) { return std::make_tuple(qRed(c), qGreen(c), qBlue(c)); };
    // Title bar (0.082), body (0.055), border (white 0.18 over the body).
    EXPECT_EQ(grey(shot.pixel(g.x() + 200, g.y() + 3)), std::make_tuple(21, 21, 21));
    // 0.055 * 255 is about 14. The exact match relies on the opaque body, since a see-through one
    // would mix in the blue below.
    EXPECT_EQ(grey(shot.pixel(g.x() + 200, g.y() + 200)), std::make_tuple(14, 14, 14));
    const QRgb edge = shot.pixel(g.x(), g.y() + 200);
    EXPECT_GT(qRed(edge), 40);
    // Equal red and blue show that nothing of the bluish backdrop comes through the border.
    EXPECT_EQ(qRed(edge), qBlue(edge));
    // The shadow darkens the backdrop below the panel, not far beside it.
    const QRgb below = shot.pixel(g.center().x(), g.bottom() + 10);
    const QRgb away = shot.pixel(40, 700);
    // Blue is the backdrop's strongest channel at 110, so darkening shows there most clearly.
    EXPECT_LT(qBlue(below), qBlue(away) - 20);
    EXPECT_EQ(grey(away), std::make_tuple(40, 60, 110));
    // The close button's circle is lighter than the bar.
    const QPoint closeCentre = p.closeButton()->mapTo(window_.get(), QPoint(3, 10));
    EXPECT_GT(qRed(shot.pixel(closeCentre)), 21);
}

// Records, for every widget of a window, where it was repainted, in the
// window's coordinates.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget& window) : window_(window) {
        // Only widgets that exist now are watched, so the log has to be made after the panel and
        // its content.
        window.installEventFilter(this);
        for (QWidget* w : window.findChildren<QWidget*>()) w->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // The cast holds because the filter is installed on widgets alone.
            auto* w = static_cast<QWidget*>(watched);
            const QRegion r = static_cast<QPaintEvent*>(event)->region();
            // Paint regions come in the widget's own coordinates; shifting them to the window's
            // lets the regions of different widgets be joined.
            painted += r.translated(w->mapTo(&window_, QPoint(0, 0)));
            ++paints[w];
        }
        // Lets the event go on, so the widgets paint as they would without the log.
        return false;
    }
    QRegion painted;
    std::map<QWidget*, int> paints;

private:
    QWidget& window_;
};

TEST_F(FloatingPanelTest, AChangeInsideThePanelRepaintsOnlyThatPlace) {
    container();
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* changing = new QWidget;
    auto* still = new QWidget;
    changing->setFixedHeight(30);
    layout->addWidget(changing);
    layout->addWidget(still);
    FloatingPanel::Options o = settingsLike();
    // Behind a see-through body the widgets below must be painted again too, so this is where a
    // repaint could spread.
    o.bgOpacity = 0.72;  // see-through, as the simulator panel is
    open(o, content);
    // Lets the first full paint finish before logging starts; otherwise it would count as part of
    // the change.
    QTest::qWait(50);
    PaintLog log(*window_);
    changing->update();
    QTest::qWait(50);
    const QRect place(changing->mapTo(window_.get(), QPoint(0, 0)), changing->size());
    EXPECT_GE(log.paints[changing], 1);
    // Looking up a widget that never painted adds a zero, so a missing entry passes this check.
    EXPECT_EQ(log.paints[still], 0);
    EXPECT_FALSE(log.painted.isEmpty());
    // The bounding box covers what the panel, the backdrop and the window repainted as well, so a
    // repaint by any of them outside the changed place fails.
    EXPECT_TRUE(QRegion(place).contains(log.painted.boundingRect()))
        << "painted " << log.painted.boundingRect().x() << "," << log.painted.boundingRect().y() << " "
        << log.painted.boundingRect().width() << "x" << log.painted.boundingRect().height();
}

TEST_F(FloatingPanelTest, ThePaintedShadowLooksAsTheEffectDid) {
    // The same see-through panel over a striped backdrop twice: once with its
    // painted shadow, once with Qt's drop-shadow effect of the same colour,
    // blur and offset in its place.
    const auto shoot = [this](bool effect) {
        container({700, 600});
        backdrop_->setAutoFillBackground(false);
        auto* stripes = new QWidget(backdrop_);
        stripes->setGeometry(0, 0, 700, 600);
        QPalette pal = stripes->palette();
        pal.setColor(QPalette::Window, QColor(190, 170, 120));
        stripes->setPalette(pal);
        stripes->setAutoFillBackground(true);
        // A child added to a window already on screen stays hidden until it is shown.
        stripes->show();
        FloatingPanel::Options o = settingsLike();
        o.bgOpacity = 0.72;
        o.defaultSize = {360, 420};
        FloatingPanel& panel = open(o);
        if (effect) {
            // The painted shadow is a widget beside the panel, not inside it. Hiding it keeps the
            // reference from showing two shadows on top of each other.
            for (QWidget* w : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (w != &panel && w != backdrop_) w->hide();
            auto* shadow = new QGraphicsDropShadowEffect(&panel);
            shadow->setColor(FloatingPanel::shadowColor());
            shadow->setBlurRadius(FloatingPanel::kShadowBlur);
            shadow->setOffset(0, FloatingPanel::kShadowOffsetY);
            panel.setGraphicsEffect(shadow);
        }
        QTest::qWait(50);
        // Both shots get the same pixel format, so their channels can be compared directly.
        QImage shot = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Copied before close(), which deletes the panel that `panel` refers to.
        const QRect frame = panel.geometry();
        close();
        return std::make_pair(shot, frame);
    };
    const auto [painted, frame] = shoot(false);
    const auto [reference, refFrame] = shoot(true);
    // Different frames would make the pixel comparison meaningless, so the test stops here.
    ASSERT_EQ(frame, refFrame);
    const QString out = QStringLiteral(VELMORA_TEST_OUTPUT_DIR);
    QDir().mkpath(out);
    painted.save(out + u"/floating-panel-shadow.png"_s);
    reference.save(out + u"/floating-panel-shadow-effect.png"_s);

    // The shadow is there: darker below the panel than far away.
    const QRgb below = painted.pixel(frame.center().x(), frame.bottom() + 12);
    const QRgb away = painted.pixel(20, 580);
    EXPECT_LT(qRed(below), qRed(away) - 10);
    // And it matches the effect's, pixel for pixel, within a few levels, all
    // around the panel and through its see-through body.
    int worst = 0;
    QPoint at;
    // The panel is at (170, 52) with 360 x 420, so this spans x 130 to 569 and y 12 to 519, inside
    // the 700 x 600 image. The extra 8 below leave room for the shadow's downward offset.
    const QRect around = frame.adjusted(-40, -40, 40, 48);
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x) {
            const QRgb a = painted.pixel(x, y), b = reference.pixel(x, y);
            // Takes the largest difference of the three channels, so the limit below binds each of
            // them.
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            if (d > worst) {
                worst = d;
                at = QPoint(x, y);
            }
        }
    EXPECT_LE(worst, 6) << "at " << at.x() << "," << at.y();
}

// The frame's greys are levels, opaque: white 0.18 is (46, 46, 46) whatever
// lies below, not white seen at 18 % (which would read 57 over this body).
TEST_F(FloatingPanelTest, FrameGreysAreLevelsNotTranslucentWhite) {
    container();
    FloatingPanel& p = open(settingsLike(), new QWidget);
    QTest::qWait(50);
    const QImage shot = window_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect g = p.geometry();
    // Rounds to the nearest level: 0.18 gives 46, 0.12 gives 31 and 0.5 gives 128.
    const auto level = [](double g) { return int(std::lround(g * 255)); };
    const auto expectGrey = [&](QPoint at, int want, const char* what, int tol = 2) {
        const QRgb c = shot.pixel(at);
        EXPECT_NEAR(qRed(c), want, tol) << what;
        EXPECT_NEAR(qGreen(c), want, tol) << what;
        EXPECT_NEAR(qBlue(c), want, tol) << what;
    };
    // Border, one point wide on the panel's left edge.
    expectGrey({g.x(), g.y() + 200}, level(0.18), "border");
    // Close button: its circle (white 0.12 would read 49 over the bar) and
    // the middle of its mark (white 0.5 would read 143 over the circle).
    QWidget* close = p.closeButton();
    // Accepts 29 to 33, well away from the 49 that translucent white would give.
    expectGrey(close->mapTo(window_.get(), QPoint(3, 10)), level(0.12), "close circle");
    // The wider tolerance accepts 122 to 134, which still rules out 143.
    expectGrey(close->mapTo(window_.get(), QPoint(10, 10)), level(0.5), "close mark", 6);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
