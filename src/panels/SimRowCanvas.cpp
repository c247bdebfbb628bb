/*
 * Paints rows of texts and crosses in one widget and runs an item's action when it is clicked.
 * setRows() measures the items into sizes_, texts_ and rowHeights_, which stay parallel to rows_.
 * laid() turns those sizes into rectangles for the current width and caches them until laid_.width
 * is set to -1 or the widget's width differs. Painting, hit testing and itemRect() read the same
 * rectangles, so an item is clickable where it is drawn. Whatever alters sizes, spacing or rows
 * therefore has to reset laid_.width.
 */
#include "panels/SimRowCanvas.h"

#include "shell/FittedText.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace velmora {

SimRowItem SimRowItem::label(QString text, QFont font, QColor color) {
    SimRowItem item;
    item.text = std::move(text);
    item.font = std::move(font);
    item.color = color;
    return item;
}

SimRowItem SimRowItem::spacer() {
    SimRowItem item;
    item.kind = Kind::spacer;
    return item;
}

SimRowItem SimRowItem::cross(double size, QColor color, int action) {
    SimRowItem item;
    item.kind = Kind::cross;
    item.color = color;
    // The box is 6 larger than the glyph, so a cross of 8 can be hit in 14 by 14. paintEvent()
    // takes the same 6 off again; the two numbers have to change together.
    item.fixedSize = QSizeF(size + 6, size + 6);
    item.action = action;
    return item;
}

SimRowCanvas::SimRowCanvas(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// A spacer measures zero here and gets its width in laid(). QSizeF::isEmpty() holds as soon as one
// side is not positive, so a fixed size counts only with both sides set.
QSizeF SimRowCanvas::natural(const SimRowItem& item) const {
    if (item.kind == SimRowItem::Kind::spacer) return {0, 0};
    if (!item.fixedSize.isEmpty()) return item.fixedSize;
    const QFontMetricsF fm(item.font);
    return {fm.horizontalAdvance(item.text) + 2 * item.padX, fm.height() + 2 * item.padY};
}

namespace {

QStaticText staticText(const SimRowItem& item) {
    QStaticText text(item.text);
    // Plain text keeps characters such as < from being read as markup.
    text.setTextFormat(Qt::PlainText);
    text.setPerformanceHint(QStaticText::AggressiveCaching);
    // Laid out with the item's font now, so that size() is right for setRows() and a paint with
    // the same font need not lay it out again.
    text.prepare(QTransform(), item.font);
    return text;
}

}  // namespace

void SimRowCanvas::setRows(std::vector<SimRow> rows, std::vector<std::function<void()>> actions) {
    actions_ = std::move(actions);
    // The same rows as shown: nothing to measure or paint (the actions may
    // still hold fresh ids).
    if (rows == rows_) return;
    // Which rows change in place, where the row count stays: only their
    // bands are repainted as long as every row keeps its height.
    std::vector<std::size_t> changed;
    const bool sameCount = rows.size() == rows_.size();
    if (sameCount)
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (!(rows[r] == rows_[r])) changed.push_back(r);
    // Copied before rowHeights_ is refilled: needed both to reuse heights and to tell whether
    // anything moved.
    const std::vector<double> heightsBefore = rowHeights_;
    std::vector<SimRow> before = std::exchange(rows_, std::move(rows));
    std::vector<std::vector<QSizeF>> sizesBefore = std::exchange(sizes_, {});
    std::vector<std::vector<QStaticText>> textsBefore = std::exchange(texts_, {});
    // Text is measured once per rebuild, not per paint, and a row shown
    // before (in its place, or one up or down, as lists grow at the top) is
    // not measured again.
    sizes_.assign(rows_.size(), {});
    texts_.assign(rows_.size(), {});
    rowHeights_.assign(rows_.size(), 0);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        std::optional<std::size_t> same;
        // For r = 0, r - 1 wraps to the largest size_t and fails the bounds test. With one row
        // added on top, new row 1 finds itself at old place 0 through r - 1. The test for empty
        // texts skips an old row whose texts an equal row has already taken.
        for (const std::size_t k : {r, r - 1, r + 1})
            if (k < before.size() && before[k] == rows_[r] && !textsBefore[k].empty()) {
                same = k;
                break;
            }
        if (same) {
            texts_[r] = std::move(textsBefore[*same]);
            sizes_[r] = std::move(sizesBefore[*same]);
            rowHeights_[r] = heightsBefore[*same];
            continue;
        }
        for (const SimRowItem& item : rows_[r].items) {
            QSizeF s;
            if (item.kind == SimRowItem::Kind::text) {
                texts_[r].push_back(staticText(item));
                const QFontMetricsF fm(item.font);
                // The width comes from the laid-out text that gets painted, the height from the
                // font, so it does not depend on the letters. A fixed size overrides both.
                s = item.fixedSize.isEmpty()
                        ? QSizeF(texts_[r].back().size().width() + 2 * item.padX, fm.height() + 2 * item.padY)
                        : item.fixedSize;
            } else {
                // An empty entry keeps texts_[r] in step with the row's items, since paintEvent()
                // looks texts up by item index.
                texts_[r].emplace_back();
                s = natural(item);
            }
            sizes_[r].push_back(s);
            rowHeights_[r] = std::max(rowHeights_[r], s.height());
        }
    }
    // A press made on the old rows holds an index into the old actions; forgetting it keeps the
    // release from running a different one.
    pressed_ = -1;
    // Needed even when the heights are equal, as the new texts may have other widths.
    laid_.width = -1;
    if (sameCount && rowHeights_ == heightsBefore) {
        // Every row where it was: repaint the bands of the changed ones.
        for (std::size_t r : changed) {
            // The row's top is the sum of what lies above: with heights of 16 and a spacing of 5,
            // row 2 starts at 42. The extra pixel above and below takes in smoothed edges.
            double top = 0;
            for (std::size_t k = 0; k < r; ++k) top += rowHeights_[k] + rowSpacing_;
            update(QRectF(0, top, width(), rowHeights_[r]).toAlignedRect().adjusted(0, -1, 0, 1));
        }
        return;
    }
    // The total height may differ, so the parent layout has to ask for it again.
    updateGeometry();
    update();
}

