#pragma once

// The pane's banners and toasts, drawn over everything else and never taking
// the mouse: the connection-limit banner, the market-closed notice (a dimmed
// pane with a card, fading in and out) and the toast (a card that slides in
// from the right with a fade). Each shows what the pane hands it; the pane
// places them. Texts are plain text. Main thread only.

#include <QColor>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <vector>

namespace velmora {

// A panel that shares the pane's top band with the banners, in the pane's
// coordinates: its frame, and the parts of it a banner may never cover (a
// title bar, its close button, a resize grip) even where it lies over the
// rest of the panel.
struct BannerObstacle {
    QRect frame;
    std::vector<QRect> controls;
};

struct BannerPlacement {
    QRect rect;
    // Lies over a panel (clear of its controls): drawn above the panels.
    bool overPanels = false;
};

// Where the pane's banners stand (`size`, the block of all that are up) so
// that they stay in sight and leave the panels usable: centred at `top`
// when that is clear of every panel; else on the same row, slid across to
// the nearest clear place; else just under the panels that stand in that
// row; else, where panels fill the band, over the panels at the first
// height under `top` that covers none of their controls. Only in a pane
// too short for that does it fall back to centred at `top`, under the
// panels, which keep their controls.
BannerPlacement bannerSpot(QSize size, QRect pane, int top, const std::vector<BannerObstacle>& panels);

// What a toast keeps clear of, in the pane's coordinates.
struct ToastRoom {
    // The trailing room kept (the HF column's while it is shown).
    double right = 0;
    // Where the strike column and its labels begin, or the price axis.
    double dataRight = 0;
    // The lowest the card may reach: the foot of the chart.
    double bottom = 0;
    // Never under the card: the readout box, the banners.
    std::vector<QRectF> mustClear;
    // Not under it where the chart has room: the level labels.
    std::vector<QRectF> shouldClear;
};

// Where the toast's card rests (its top-right corner) in `pane`, so that it
// covers nothing the trader reads while it is up: kTop under the top and
// kTrailing left of both `right` and `dataRight`, then down past whatever
// it would lie over, as long as it stays above the chart's foot; where the
// labels leave no such room it keeps clear of `mustClear` alone. A pane too
// narrow for the card there keeps it kTrailing in from its left edge.
QPointF toastSpot(QSizeF card, QRectF pane, const ToastRoom& room);

// A 0…1 transition of a view shown and hidden with an animation: the view
// stays visible while it runs out and hides at 0.
class Transition : public QObject {
    Q_OBJECT

public:
    Transition(QWidget& view, int durationMs, QEasingCurve curve);

    void setShown(bool shown);
    bool shown() const { return shown_; }
    double progress() const { return progress_; }

Q_SIGNALS:
    void progressChanged();

private:
    QWidget& view_;
    QVariantAnimation anim_;
    bool shown_ = false;
    double progress_ = 0;
};

class ConnLimitBanner : public QWidget {
    Q_OBJECT

public:
    explicit ConnLimitBanner(QWidget* parent = nullptr);

    static inline const QString kText = QStringLiteral(
        "Connection limit reached (4 per user, windows + dual panes). Close one to open another.");
    static constexpr double kTop = 52;
    // The platform's yellow.
    static QColor yellow() { return QColor(255, 204, 0); }

    QSize sizeHint() const override;
    // No wider than `maxWidth`: the text wraps between its words.
    QSize sizeWithin(int maxWidth) const;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Says that the pane's prices are not live and why (the model's feed
// notice), in the connection-limit banner's style, at the top of the pane.
class FeedBanner : public QWidget {
    Q_OBJECT

public:
    explicit FeedBanner(QWidget* parent = nullptr);

    // The text to tell, or none to hide.
    void setText(const std::optional<QString>& text);
    const QString& text() const { return text_; }

    QSize sizeHint() const override;
    // No wider than `maxWidth`: the text wraps between its words.
    QSize sizeWithin(int maxWidth) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

// The card over the dimmed chart that says why an order made on the chart
// did not go in: the market-closed notice, or another refusal with its own
// title and reason.
class MarketClosedNotice : public QWidget {
    Q_OBJECT

public:
    explicit MarketClosedNotice(QWidget* parent = nullptr);

    void setShown(bool shown) { transition_.setShown(shown); }
    bool shown() const { return transition_.shown(); }
    // What the card says (kTitle and kDetail until told otherwise); the
    // last texts stay on the card while it fades out.
    void setTexts(const QString& title, const QString& detail);
    const QString& title() const { return title_; }
    const QString& detail() const { return detail_; }
    // The card, in this view's coordinates.
    QRectF cardRect() const;

    static inline const QString kTitle = QStringLiteral("Market Closed");
    static inline const QString kDetail = QStringLiteral("Orders can't be placed.");
    static constexpr int kFadeMs = 150;
    static constexpr double kDim = 0.28;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Transition transition_;
    QString title_ = kTitle;
    QString detail_ = kDetail;
};

class ToastCard : public QWidget {
    Q_OBJECT

public:
    explicit ToastCard(QWidget* parent = nullptr);

    // A toast to show, or none to let the shown one go.
    void setToast(const std::optional<QString>& title, const std::optional<QString>& detail);
    const QString& title() const { return title_; }
    const std::optional<QString>& detail() const { return detail_; }
    bool shown() const { return transition_.shown(); }

    // Where the card's top-right corner rests once it has slid in.
    void setAnchor(QPointF topRight);
    QPointF anchor() const { return anchor_; }
    QSizeF cardSize() const;
    // The card in this view's coordinates.
    QRectF cardRect() const;

    static constexpr double kTop = 60;
    static constexpr double kTrailing = 20;
    static constexpr double kTrailingBesideHf = 320;
    static constexpr double kMinWidth = 180;
    static constexpr double kSlide = 100;
    static constexpr int kAnimMs = 300;
    // Room around the card for its shadow.
    static constexpr double kShadowRoom = 24;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void place();

    Transition transition_;
    QString title_;
    std::optional<QString> detail_;
    QPointF anchor_;
};

}  // namespace velmora
