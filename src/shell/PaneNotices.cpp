/*
 * Paints the pane's banners, the market-closed card and the toast, and works out where toast and
 * banners can stand. Banners simply show and hide, while the card and the toast run through a
 * Transition, whose progress sets their opacity and, for the toast, its slide. The two placement
 * functions at the end are pure geometry: they take sizes and rectangles, return a spot and move
 * no widget.
 */
#include "shell/PaneNotices.h"

#include "shell/Fonts.h"
#include "shell/SymbolGlyph.h"
#include "shell/Theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace velmora {

namespace {

// A soft shadow under a rounded card: layered outlines that fade out to
// `blur` points, moved by `offset`.
void paintShadow(QPainter& p, const QRectF& card, double radius, double blur, QPointF offset,
                 double alpha) {
    p.save();
    p.setPen(Qt::NoPen);
    const int steps = 8;
    // Goes from the widest outline to the narrowest, so the layers pile up and darken towards the
    // card. With blur 16 and alpha 0.4 the widest reaches 8 beyond each edge at about 0.012, and
    // the narrowest reaches 1 at about 0.098.
    for (int i = steps; i >= 1; --i) {
        const double grow = blur * i / steps;
        const double a = alpha * (1.0 - double(i) / (steps + 1)) / steps * 2.2;
        QPainterPath path;
        path.addRoundedRect(card.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2).translated(offset),
                            radius + grow / 2, radius + grow / 2);
        p.fillPath(path, Color::black(std::min(a, 1.0)));
    }
    p.restore();
}

QSizeF textSize(const QFont& font, const QString& text) {
    const QFontMetricsF fm(font);
    return {fm.horizontalAdvance(text), fm.height()};
}

}  // namespace

// ---------------------------------------------------------------- transition

Transition::Transition(QWidget& view, int durationMs, QEasingCurve curve) : view_(view) {
    anim_.setDuration(durationMs);
    anim_.setEasingCurve(curve);
    connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // Stored before the signal goes out, because a listener such as ToastCard::place reads the
        // progress back.
        progress_ = v.toDouble();
        Q_EMIT progressChanged();
        view_.update();
    });
    connect(&anim_, &QVariantAnimation::finished, this, [this] {
        // The view stays visible until the way out has finished, or there would be nothing to see
        // fading. It is hidden only if it is still meant to be.
        if (!shown_) view_.hide();
    });
    view_.hide();
}

// Starts from the progress reached so far, so a change of mind halfway turns round without a jump.
// Stopping by hand does not emit finished, so an interrupted run never hides the view.
void Transition::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    anim_.stop();
    anim_.setStartValue(progress_);
    anim_.setEndValue(shown ? 1.0 : 0.0);
    if (shown) {
        view_.show();
        view_.raise();
    }
    anim_.start();
}

// ---------------------------------------------------------------- banner

