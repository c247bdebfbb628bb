#pragma once

// A panel that floats over a pane inside its window: a title bar to drag it
// by, a close button, a resize grip in the bottom-right corner and, when
// asked, a height that follows its content. The host gives the container
// (the area the panel may use; the panel is a free child of it, outside any
// layout, so the rest of the container keeps its own mouse input) and the
// user-defaults store in which the panel's frame is kept under
// "vlm.panel." + id, so that it reopens where the user left it. The host
// shows a panel by making one and hides it by deleting it: each panel object
// is one opening, starting from the stored frame. Main thread only.
//
// The panel does not hide itself when its close button is pressed; it calls
// onClose and the host decides.

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <unordered_map>

class QAbstractButton;
class QSettings;

namespace velmora {

class FloatingPanel : public QWidget {
    Q_OBJECT

public:
    struct Options {
        double bgOpacity = 1.0;
        QString id;
        QString title;
        QSizeF defaultSize{360, 480};
        QSizeF minSize{240, 200};
        bool autoFit = false;
        std::function<void()> onClose;
    };

    // What the panel keeps while it is open. `pos` and `size` are what the
    // user dragged, unlimited; the container's limits apply only to what is
    // shown.
    struct ViewState {
        std::optional<QPointF> pos;
        std::optional<QSizeF> size;
        std::optional<QPointF> dragOrigin;
        std::optional<QSizeF> resizeOrigin;
        double measuredContentH = 0;
    };

    // A stored frame as read back: each pair only when both of its numbers
    // are usable.
    struct StoredFrame {
        std::optional<QPointF> pos;
        std::optional<QSizeF> size;

        bool operator==(const StoredFrame&) const = default;
    };

    static inline const QString kKeyPrefix = QStringLiteral("vlm.panel.");
    static constexpr double kTitleBarHeight = 34;
    static constexpr double kMargin = 8;
    static constexpr double kDefaultTop = 52;
    static constexpr double kCornerRadius = 10;
    static constexpr double kGripSize = 22;
    static constexpr double kDragStartDistance = 10;
    // Stored numbers beyond this are not a frame anyone dragged.
    static constexpr double kStoredLimit = 1e6;
    // The shadow: black at 0.55, blurred 26, 8 points down.
    static constexpr int kShadowBlur = 26;
    static constexpr int kShadowOffsetY = 8;
    static QColor shadowColor();

    // Takes `content` into the panel; `userDefaults` must outlive the panel.
    FloatingPanel(Options options, QWidget* content, QWidget* container, QSettings& userDefaults);
    ~FloatingPanel() override;

    const Options& options() const { return options_; }
    // A title that follows what the panel shows (the templates panel's
    // symbol source, say).
    void setTitle(const QString& title);
    const ViewState& viewState() const { return state_; }
    QString storageKey() const { return kKeyPrefix + options_.id; }

    QWidget* content() const { return content_; }
    QWidget* titleBar() const { return titleBar_; }
    QAbstractButton* closeButton() const { return closeButton_; }
    QWidget* resizeGrip() const { return grip_; }
    // Where the shadow is drawn in the container (empty without one).
    QRect shadowGeometry() const;

    // The shown size and top-left corner for a container size, in floating
    // point; NaN or infinite inputs never come out. A panel that fits its
    // height to its content keeps its top where it would be at its minimum
    // height and grows down to the container's bottom margin, no further.
    static QSizeF clampedSize(const Options& options, const ViewState& state, QSizeF container);
    static QPointF clampedPos(const ViewState& state, QSizeF shown, QSizeF container);
    // The frame the panel takes in its container, in whole points.
    static QRect shownFrame(const Options& options, const ViewState& state, QSizeF container);

    // The stored record written at the end of a drag, and the reading of one.
    static QVariantMap frameRecord(const ViewState& state, QSizeF defaultSize);
    static StoredFrame readFrameRecord(const QVariant& stored);

    // A content height report (see floatingPanelMeasured). The largest live
    // report is the measured height; a reporter that goes takes its report
    // with it. Ignored unless the panel fits its height to its content.
    void reportContentHeight(const QObject* reporter, double height);

Q_SIGNALS:
    // The shown frame changed (a drag, a resize, the container, the content).
    void frameChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class FloatingPanelTitleBar;
    friend class FloatingPanelResizeGrip;

    void relayout();
    void restoreFrame();
    void persistFrame();
    void dragChanged(QPointF translation);
    void dragEnded();
    void resizeChanged(QPointF translation);
    void resizeEnded();
    void reportGone(const QObject* reporter);
    void syncShadow();

    Options options_;
    QSettings& defaults_;
    QPointer<QWidget> container_;
    ViewState state_;
    QPointF shownPos_;
    std::unordered_map<const QObject*, double> reports_;

    QWidget* titleBar_ = nullptr;
    QAbstractButton* closeButton_ = nullptr;
    QWidget* body_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* border_ = nullptr;
    QWidget* grip_ = nullptr;
    // A sibling in the container, so that it may lie outside the panel.
    QPointer<QWidget> shadow_;
};

// How content sizes an auto-fitting panel: each report is a height, several
// combine to the largest.
struct FloatingPanelContentHeight {
    static constexpr double defaultValue = 0;
    static double reduce(double current, double next) { return current <= next ? next : current; }
    // Sends `height` to the panel that holds `from` (none: nothing happens).
    static void report(QWidget* from, double height);
};

// Makes `view` report its natural height (its height for its width when it
// has one, else its size hint) to the panel that holds it, again whenever
// its layout or size changes. Panel content applies it to what it shows
// inside its scrolling area.
void floatingPanelMeasured(QWidget* view);

}  // namespace velmora
