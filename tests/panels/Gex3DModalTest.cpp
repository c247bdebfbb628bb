// The 3D view's modal over a stand-in pane, in a real window, with a real
// pane model fed its levels by hand.

#include "panels/Gex3DModal.h"

#include "PointerMove.h"

#include "feed/JsonRef.h"
#include "model/PaneTestSupport.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

// One expiration, three strikes a percent apart around the spot.
QByteArray surfacePayload(double spot, double lowCall, double midPut, double highCall) {
    const double step = spot / 100;
    return QByteArray("{\"spot\":") + QByteArray::number(spot, 'g', 10) +
           ",\"expirations\":[\"2026-12-18\"],\"gexByStrike\":["
           "{\"strike\":" +
           QByteArray::number(spot - step, 'g', 10) +
           ",\"callGex\":" + QByteArray::number(lowCall, 'g', 10) + "}," +
           "{\"strike\":" + QByteArray::number(spot, 'g', 10) +
           ",\"putGex\":" + QByteArray::number(midPut, 'g', 10) + "}," +
           "{\"strike\":" + QByteArray::number(spot + step, 'g', 10) +
           ",\"callGex\":" + QByteArray::number(highCall, 'g', 10) + "}]}";
}

bool near(QRgb px, int r, int g, int b, int tolerance = 3) {
    return std::abs(qRed(px) - r) <= tolerance && std::abs(qGreen(px) - g) <= tolerance &&
           std::abs(qBlue(px) - b) <= tolerance;
}

std::string describe(QRgb px) {
    return std::to_string(qRed(px)) + "," + std::to_string(qGreen(px)) + "," +
           std::to_string(qBlue(px));
}

class ModalTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        AppModel::Environment env = paneEnv();
        env.monotonicSec = [this] { return mono_; };
        model_ = &addModel(std::nullopt, std::move(env));
        // A stock the stand-ins do not serve: its levels are only what the
        // test sends.
        model_->openChart(QStringLiteral("stocks:ZZZZ"), QStringLiteral("derived:TEST"));

        host_ = std::make_unique<QWidget>();
        host_->setAutoFillBackground(true);
        QPalette palette = host_->palette();
        palette.setColor(QPalette::Window, QColor(10, 10, 10));
        host_->setPalette(palette);
        host_->resize(1000, 700);
        host_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get(), 10'000));
    }

    void TearDown() override {
        modal_.reset();
        host_.reset();
        PaneTest::TearDown();
    }

    // The host's side: its flag, and the modal while the flag is on.
    void open() {
        open_ = true;
        Gex3DModal::Options o;
        o.scene.clock = [this] { return sceneClock_; };
        modal_ = std::make_unique<Gex3DModal>(
            *model_, [this](bool v) { open_ = v; }, o, host_.get());
        modal_->setGeometry(host_->rect());
        modal_->show();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return modal_->sceneView()->framesDrawn() > 0; }, 20'000));
    }

    void close() { modal_.reset(); }

    void levels(const QByteArray& payload) {
        const JsonRef ref =
            JsonRef::parse(std::string_view(payload.constData(), std::size_t(payload.size())));
        ASSERT_TRUE(ref);
        model_->onChannelMessage(model_->levelsChannel(), ref, QStringLiteral("event"));
    }

    // The host with the modal over it, as the window shows them.
    QImage grab() {
        QCoreApplication::processEvents();
        return host_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    void save(const QImage& img, const char* name) {
        const QString dir = QStringLiteral(VELMORA_TEST_OUTPUT_DIR);
        QDir().mkpath(dir);
        img.save(dir + QLatin1Char('/') + QString::fromLatin1(name));
    }

    double mono_ = 1000;
    double sceneClock_ = 50;
    AppModel* model_ = nullptr;
    std::unique_ptr<QWidget> host_;
    std::unique_ptr<Gex3DModal> modal_;
    bool open_ = false;
};

