#pragma once

// The 3D GEX view's frame: the topmost layer over a chart pane while the
// pane's 3D flag is on. It dims the pane, shows a centred card with a header
// (wordmark, levels chip, Rotate, close) over the scene, the hover read-out
// and the loading text, and tells the pane's model while it is shown, so the
// surface is built only while somebody looks at it.
//
// The host creates it with the pane's model and a way to write its open
// flag, shows it over its whole content and, when the flag goes off, hides
// it and deletes it on the next turn (the close may come from inside one of
// its own events); a new one starts with Rotate off and no read-out. Main
// thread only.

#include "panels/Gex3DSceneView.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;

namespace velmora {

class AppModel;

class Gex3DModal : public QWidget {
    Q_OBJECT

public:
    struct Options {
        Gex3DSceneView::Options scene;
    };

    static constexpr double kCardFraction = 0.8;
    static constexpr double kCornerRadius = 10;

    Gex3DModal(AppModel& model, std::function<void(bool)> setOpen, QWidget* parent = nullptr);
    Gex3DModal(AppModel& model, std::function<void(bool)> setOpen, Options options,
               QWidget* parent = nullptr);
    ~Gex3DModal() override;

    // The levels channel as the chip names it: every "derived:" taken out.
    static QString chipText(const QString& levelsChannel);

    // The parts, for the host and for tests.
    QRect cardRect() const;
    QRect sceneRect() const;  // in the modal's coordinates
    Gex3DSceneView* sceneView() const { return scene_; }
    QAbstractButton* rotateButton() const { return rotate_; }
    QAbstractButton* closeButton() const { return close_; }
    QString chip() const;
    QRect chipRect() const;  // in the modal's coordinates
    bool autoRotate() const { return autoRotate_; }
    const std::optional<QString>& tooltip() const { return tooltip_; }
    // Whether the loading text shows (no surface yet).
    bool loading() const;
    // Where the read-out box is drawn, when one shows (modal coordinates).
    std::optional<QRect> tooltipRect() const;

Q_SIGNALS:
    // The dimmer or the close button asked to close; the open flag has
    // already been written false.
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    class Header;
    class Frame;
    friend class Frame;

    void requestClose();
    void refreshSurface();
    void refreshChip();
    void setAutoRotate(bool on);
    void setTooltip(const std::optional<QString>& text);
    void setActive(bool active);
    void layoutCard();

    QPointer<AppModel> model_;
    std::function<void(bool)> setOpen_;
    Header* header_ = nullptr;
    Gex3DSceneView* scene_ = nullptr;
    Frame* frame_ = nullptr;
    QAbstractButton* rotate_ = nullptr;
    QAbstractButton* close_ = nullptr;

    bool autoRotate_ = false;
    std::optional<QString> tooltip_;
    bool active_ = false;
    bool pressOnDimmer_ = false;
};

}  // namespace velmora