void SimRowCanvas::setRowSpacing(double spacing) {
    rowSpacing_ = spacing;
    laid_.width = -1;
    updateGeometry();
}

QStringList SimRowCanvas::texts(std::size_t row) const {
    QStringList out;
    if (row >= rows_.size()) return out;
    for (const SimRowItem& item : rows_[row].items)
        if (item.kind == SimRowItem::Kind::text) out << item.text;
    return out;
}

// The reference points at the cache itself and is overwritten by the next layout, so it must not
// be kept across a change of rows or width.
const SimRowCanvas::Laid& SimRowCanvas::laid() const {
    if (laid_.width == width()) return laid_;
    laid_ = Laid{};
    laid_.width = width();
    double y = 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const SimRow& row = rows_[r];
        // Where the row's items begin in the flat list: rows of 3 and 2 items give 0 and 3.
        laid_.first.push_back(laid_.rects.size());
        // A copy, because shrinking must leave sizes_ at the full widths: paintEvent() compares
        // against them to see which texts were cut.
        std::vector<QSizeF> sizes = sizes_[r];
        double fixed = 0;
        int spacers = 0;
        for (std::size_t i = 0; i < row.items.size(); ++i) {
            if (row.items[i].kind == SimRowItem::Kind::spacer) ++spacers;
            else fixed += sizes[i].width();
        }
        // A spacer counts as an item for the spacing, like a flexible space.
        const double gaps = row.items.empty() ? 0 : row.spacing * double(row.items.size() - 1);
        // A row too wide for the card gives up room from its ranked texts,
        // highest rank first, then from its widest plain text, which are
        // then drawn smaller or cut short with an ellipsis.
        double overflow = fixed + gaps - double(width());
        // With a width of 200, items of 230 and gaps of 16, 46 must go. A text of rank 2, 80 wide
        // with a minimum of 50, gives 30; the next rank is asked for the other 16.
        if (overflow > 0) {
            std::vector<std::size_t> ranked;
            for (std::size_t i = 0; i < row.items.size(); ++i)
                if (row.items[i].kind == SimRowItem::Kind::text && row.items[i].giveWay > 0) ranked.push_back(i);
            // Stable, so texts of equal rank give way from left to right.
            std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
                return row.items[a].giveWay > row.items[b].giveWay;
            });
            for (const std::size_t i : ranked) {
                if (overflow <= 0) break;
                const double floor = row.items[i].minWidth > 0 ? row.items[i].minWidth : 12.0;
                const double take = std::min(overflow, sizes[i].width() - floor);
                // A text already at or under its floor gives nothing and is not widened.
                if (take <= 0) continue;
                sizes[i].setWidth(sizes[i].width() - take);
                overflow -= take;
            }
        }
        // Filled texts and those of a fixed size keep their width here; among equally wide ones
        // the leftmost shrinks. What still does not fit runs past the right edge.
        if (overflow > 0) {
            std::size_t widest = row.items.size();
            for (std::size_t i = 0; i < row.items.size(); ++i) {
                const SimRowItem& item = row.items[i];
                if (item.kind != SimRowItem::Kind::text || item.fill || !item.fixedSize.isEmpty()) continue;
                if (widest == row.items.size() || sizes[i].width() > sizes[widest].width()) widest = i;
            }
            if (widest < row.items.size())
                sizes[widest].setWidth(std::max(12.0, sizes[widest].width() - overflow));
        }
        // Zero for a row that was too wide. At a width of 300 with items of 180 and gaps of 24, 96
        // is spare and two spacers get 48 each. The division below runs only for a spacer, so the
        // count is at least 1 there.
        const double spare = std::max(0.0, double(width()) - fixed - gaps);
        double x = 0;
        const double h = rowHeights_[r];
        for (std::size_t i = 0; i < row.items.size(); ++i) {
            QSizeF s = sizes[i];
            if (row.items[i].kind == SimRowItem::Kind::spacer) s = QSizeF(spare / spacers, 0);
            // Centred in the row's height: an item of 14 in a row of 20 sits 3 lower than the
            // row's top.
            laid_.rects.emplace_back(x, y + (h - s.height()) / 2, s.width(), s.height());
            x += s.width() + row.spacing;
        }
        y += h + (r + 1 < rows_.size() ? rowSpacing_ : 0);
    }
    laid_.height = y;
    return laid_;
}