TEST_F(ModalTest, ChipShowsTheLevelsSourceWithoutItsPrefix) {
    struct Case {
        const char* channel;
        const char* chip;
    };
    for (const Case& k :
         {Case{"derived:QQQ", "QQQ"}, Case{"QQQ", "QQQ"}, Case{"derived:SPXderived:X", "SPXX"},
          Case{"", ""}, Case{"stocks:derived:A", "stocks:A"}}) {
        EXPECT_EQ(Gex3DModal::chipText(QString::fromLatin1(k.channel)), QString::fromLatin1(k.chip))
            << k.channel;
    }
    open();
    EXPECT_EQ(modal_->chip(), QStringLiteral("TEST"));
    // Its plate is the grey of level 0.1 (26), not white at 10 % over the
    // header (34, 35, 38).
    const QRect chip = modal_->chipRect();
    const QRgb plate = grab().pixel(chip.left() + 3, chip.center().y());
    EXPECT_TRUE(near(plate, 26, 26, 26, 2)) << describe(plate);
    model_->openChart(QStringLiteral("stocks:YYYY"), QStringLiteral("derived:OTHER"));
    EXPECT_EQ(modal_->chip(), QStringLiteral("OTHER"));
}

TEST_F(ModalTest, LoadsUntilTheSurfaceComesAndAgainForANewChart) {
    open();
    EXPECT_TRUE(model_->gex3DActive());
    EXPECT_TRUE(modal_->loading());
    EXPECT_TRUE(modal_->sceneView()->content().empty());
    const QImage loading = grab();
    save(loading, "gex3d-modal-loading.png");
    // Some text sits in the middle of the scene area.
    const QPoint centre = modal_->sceneRect().center();
    bool text = false;
    for (int dx = -60; dx <= 60 && !text; ++dx)
        text = qGreen(loading.pixel(centre + QPoint(dx, 0))) > 60;
    EXPECT_TRUE(text);

    levels(surfacePayload(500, 3e6, 2e6, 6e6));
    ASSERT_TRUE(model_->gex3D());
    EXPECT_FALSE(modal_->loading());
    EXPECT_EQ(modal_->sceneView()->content().boxes.size(), 3u);

    // Another chart: the surface goes, the loading text comes back, then the
    // new chart's surface.
    model_->openChart(QStringLiteral("stocks:YYYY"), QStringLiteral("derived:OTHER"));
    EXPECT_TRUE(modal_->loading());
    EXPECT_TRUE(modal_->sceneView()->content().empty());
    levels(surfacePayload(200, 1e6, 0, 4e6));
    EXPECT_FALSE(modal_->loading());
    ASSERT_EQ(modal_->sceneView()->content().boxes.size(), 2u);
    EXPECT_TRUE(
        modal_->sceneView()->content().boxes[0].tooltip.startsWith(QStringLiteral("Strike 198  ")));
}

TEST_F(ModalTest, TheModelBuildsOnlyWhileTheViewIsShown) {
    levels(surfacePayload(500, 3e6, 2e6, 6e6));
    EXPECT_FALSE(model_->gex3D());
    open();
    EXPECT_TRUE(model_->gex3DActive());
    ASSERT_TRUE(model_->gex3D());  // built at once on opening
    EXPECT_FALSE(modal_->loading());
    modal_->hide();
    EXPECT_FALSE(model_->gex3DActive());
    modal_->show();
    EXPECT_TRUE(model_->gex3DActive());
    close();  // deleted while shown
    EXPECT_FALSE(model_->gex3DActive());
    EXPECT_TRUE(model_->gex3D());  // closing keeps the last surface

    // Re-opening shows it at once.
    open();
    EXPECT_FALSE(modal_->loading());
    EXPECT_FALSE(modal_->sceneView()->content().empty());
}