namespace {
constexpr double kBannerIcon = 16;
constexpr double kBannerSpacing = 8;
constexpr double kBannerPadX = 14;
constexpr double kBannerPadY = 8;

// On one line where it fits in `maxWidth`; else as narrow as that, the
// text broken between its words over as many lines as it takes, so that
// all of it stays in sight in a narrow pane.
QSize bannerSize(const QFont& font, const QString& text, int maxWidth = QWIDGETSIZE_MAX) {
    // Everything but the text: 16 + 8 + 2 * 14 = 52.
    const double chrome = kBannerIcon + kBannerSpacing + 2 * kBannerPadX;
    QSizeF t = textSize(font, text);
    if (t.width() + chrome > maxWidth) {
        // A limit of 200 leaves 148 for the text. The text never gets less than 40, so below a
        // limit of 92 the banner can come out wider than asked.
        const double room = std::max(double(maxWidth) - chrome, 40.0);
        t = QFontMetricsF(font)
                .boundingRect(QRectF(0, 0, room, 1e6), Qt::AlignLeft | Qt::TextWordWrap, text)
                .size();
    }
    // Rounded up so that the text is not cut, and never lower than the icon with its padding.
    return {int(std::ceil(chrome + t.width())),
            int(std::ceil(std::max(t.height(), kBannerIcon) + 2 * kBannerPadY))};
}

void paintBanner(QWidget& view, const QString& text) {
    QPainter p(&view);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a pixel, so that the 1-wide border falls on whole pixels and stays inside
    // the widget.
    const QRectF box = QRectF(view.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    p.fillPath(shape, Color::black(0.85));
    QColor border = ConnLimitBanner::yellow();
    border.setAlphaF(0.5f);
    p.setPen(QPen(border, 1));
    p.drawPath(shape);

    const double midY = view.height() / 2.0;
    SymbolGlyph::paint(p, QStringLiteral("exclamationmark.triangle.fill"),
                       QRectF(kBannerPadX, midY - kBannerIcon / 2, kBannerIcon, kBannerIcon),
                       ConnLimitBanner::yellow());
    p.setFont(view.font());
    p.setPen(Color::white());
    const double x = kBannerPadX + kBannerIcon + kBannerSpacing;
    // The 2 extra are slack: a text that only just fits its line should not wrap because of
    // rounding.
    p.drawText(QRectF(x, 0, view.width() - x - kBannerPadX + 2, view.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
}

}  // namespace

ConnLimitBanner::ConnLimitBanner(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(Font::saira(13));
    hide();
}

QSize ConnLimitBanner::sizeHint() const { return bannerSize(font(), kText); }

QSize ConnLimitBanner::sizeWithin(int maxWidth) const { return bannerSize(font(), kText, maxWidth); }

void ConnLimitBanner::paintEvent(QPaintEvent*) { paintBanner(*this, kText); }

FeedBanner::FeedBanner(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(Font::saira(13));
    hide();
}

// No text hides the banner but keeps the last one in `text_`. The layout is told only when the
// words change, since the size depends on them.
void FeedBanner::setText(const std::optional<QString>& text) {
    if (text && *text != text_) {
        text_ = *text;
        updateGeometry();
        update();
    }
    setVisible(text.has_value());
}

QSize FeedBanner::sizeHint() const { return bannerSize(font(), text_); }

QSize FeedBanner::sizeWithin(int maxWidth) const { return bannerSize(font(), text_, maxWidth); }

void FeedBanner::paintEvent(QPaintEvent*) { paintBanner(*this, text_); }

// ---------------------------------------------------------------- market closed

namespace {
constexpr double kNoticePadX = 22;
constexpr double kNoticePadY = 13;
constexpr double kNoticeSpacing = 4;
}  // namespace

MarketClosedNotice::MarketClosedNotice(QWidget* parent)
    : QWidget(parent), transition_(*this, kFadeMs, QEasingCurve::InOutQuad) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(title_);
    setAccessibleDescription(detail_);
}

void MarketClosedNotice::setTexts(const QString& title, const QString& detail) {
    if (title == title_ && detail == detail_) return;
    title_ = title;
    detail_ = detail;
    // Painted text is invisible to assistive tools: they read these.
    setAccessibleName(title_);
    setAccessibleDescription(detail_);
    update();
}

// Wide enough for the longer of the two lines and centred in the widget. The fonts here must match
// those in paintEvent, or the text will no longer fit the card. Only the position is rounded.
QRectF MarketClosedNotice::cardRect() const {
    const QSizeF a = textSize(Font::saira(14, Font::Weight::semibold), title_);
    const QSizeF b = textSize(Font::saira(12), detail_);
    const QSizeF card(std::max(a.width(), b.width()) + 2 * kNoticePadX,
                      a.height() + kNoticeSpacing + b.height() + 2 * kNoticePadY);
    return {QPointF(std::round((width() - card.width()) / 2), std::round((height() - card.height()) / 2)),
            card};
}

void MarketClosedNotice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Covers the dimming as well as the card, so both fade as one.
    p.setOpacity(transition_.progress());
    p.fillRect(rect(), Color::black(kDim));

    const QRectF card = cardRect();
    paintShadow(p, card, 10, 16, QPointF(0, 4), 0.4);
    QPainterPath shape;
    shape.addRoundedRect(card, 10, 10);
    p.fillPath(shape, Color::grey(0.07));
    p.setPen(QPen(Color::grey(0.2), 1));
    p.drawPath(shape.translated(0, 0));

    const QFont titleFont = Font::saira(14, Font::Weight::semibold);
    const QFont detailFont = Font::saira(12);
    const double titleH = QFontMetricsF(titleFont).height();
    const QRectF inner = card.adjusted(kNoticePadX, kNoticePadY, -kNoticePadX, -kNoticePadY);
    p.setFont(titleFont);
    p.setPen(Color::white());
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), titleH),
               Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextDontClip, title_);
    p.setFont(detailFont);
    p.setPen(Color::grey(0.72));
    p.drawText(QRectF(inner.left(), inner.top() + titleH + kNoticeSpacing, inner.width(),
                      QFontMetricsF(detailFont).height()),
               Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextDontClip, detail_);
}

// ---------------------------------------------------------------- toast

namespace {
constexpr double kToastPadX = 16;
constexpr double kToastPadY = 12;
constexpr double kToastSpacing = 4;
constexpr double kToastBar = 3;
constexpr double kToastRadius = 6;

QFont toastTitleFont() { return Font::saira(14); }
QFont toastDetailFont() { return Font::saira(12); }
}  // namespace