QRectF SimRowCanvas::itemRect(std::size_t row, std::size_t item) const {
    const Laid& l = laid();
    if (row >= l.first.size() || item >= rows_[row].items.size()) return {};
    return l.rects[l.first[row] + item];
}

// The width does not matter because rows never wrap; too wide a row shrinks its texts instead. The
// sum has to match laid(), with spacing between rows but none after the last.
int SimRowCanvas::heightForWidth(int) const {
    double h = 0;
    for (std::size_t r = 0; r < rowHeights_.size(); ++r) h += rowHeights_[r] + (r > 0 ? rowSpacing_ : 0);
    return int(std::ceil(h));
}

QSize SimRowCanvas::sizeHint() const { return {100, heightForWidth(100)}; }
QSize SimRowCanvas::minimumSizeHint() const { return {10, heightForWidth(10)}; }

void SimRowCanvas::resizeEvent(QResizeEvent*) { laid_.width = -1; }

void SimRowCanvas::paintEvent(QPaintEvent* event) {
    const Laid& l = laid();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF dirty = QRectF(event->rect()).adjusted(-1, -1, 1, 1);
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        // A row without items has no rectangle of its own, and first[r] may then lie past the end
        // of the list.
        if (!rows_[r].items.empty()) {
            const QRectF first = l.rects[l.first[r]];
            // Each item is centred in its row, so the first one's centre less half the row height
            // gives the row's top without adding up the rows above.
            const double top = first.center().y() - rowHeights_[r] / 2;
            if (top > dirty.bottom() || top + rowHeights_[r] < dirty.top()) continue;
        }
        for (std::size_t i = 0; i < rows_[r].items.size(); ++i) {
            const SimRowItem& item = rows_[r].items[i];
            const QRectF rect = l.rects[l.first[r] + i];
            switch (item.kind) {
            case SimRowItem::Kind::spacer:
                break;
            case SimRowItem::Kind::cross: {
                const double s = rect.width() - 6;
                const QPointF c = rect.center();
                p.setPen(QPen(item.color, 1.3, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(c.x() - s / 2, c.y() - s / 2), QPointF(c.x() + s / 2, c.y() + s / 2));
                p.drawLine(QPointF(c.x() - s / 2, c.y() + s / 2), QPointF(c.x() + s / 2, c.y() - s / 2));
                break;
            }
            case SimRowItem::Kind::text:
                if (item.fill || item.outline) {
                    p.setPen(item.outline ? QPen(*item.outline, 1) : Qt::NoPen);
                    p.setBrush(item.fill ? QBrush(*item.fill) : Qt::NoBrush);
                    // Moved in by half a pixel so that the one-wide outline covers whole pixels
                    // and stays inside the item.
                    const QRectF box = item.outline ? rect.adjusted(0.5, 0.5, -0.5, -0.5) : rect;
                    p.drawRoundedRect(box, item.radius, item.radius);
                }
                p.setPen(item.color);
                p.setFont(item.font);
                // Narrower than measured means laid() took room from this text; the half allows
                // for rounding. Such a text is drawn afresh to fit, as the prepared one has its
                // full width.
                if (rect.width() + 0.5 < sizes_[r][i].width()) {
                    const QRectF inner = rect.adjusted(item.padX, 0, -item.padX, 0);
                    // A text cut at its left end is held to the right, so the end that is kept
                    // stays in place.
                    const int align = Qt::AlignVCenter | (item.elide == Qt::ElideLeft ? Qt::AlignRight : Qt::AlignLeft);
                    FittedText::draw(p, inner, item.font, item.text, align, item.elide);
                } else {
                    const QSizeF ts = texts_[r][i].size();
                    p.drawStaticText(QPointF(rect.center().x() - ts.width() / 2, rect.center().y() - ts.height() / 2),
                                     texts_[r][i]);
                }
                break;
            }
        }
    }
}