TEST_F(ModalTest, TheDimmerClosesTheCardDoesNot) {
    open();
    QSignalSpy closed(modal_.get(), &Gex3DModal::closeRequested);
    const QRect card = modal_->cardRect();
    EXPECT_EQ(card, QRect(100, 70, 800, 560));
    struct Case {
        const char* where;
        QPoint point;
        bool closes;
    };
    const Case cases[] = {
        {"header", card.topLeft() + QPoint(card.width() / 2, 12), false},
        {"scene", modal_->sceneRect().center(), false},
        {"card corner", card.topLeft() + QPoint(12, 3), false},
        {"dimmer left", QPoint(30, 350), true},
        {"dimmer below", QPoint(500, 680), true},
    };
    for (const Case& k : cases) {
        open_ = true;
        const int before = int(closed.count());
        QTest::mouseClick(modal_.get(), Qt::LeftButton, {}, k.point);
        EXPECT_EQ(open_, !k.closes) << k.where;
        EXPECT_EQ(closed.count() - before, k.closes ? 1 : 0) << k.where;
    }
    // The close button too.
    open_ = true;
    QTest::mouseClick(modal_->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(open_);
}

TEST_F(ModalTest, RotateStartsOffAtEveryOpeningAndTheTooltipSitsBottomLeft) {
    levels(surfacePayload(500, 3e6, 2e6, 6e6));
    open();
    EXPECT_FALSE(modal_->autoRotate());
    EXPECT_EQ(modal_->rotateButton()->text(), QStringLiteral("Rotate"));
    QTest::mouseClick(modal_->rotateButton(), Qt::LeftButton);
    EXPECT_TRUE(modal_->autoRotate());
    EXPECT_TRUE(modal_->sceneView()->autoRotate());
    EXPECT_EQ(modal_->rotateButton()->text(), QStringLiteral("Rotate \u2713"));

    // A spin of the scene's clock turns the content.
    sceneClock_ += 2;
    EXPECT_NEAR(modal_->sceneView()->angle(), 0.5, 1e-9);
    QTest::mouseClick(modal_->rotateButton(), Qt::LeftButton);
    EXPECT_FALSE(modal_->sceneView()->autoRotate());
    sceneClock_ += 5;
    EXPECT_NEAR(modal_->sceneView()->angle(), 0.5, 1e-9);  // kept where it stopped

    // Hover a box: the read-out shows at the scene's bottom-left.
    Gex3DSceneView* scene = modal_->sceneView();
    const auto& box = scene->content().boxes.at(2);
    const QVector3D top = box.centre + QVector3D(0, box.size.y() / 2, 0);
    const auto p = scene->project(top);
    ASSERT_TRUE(p);
    movePointer(scene, p->toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return modal_->tooltip().has_value(); }, 5'000));
    EXPECT_EQ(*modal_->tooltip(), box.tooltip);
    const auto tip = modal_->tooltipRect();
    ASSERT_TRUE(tip);
    const QRect sceneRect = modal_->sceneRect();
    EXPECT_EQ(tip->left(), sceneRect.left() + 10);
    EXPECT_EQ(tip->bottom(), sceneRect.bottom() - 10);
    const QImage img = grab();
    save(img, "gex3d-modal.png");
    // The read-out's plate: black 0.75 over the scene's background.
    const QRgb plate = img.pixel(tip->topLeft() + QPoint(3, tip->height() / 2));
    EXPECT_TRUE(near(plate, 3, 4, 4, 2)) << describe(plate);

    // Header background and the dimmed pane outside the card.
    const QRect card = modal_->cardRect();
    const QRgb header = img.pixel(card.left() + card.width() / 2, card.top() + 4);
    EXPECT_TRUE(near(header, 10, 11, 14, 2)) << describe(header);
    const QRgb dimmed = img.pixel(20, 20);
    EXPECT_TRUE(near(dimmed, 9, 9, 9, 1)) << describe(dimmed);
    // The outline: lighter than both sides of it.
    const QRgb edge = img.pixel(card.left() + card.width() / 2, card.bottom());
    EXPECT_GT(qRed(edge), 20) << describe(edge);

    // Another opening: Rotate off, no read-out.
    close();
    open();
    EXPECT_FALSE(modal_->autoRotate());
    EXPECT_FALSE(modal_->sceneView()->autoRotate());
    EXPECT_EQ(modal_->rotateButton()->text(), QStringLiteral("Rotate"));
    EXPECT_FALSE(modal_->tooltip());
    // Also when a host shows the same modal again.
    QTest::mouseClick(modal_->rotateButton(), Qt::LeftButton);
    modal_->hide();
    modal_->show();
    EXPECT_FALSE(modal_->autoRotate());
}

TEST_F(ModalTest, AModalOutlivingItsPaneWritesNothing) {
    open();
    models_.clear();  // the pane goes first
    EXPECT_TRUE(modal_->loading());
    modal_->hide();
    close();
    SUCCEED();
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