ToastCard::ToastCard(QWidget* parent)
    : QWidget(parent), transition_(*this, kAnimMs, QEasingCurve::OutCubic) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The slide is done by moving the widget, so every step of the animation has to place it
    // again.
    connect(&transition_, &Transition::progressChanged, this, &ToastCard::place);
}

// A new toast while one is up replaces the text on the spot: setShown then sees no change and
// starts no second slide. The card is placed before it is shown, so that it first appears at the
// right size.
void ToastCard::setToast(const std::optional<QString>& title, const std::optional<QString>& detail) {
    if (title) {
        // The last toast stays on the card while it slides out.
        title_ = *title;
        detail_ = detail;
        place();
        update();
    }
    transition_.setShown(title.has_value());
}

QSizeF ToastCard::cardSize() const {
    const QSizeF t = textSize(toastTitleFont(), title_);
    double w = t.width();
    double h = t.height();
    if (detail_) {
        const QSizeF d = textSize(toastDetailFont(), *detail_);
        w = std::max(w, d.width());
        h += kToastSpacing + d.height();
    }
    return {std::max(std::ceil(w + 2 * kToastPadX), kMinWidth), std::ceil(h + 2 * kToastPadY)};
}

// The card sits inside the widget with room all round, because a shadow painted past the widget's
// edge would be cut off.
QRectF ToastCard::cardRect() const { return {QPointF(kShadowRoom, kShadowRoom), cardSize()}; }

void ToastCard::setAnchor(QPointF topRight) {
    anchor_ = topRight;
    place();
}

void ToastCard::place() {
    const QSizeF card = cardSize();
    // Slides in from 100 to the right of its resting place.
    const double slide = (1.0 - transition_.progress()) * kSlide;
    // The anchor is the top right corner of the card, not of the widget; the shadow's room is
    // taken off just below. At progress 0.5 the card is still half of kSlide to the right.
    const QPointF topLeft(anchor_.x() - card.width() + slide, anchor_.y());
    setGeometry(QRectF(topLeft - QPointF(kShadowRoom, kShadowRoom),
                       card + QSizeF(2 * kShadowRoom, 2 * kShadowRoom))
                    .toAlignedRect());
}

void ToastCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(transition_.progress());
    const QRectF card = cardRect();
    paintShadow(p, card, kToastRadius, 20, QPointF(0, 4), 0.5);

    QPainterPath shape;
    shape.addRoundedRect(card, kToastRadius, kToastRadius);
    p.save();
    // Keeps the green bar within the rounded corners. The clip is lifted before the border is
    // drawn, as it would cut off the border's outer half.
    p.setClipPath(shape);
    p.fillRect(card, Color::grey(0.078, 0.95));
    p.fillRect(QRectF(card.left(), card.top(), kToastBar, card.height()), Color::vlmGreen());
    p.restore();
    p.setPen(QPen(Color::grey(0.2), 1));
    p.drawPath(shape);

    const QFont titleFont = toastTitleFont();
    const double titleH = QFontMetricsF(titleFont).height();
    const QRectF inner = card.adjusted(kToastPadX, kToastPadY, -kToastPadX, -kToastPadY);
    p.setFont(titleFont);
    p.setPen(Color::vlmGreen());
    p.drawText(QRectF(inner.left(), inner.top(), inner.width() + 1, titleH),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title_);
    if (detail_) {
        const QFont detailFont = toastDetailFont();
        p.setFont(detailFont);
        p.setPen(Color::grey(0.533));
        p.drawText(QRectF(inner.left(), inner.top() + titleH + kToastSpacing, inner.width() + 1,
                          QFontMetricsF(detailFont).height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *detail_);
    }
}