// The whole rectangle counts, padding included. Items with a negative action are passed over, and
// -1 means nothing clickable was hit.
int SimRowCanvas::hitAction(QPointF pos) const {
    const Laid& l = laid();
    for (std::size_t r = 0; r < rows_.size(); ++r)
        for (std::size_t i = 0; i < rows_[r].items.size(); ++i)
            if (rows_[r].items[i].action >= 0 && l.rects[l.first[r] + i].contains(pos))
                return rows_[r].items[i].action;
    return -1;
}

void SimRowCanvas::mousePressEvent(QMouseEvent* event) {
    // A press only remembers the action; pressing any other button forgets it.
    pressed_ = event->button() == Qt::LeftButton ? hitAction(event->position()) : -1;
}

void SimRowCanvas::mouseReleaseEvent(QMouseEvent* event) {
    const int action = pressed_;
    pressed_ = -1;
    // Runs only if the release lands on an item with the same action, so dragging off before
    // letting go cancels the click.
    if (action < 0 || event->button() != Qt::LeftButton || hitAction(event->position()) != action) return;
    // An index beyond the list or an empty function makes the click do nothing.
    if (std::size_t(action) < actions_.size() && actions_[std::size_t(action)]) {
        // The action may change what this canvas shows; take it out first.
        const std::function<void()> run = actions_[std::size_t(action)];
        run();
    }
}

}  // namespace velmora
