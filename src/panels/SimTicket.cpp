/*
 * Builds the order ticket and turns its button presses into orders. The controls write into
 * values_, and changed() goes out when the quantity, a distance, the unit or the bracket switch
 * takes a new value; price texts are stored without it. Each trade button calls enter(), which
 * stops at an unreadable price or bracket distance and otherwise calls place_. What place_
 * returns, or the reason for stopping, is shown in a status line whose room is reserved. The small
 * button, stepper and status widgets used by the ticket paint themselves.
 */
#include "panels/SimTicket.h"

#include "shell/Fonts.h"
#include "shell/Theme.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora {

namespace {

using Side = SimEngine::Side;
using OrderType = SimEngine::OrderType;

// Labels, fields and buttons read their text colour from different palette roles; setting all
// three lets one helper serve labels and check boxes alike.
void setTextColor(QWidget* w, const QColor& color) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    pal.setColor(QPalette::ButtonText, color);
    w->setPalette(pal);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

QHBoxLayout* rowLayout(QWidget* row, int spacing) {
    auto* l = new QHBoxLayout(row);
    // No margins, so that the rows line up with the card's padding and only the column's spacing
    // separates them.
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// Black 0.4 under the text, no border, rounded at 4.
QString fieldStyle(int vertical, int horizontal) {
    return QStringLiteral("QLineEdit { background: rgba(0, 0, 0, 102); border: none; border-radius: 4px;"
                          " padding: %1px %2px; color: white; }")
        .arg(vertical)
        .arg(horizontal);
}

}  // namespace

// ---- SimTradeButton

SimTradeButton::SimTradeButton(const QString& label, QColor color, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
    setText(label);
    setFont(Font::saira(12, Font::Weight::semibold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SimTradeButton::sizeHint() const {
    const QFontMetricsF fm(font());
    return {int(std::ceil(fm.horizontalAdvance(text()))) + 12, int(std::ceil(fm.height())) + 12};
}

// The width may go down to 20 so that buttons sharing a row can shrink with a narrow card; the
// height stays the full one.
QSize SimTradeButton::minimumSizeHint() const { return {20, sizeHint().height()}; }

void SimTradeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = color_;
    // Slightly see-through at rest and solid while held down, which is the button's only sign of a
    // press.
    fill.setAlphaF(isDown() ? 1.0f : 0.85f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 5, 5);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- SimStepper

SimStepper::SimStepper(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void SimStepper::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The upper half steps up and the lower half down: at a height of 24, y = 11 gives 1 and y =
    // 12 gives -1. It acts on the press, without waiting for the release.
    Q_EMIT stepped(event->position().y() < height() / 2.0 ? 1 : -1);
}

void SimStepper::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Color::translucentWhite(0.12));
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setPen(QPen(Color::translucentWhite(0.85), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double cx = width() / 2.0;
    const double h = height();
    // Both arrows are placed by shares of the height, mirrored about the middle: at a height of 20
    // the upper tip is at 4 and the lower at 16.
    QPainterPath up;
    up.moveTo(cx - 3, h * 0.34);
    up.lineTo(cx, h * 0.2);
    up.lineTo(cx + 3, h * 0.34);
    QPainterPath down;
    down.moveTo(cx - 3, h * 0.66);
    down.lineTo(cx, h * 0.8);
    down.lineTo(cx + 3, h * 0.66);
    p.setBrush(Qt::NoBrush);
    p.drawPath(up);
    p.drawPath(down);
}

// ---- SimStatusLine

SimStatusLine::SimStatusLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(Font::saira(11));
    setTextColor(this, SimPanel::red());
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Counts in the same line spacing as paintEvent(), so kLines lines fit the place the ticket
// reserves.
int SimStatusLine::reservedHeight() const {
    return int(std::ceil(QFontMetricsF(font()).lineSpacing() * kLines));
}

void SimStatusLine::paintEvent(QPaintEvent*) {
    // Word-wrapped within its lines; what does not fit ends the last line
    // in an ellipsis, the whole message in the tooltip.
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF fm(font());
    QTextLayout layout(text(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    bool cut = false;
    // createLine() returns an invalid line once the text is used up, which ends the loop for a
    // message shorter than kLines.
    for (int line = 0;; ++line) {
        QTextLine l = layout.createLine();
        if (!l.isValid()) break;
        l.setLineWidth(width());
        if (line == kLines - 1) {
            // The last line takes everything from its start to the end of the message, not just
            // what wrapping would give it, so that the ellipsis appears exactly when something is
            // left out.
            const QString rest = text().mid(l.textStart());
            const QString shown = fm.elidedText(rest, Qt::ElideRight, width());
            cut = shown != rest;
            p.drawText(QPointF(0, y + fm.ascent()), shown);
            break;
        }
        l.setPosition(QPointF(0, y));
        l.draw(&p, QPointF());
        y += fm.lineSpacing();
    }
    layout.endLayout();
    const QString tip = cut ? text() : QString();
    // Compared first, because setting a tooltip sends the widget an event, which need not happen
    // on every paint.
    if (toolTip() != tip) setToolTip(tip);
}

// ---- SimTicket

int SimTicket::distanceFieldWidth(const QFont& font) {
    // The widest distance the field takes shows whole, as the field writes
    // it (grouped in the user's notation), with the field's padding and
    // room for the caret.
    const QFontMetricsF fm(font);
    // Both ends are measured since the minus sign takes room too.
    double widest = 0;
    for (const int v : {-SimPanel::kMaxDistance, SimPanel::kMaxDistance})
        widest = std::max(widest, fm.horizontalAdvance(QLocale().toString(v)));
    // The 2 * 3 is the side padding distanceField() passes to fieldStyle(), so they have to change
    // together; the 6 is for the caret. A widest text of 40.2 gives 41 + 6 + 6 = 53, and nothing
    // goes under 44.
    return std::max(44, int(std::ceil(widest)) + 2 * 3 + 6);
}

SimTicket::SimTicket(Place place, QWidget* parent) : SimCard(parent), place_(std::move(place)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    col->setSpacing(8);

    // Quantity and bracket switch.
    auto* qtyRow = new QWidget(this);
    auto* qtyLayout = rowLayout(qtyRow, 6);
    qtyLayout->addWidget(plainLabel(QStringLiteral("QTY"), Font::saira(12), SimPanel::gray(), qtyRow));
    qtyLabel_ = plainLabel(QString::number(values_.qty), Font::saira(14, Font::Weight::semibold),
                           Qt::white, qtyRow);
    // A fixed width keeps the stepper in place when the number gains or loses a digit, so repeated
    // clicks stay on it.
    qtyLabel_->setFixedWidth(34);
    qtyLabel_->setAlignment(Qt::AlignCenter);
    qtyLayout->addWidget(qtyLabel_);
    stepper_ = new SimStepper(qtyRow);
    qtyLayout->addWidget(stepper_);
    // Steps from the current quantity; setQty() holds the result within the limits.
    connect(stepper_, &SimStepper::stepped, this, [this](int d) { setQty(values_.qty + d); });
    qtyLayout->addStretch(1);
    bracketBox_ = new QCheckBox(QStringLiteral("Bracket"), qtyRow);
    bracketBox_->setFont(Font::saira(12));
    setTextColor(bracketBox_, Qt::white);
    // Set before toggled is connected below, so building the ticket does not announce a change.
    bracketBox_->setChecked(values_.bracketOn);
    qtyLayout->addWidget(bracketBox_);
    col->addWidget(qtyRow);

    // Bracket distances and their unit.
    bracketRow_ = new QWidget(this);
    // bracketRow_ has to exist before distanceField() is called, as that makes its fields children
    // of this row.
    auto* br = rowLayout(bracketRow_, 10);
    br->addWidget(plainLabel(QStringLiteral("SL"), Font::saira(12), SimPanel::red(), bracketRow_));
    // The field writes through this pointer, and its handlers compare the address to tell
    // stop-loss from take-profit. It points into values_, which therefore has to stay where it is.
    slField_ = distanceField(&values_.slTicks);
    br->addWidget(slField_);
    br->addWidget(plainLabel(QStringLiteral("TP"), Font::saira(12), SimPanel::teal(), bracketRow_));
    tpField_ = distanceField(&values_.tpTicks);
    br->addWidget(tpField_);
    ticksBox_ = new QCheckBox(QStringLiteral("Ticks"), bracketRow_);
    pointsBox_ = new QCheckBox(QStringLiteral("Points"), bracketRow_);
    for (QCheckBox* box : {ticksBox_, pointsBox_}) {
        box->setFont(Font::saira(11));
        setTextColor(box, Qt::white);
        br->addWidget(box);
    }
    br->addStretch(1);
    // A pair of radio buttons: ticking one picks its unit, unticking does
    // nothing (the box shows ticked again).
    connect(ticksBox_, &QCheckBox::clicked, this, [this](bool on) {
        // clicked comes from the user only, not from setChecked(), so setUseTicks() can set both
        // boxes without calling itself again.
        if (on) setUseTicks(true);
        else ticksBox_->setChecked(values_.useTicks);
    });
    connect(pointsBox_, &QCheckBox::clicked, this, [this](bool on) {
        if (on) setUseTicks(false);
        else pointsBox_->setChecked(!values_.useTicks);
    });
    ticksBox_->setChecked(values_.useTicks);
    pointsBox_->setChecked(!values_.useTicks);
    col->addWidget(bracketRow_);
    // Unticking "Bracket" hides the row but keeps its place: a click aimed
    // at a button below must not land on the one that slid up into it.
    QSizePolicy keepPlace = bracketRow_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    bracketRow_->setSizePolicy(keepPlace);
    bracketRow_->setVisible(values_.bracketOn);
    connect(bracketBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (on == values_.bracketOn) return;
        values_.bracketOn = on;
        // Hiding the row leaves the distances in values_ as they were, so they are back when the
        // bracket is switched on again.
        bracketRow_->setVisible(on);
        Q_EMIT changed();
    });

    // Market, limit and stop rows.
    auto* market = new QWidget(this);
    auto* ml = rowLayout(market, 8);
    // The button's label is also the key button() finds it by.
    ml->addWidget(tradeButton(QStringLiteral("BUY MKT"), SimPanel::teal(),
                              [this] { enter(Side::buy, OrderType::market); }));
    ml->addWidget(tradeButton(QStringLiteral("SELL MKT"), SimPanel::red(),
                              [this] { enter(Side::sell, OrderType::market); }));
    col->addWidget(market);

    auto* limit = new QWidget(this);
    auto* ll = rowLayout(limit, 8);
    limitField_ = priceField(QStringLiteral("limit price"), &values_.limitText);
    ll->addWidget(limitField_);
    ll->addWidget(tradeButton(QStringLiteral("BUY LMT"), SimPanel::teal(),
                              [this] { enter(Side::buy, OrderType::limit); }));
    ll->addWidget(tradeButton(QStringLiteral("SELL LMT"), SimPanel::red(),
                              [this] { enter(Side::sell, OrderType::limit); }));
    col->addWidget(limit);

    auto* stop = new QWidget(this);
    auto* sl = rowLayout(stop, 8);
    stopField_ = priceField(QStringLiteral("stop price"), &values_.stopText);
    sl->addWidget(stopField_);
    sl->addWidget(tradeButton(QStringLiteral("BUY STP"), SimPanel::teal(),
                              [this] { enter(Side::buy, OrderType::stop); }));
    sl->addWidget(tradeButton(QStringLiteral("SELL STP"), SimPanel::red(),
                              [this] { enter(Side::sell, OrderType::stop); }));
    col->addWidget(stop);

    // Last, on a place of its own that is there with or without a message,
    // so that a message coming or going moves nothing in the ticket nor the
    // cards under it.
    auto* statusPlace = new QWidget(this);
    auto* statusColumn = new QVBoxLayout(statusPlace);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    status_ = new SimStatusLine(statusPlace);
    statusColumn->addWidget(status_);
    // Read after the status line has set its own font, on which the height depends. Only the label
    // inside is hidden; the place keeps this height.
    statusPlace->setFixedHeight(status_->reservedHeight());
    status_->hide();
    col->addWidget(statusPlace);
}

// Checks come in order: the price this order type needs, then the bracket distances, then place_.
// The first problem ends the press with its message and no order. A market order passes neither
// price, a limit order only the limit, a stop order only the stop.
void SimTicket::enter(Side side, OrderType type) {
    std::optional<double> limit;
    std::optional<double> stop;
    if (type != OrderType::market) {
        const bool isLimit = type == OrderType::limit;
        // Only the field belonging to the order type is read, so something unreadable in the other
        // one does not hold the order up.
        const QString& text = isLimit ? values_.limitText : values_.stopText;
        const QString problem = SimPanel::priceProblem(
            isLimit ? QStringLiteral("limit price") : QStringLiteral("stop price"), text);
        if (!problem.isEmpty()) {
            setStatus(problem);
            return;
        }
        (isLimit ? limit : stop) = SimPanel::readPrice(text);
    }
    // An order whose bracket is not what was typed would go in protected
    // otherwise than the trader believes: it does not go in.
    if (const QString unread = unreadDistance(); !unread.isEmpty()) {
        // The note is used up by being reported. If the field has since gone back to its last good
        // distance, the next press goes in with the distance now shown; text that is still
        // unreadable is refused again.
        distanceNote_.clear();
        setStatus(unread + QStringLiteral(" No order placed."));
        return;
    }
    // An empty answer hides the line, and so clears a message left by an earlier press.
    setStatus(place_ ? place_(side, type, limit, stop) : QString());
}

QString SimTicket::unreadDistance() const {
    // With the bracket off its distances play no part, so they cannot hold back an order.
    if (!values_.bracketOn) return {};
    const struct {
        QLineEdit* edit;
        int value;
        QString name;
    } fields[] = {{slField_, values_.slTicks, QStringLiteral("stop-loss distance")},
                  {tpField_, values_.tpTicks, QStringLiteral("take-profit distance")}};
    // Text still standing in a field is looked at first. Once editing has ended the field shows a
    // good number again, and only distanceNote_ remembers that something else had been typed.
    for (const auto& f : fields)
        if (!SimPanel::readDistance(f.edit->text()))
            return SimPanel::distanceProblem(f.name, f.edit->text(), f.value);
    return distanceNote_;
}

void SimTicket::setStatus(const QString& text) {
    // Fields made before the status line already have handlers that call this.
    if (!status_) return;
    // isVisible() is also false while the ticket itself is hidden; the same message is then simply
    // set again.
    if (text == status_->text() && status_->isVisible() == !text.isEmpty()) return;
    status_->setText(text);
    status_->setVisible(!text.isEmpty());
}

// The label has to match in full, including case; nullptr when no button has it.
SimTradeButton* SimTicket::button(const QString& label) const {
    for (SimTradeButton* b : buttons_)
        if (b->text() == label) return b;
    return nullptr;
}

QLineEdit* SimTicket::distanceField(int* field) {
    auto* edit = new QLineEdit(QLocale().toString(*field), bracketRow_);
    edit->setPlaceholderText(QStringLiteral("ticks"));
    edit->setFont(Font::saira(12));
    edit->setFixedWidth(distanceFieldWidth(edit->font()));
    edit->setAlignment(Qt::AlignCenter);
    edit->setStyleSheet(fieldStyle(3, 3));
    // Only a whole number within the distances the field takes is taken;
    // anything else leaves the distance as it was and is replaced by it when
    // editing ends.
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) {
        const std::optional<int> value = SimPanel::readDistance(text);
        // Only this field's own note is mended by it: the other field's
        // unread distance still stands.
        const QString name = field == &values_.slTicks ? QStringLiteral("The stop-loss distance")
                                                       : QStringLiteral("The take-profit distance");
        // The match relies on distanceProblem() opening its message with these very words, so its
        // wording and the names here have to be changed together.
        if (value && distanceNote_.startsWith(name)) distanceNote_.clear();
        // Each readable number is taken while typing, without waiting for editing to end.
        // Unreadable text leaves the old distance in force, and an equal number sends no signal.
        if (!value || *value == *field) return;
        *field = *value;
        Q_EMIT changed();
    });
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, field] {
        if (!SimPanel::readDistance(edit->text())) {
            // Made before the text is replaced below, since it quotes what was typed along with
            // the distance that stays.
            distanceNote_ = SimPanel::distanceProblem(
                field == &values_.slTicks ? QStringLiteral("stop-loss distance")
                                          : QStringLiteral("take-profit distance"),
                edit->text(), *field);
            setStatus(distanceNote_);
        }
        // Runs for good input as well, which puts a taken number into the user's notation. It does
        // not come back through the handler above: textEdited is not sent for setText().
        edit->setText(QLocale().toString(*field));
    });
    return edit;
}

QLineEdit* SimTicket::priceField(const QString& placeholder, QString* text) {
    auto* edit = new QLineEdit(this);
    edit->setPlaceholderText(placeholder);
    edit->setFont(Font::saira(12));
    edit->setFixedWidth(92);
    edit->setStyleSheet(fieldStyle(4, 6));
    // textChanged also reports text set by code, unlike textEdited. The text is stored as typed
    // and not judged until enter() reads it, so a half-typed price raises no message.
    connect(edit, &QLineEdit::textChanged, this, [this, text](const QString& t) {
        *text = t;
        // The message spoke of the text as it was.
        setStatus(QString());
    });
    return edit;
}

SimTradeButton* SimTicket::tradeButton(const QString& label, const QColor& color,
                                       std::function<void()> action) {
    // Starts as the ticket's child; adding it to a row's layout hands it to that row's widget.
    auto* button = new SimTradeButton(label, color, this);
    connect(button, &QAbstractButton::clicked, this, std::move(action));
    buttons_.append(button);
    return button;
}

void SimTicket::setQty(int qty) {
    // Stepping past either limit ends at the value already held, so the next line returns without
    // a signal.
    const int q = std::clamp(qty, SimPanel::kMinQty, SimPanel::kMaxQty);
    if (q == values_.qty) return;
    values_.qty = q;
    qtyLabel_->setText(QString::number(q));
    Q_EMIT changed();
}

void SimTicket::setUseTicks(bool useTicks) {
    // Both boxes are set before the early return, so they show one ticked and one clear even when
    // the unit stays the same.
    ticksBox_->setChecked(useTicks);
    pointsBox_->setChecked(!useTicks);
    if (useTicks == values_.useTicks) return;
    // Only the unit changes. The numbers in the fields are not converted, so a distance of 40
    // ticks becomes 40 points.
    values_.useTicks = useTicks;
    Q_EMIT changed();
}

}  // namespace velmora