// Returns the top right corner of the card, the point that ToastCard::setAnchor takes. The column
// is settled first and only the height varies after that.
QPointF toastSpot(QSizeF card, QRectF pane, const ToastRoom& room) {
    const double gap = ToastCard::kTrailing;
    double x = std::min(room.right, room.dataRight - gap);
    // A data edge at minus infinity would throw the card off the pane, so the right limit alone
    // decides then.
    if (!std::isfinite(x)) x = room.right;
    // Holds the card's left edge a gap inside the pane. In a narrow pane this wins over the limits
    // on the right.
    x = std::max(x, pane.left() + gap + card.width());
    const QRectF start(x - card.width(), pane.top() + ToastCard::kTop, card.width(), card.height());
    // Down past what it would cover; each step passes one of the rects, so
    // there are at most as many steps as rects.
    const auto past = [&](std::initializer_list<const std::vector<QRectF>*> lists) {
        QRectF r = start;
        std::size_t count = 0;
        for (const auto* list : lists) count += list->size();
        // A move down can run into another rect, so all of them are tested again each round. With
        // a gap of 10, a rect ending at 60 sends the card to 65; edges that merely touch do not
        // intersect, so the same rect cannot push it twice.
        for (std::size_t step = 0; step <= count; ++step) {
            double top = r.top();
            for (const auto* list : lists)
                for (const QRectF& k : *list)
                    if (k.isValid() &&
                        k.adjusted(-gap / 2, -gap / 2, gap / 2, gap / 2).intersects(r))
                        top = std::max(top, k.bottom() + gap / 2);
            if (top == r.top() || !std::isfinite(top)) break;
            r.moveTop(top);
        }
        return r;
    };
    QRectF r = past({&room.mustClear, &room.shouldClear});
    // If clearing everything pushes the card too low, it starts over from the top and gives up the
    // rects it should clear, keeping only those it must.
    if (r.bottom() > room.bottom) r = past({&room.mustClear});
    return r.topRight();
}

// Tries four places in turn: centred, shifted sideways in the same row, under the panels of that
// row, and at last over the panels but off their controls. The first that fits is taken.
BannerPlacement bannerSpot(QSize size, QRect pane, int top, const std::vector<BannerObstacle>& panels) {
    const int w = std::min(size.width(), pane.width());
    const QRect centred(pane.left() + (pane.width() - w) / 2, pane.top() + top, w, size.height());
    const auto clear = [&](const QRect& r) {
        return std::none_of(panels.begin(), panels.end(),
                            [&](const BannerObstacle& p) { return p.frame.intersects(r); });
    };
    // An empty banner covers nothing, so its place needs no search.
    if (size.isEmpty() || clear(centred)) return {centred};

    // Across the same row: the clear stretches between the panels in it,
    // a little apart from them.
    constexpr int kGap = 8;
    std::vector<std::pair<int, int>> blocked;
    int rowBottom = centred.top();
    for (const BannerObstacle& o : panels) {
        const QRect& p = o.frame;
        // Panels wholly above or below the row do not block it. QRect's bottom and right are the
        // last pixels inside, hence the + 1 wherever the first free one is meant.
        if (p.bottom() < centred.top() || p.top() > centred.bottom()) continue;
        blocked.emplace_back(p.left() - kGap, p.right() + kGap);
        rowBottom = std::max(rowBottom, p.bottom() + 1);
    }
    // Sorted by left edge, so that one sweep from left to right finds the free stretches.
    std::sort(blocked.begin(), blocked.end());
    std::optional<QRect> best;
    const auto consider = [&](int from, int to) {  // a clear stretch [from, to)
        if (to - from < w) return;
        // In a pane 1000 wide from 0, a 300-wide banner is centred at 350. A panel from 600 to 899
        // leaves the stretch from 0 to 592, so the banner moves to 292 and ends 8 short of the
        // panel. The 92 left over on the right are too narrow.
        const int x = std::clamp(centred.left(), from, to - w);
        // The shortest shift wins; at equal distance the left one, found first, stays.
        if (!best || std::abs(x - centred.left()) < std::abs(best->left() - centred.left()))
            best = QRect(x, centred.top(), w, centred.height());
    };
    int from = pane.left();
    for (const auto& [l, r] : blocked) {
        consider(from, std::min(l, pane.right() + 1));
        // Taking the maximum keeps a panel that lies behind a wider one from moving the sweep
        // back.
        from = std::max(from, r + 1);
    }
    consider(from, pane.right() + 1);
    if (best) return {*best};

    const QRect below = centred.translated(0, rowBottom + kGap - centred.top());
    // Tested against all panels again, as one that does not reach the row may lie just below it.
    if (below.bottom() <= pane.bottom() && clear(below)) return {below};

    // The panels fill the band: over them, stepping down past each control
    // in the way (a title bar, a close button, a grip), a little apart.
    QRect over = centred;
    // Each round returns or moves the banner further down, so the loop ends at the pane's foot at
    // the latest. A control whose last row is 39 sends it to 48, leaving 8 rows free.
    while (over.bottom() <= pane.bottom()) {
        int next = over.top();
        for (const BannerObstacle& o : panels)
            for (const QRect& c : o.controls)
                if (c.adjusted(0, -kGap, 0, kGap).intersects(over))
                    next = std::max(next, c.bottom() + 1 + kGap);
        // The second value tells whether the banner really covers a panel, since stepping down may
        // have brought it clear of them.
        if (next == over.top()) return {over, !clear(over)};
        over.moveTop(next);
    }
    // No row in the pane is free of controls, so the banner goes back to its first place.
    return {centred};
}

}  // namespace velmora
