/*
 * Shows the statistics of closed trades, with a two-way switch between all of them and today's. A
 * click on the switch emits indexChanged, which calls rebuild(); that takes the engine's trades,
 * narrows them with today() if need be, and hands the resulting statistics to the curve, the
 * metric labels and the exit counts. The widgets are built once in the constructor, and later
 * passes change only their contents, colours and visibility. With no trade to count, a short note
 * takes the body's place.
 */
#include "panels/SimPerformanceCard.h"

#include "panels/EquityCurve.h"
#include "panels/SimFigureLabel.h"
#include "panels/SimPanel.h"
#include "shell/Fonts.h"
#include "shell/Theme.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

// ---- SimSegmentedPicker

SimSegmentedPicker::SimSegmentedPicker(QStringList titles, QWidget* parent)
    : QWidget(parent), titles_(std::move(titles)) {
    setCursor(Qt::PointingHandCursor);
}

// An index out of range or already chosen is ignored, so listeners hear only of real changes.
// index_ is stored before the signal goes out, because the card's slot reads it back through
// perfToday().
void SimSegmentedPicker::setIndex(int index) {
    if (index == index_ || index < 0 || index >= titles_.size()) return;
    index_ = index;
    update();
    Q_EMIT indexChanged(index);
}

// Both edges are worked out from the full width, so neighbours share an edge and no pixel is lost
// to rounding: at width 111 with two titles the segments run from 0 to 55 and from 55 to 111. The
// count is held at 1 or more to keep the division valid when there are no titles.
QRect SimSegmentedPicker::segmentRect(int index) const {
    const int n = int(std::max<qsizetype>(1, titles_.size()));
    const int x0 = width() * index / n;
    const int x1 = width() * (index + 1) / n;
    return {x0, 0, x1 - x0, height()};
}

QSize SimSegmentedPicker::sizeHint() const { return {110, QFontMetrics(font()).height() + 6}; }

// Hit testing uses the same segmentRect() as the painting, so a click picks the segment seen under
// it.
void SimSegmentedPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    for (int i = 0; i < titles_.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) setIndex(i);
}

void SimSegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Color::translucentWhite(0.08));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    // The highlight goes over the track and under the titles, inset so that the track shows around
    // it as a rim.
    p.setBrush(Color::translucentWhite(0.22));
    p.drawRoundedRect(QRectF(segmentRect(index_)).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
    p.setFont(font());
    for (int i = 0; i < titles_.size(); ++i) {
        p.setPen(i == index_ ? Color::white() : Color::translucentWhite(0.7));
        p.drawText(segmentRect(i), Qt::AlignCenter, titles_[i]);
    }
}

// ---- SimPerformanceCard

namespace {

// metrics() pairs entry i with the i-th value of its own table, so a name moved here needs its
// value moved there too.
constexpr std::array<const char*, 12> kLabels = {"Trades",   "Win rate", "Profit factor", "Net P&L",
                                                 "Expectancy", "Payoff", "Avg win",       "Avg loss",
                                                 "Max DD",   "Best",     "Worst",         "Avg time"};

}  // namespace

std::array<SimPerformanceCard::Metric, 12> SimPerformanceCard::metrics(const SimEngine::Stats& s) {
    const QColor white = Color::white();
    const QColor teal = SimPanel::teal();
    const QColor red = SimPanel::red();
    const auto pick = [&](bool good) { return good ? teal : red; };
    // printf formatting would spell an infinite factor "inf". It still passes the >= 1 test below
    // and comes out teal.
    const QString pf = std::isinf(s.profitFactor) ? QStringLiteral("∞") : QString::asprintf("%.2f", s.profitFactor);
    const std::array<std::pair<QString, QColor>, 12> v = {{
        {QString::number(s.count), white},
        {QString::asprintf("%.0f%%", s.winRate), pick(s.winRate >= 50)},
        {pf, pick(s.profitFactor >= 1)},
        {SimPanel::signedMoney(s.net), SimPanel::signColor(s.net)},
        {SimPanel::signedMoney(s.expectancy), SimPanel::signColor(s.expectancy)},
        {QString::asprintf("%.2f", s.payoff), pick(s.payoff >= 1)},
        {SimPanel::signedMoney(s.avgWin), teal},
        // Never above 0; one that reads +0.00 (no losing trade) is no loss.
        {SimPanel::signedMoney(s.avgLoss), SimPanel::signColor(s.avgLoss)},
        {SimPanel::num(s.maxDrawdown), red},
        {SimPanel::signedMoney(s.best), teal},
        {SimPanel::signedMoney(s.worst), SimPanel::signColor(s.worst)},
        {SimPanel::dur(s.avgDurationSec), white},
    }};
    std::array<Metric, 12> out;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = Metric{QString::fromUtf8(kLabels[i]), v[i].first, v[i].second};
    return out;
}

QList<SimEngine::Trade> SimPerformanceCard::today(const QList<SimEngine::Trade>& trades, double now) {
    const QDate day = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now * 1000))).date();
    // The day's bounds once; a local-time conversion per trade is a time-zone
    // lookup each.
    const double startMs = double(day.startOfDay().toMSecsSinceEpoch());
    // The end is the start of the next calendar day rather than 24 hours on, since a day on which
    // the clocks change may last 23 or 25 hours.
    const double endMs = double(day.addDays(1).startOfDay().toMSecsSinceEpoch());
    QList<SimEngine::Trade> out;
    for (const SimEngine::Trade& t : trades) {
        // closedAt is shifted to the epoch that `now` uses before it is compared in milliseconds.
        const double ms = (t.closedAt + SimEngine::kEpochTo2001) * 1000.0;
        // The range is half-open: a trade closed exactly at midnight counts for the day that
        // begins, not for the one that ends.
        if (ms >= startMs && ms < endMs) out.append(t);
    }
    return out;
}

SimPerformanceCard::SimPerformanceCard(SimPanel& panel, QWidget* parent) : SimCard(parent), panel_(panel) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    col->setSpacing(7);
    auto* head = new QHBoxLayout();
    head->addWidget(SimPanel::makeLabel(QStringLiteral("PERFORMANCE"), Font::saira(11, Font::Weight::semibold),
                                        SimPanel::gray(), this));
    head->addStretch(1);
    picker_ = new SimSegmentedPicker({QStringLiteral("All"), QStringLiteral("Today")}, this);
    picker_->setFixedWidth(110);
    // The trades are the same after a click, so rebuild() decides by comparing the choice with the
    // one it last showed.
    connect(picker_, &SimSegmentedPicker::indexChanged, this, [this] { rebuild(false); });
    head->addWidget(picker_);
    col->addLayout(head);

    none_ = SimPanel::makeLabel(QStringLiteral("no closed trades yet"), Font::saira(12), SimPanel::gray(), this);
    col->addWidget(none_);

    body_ = new QWidget(this);
    auto* bodyCol = new QVBoxLayout(body_);
    bodyCol->setContentsMargins(0, 0, 0, 0);
    bodyCol->setSpacing(7);
    curve_ = new EquityCurve(body_);
    bodyCol->addWidget(curve_);
    auto* grid = new QGridLayout();
    grid->setVerticalSpacing(6);
    // Cells fill row by row: i = 4 lands in row 1, column 1.
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
        auto* cell = new QWidget(body_);
        auto* c = new QVBoxLayout(cell);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(0);
        labels_[i] = SimPanel::makeLabel(QString::fromUtf8(kLabels[i]), Font::saira(10), SimPanel::gray(), cell);
        values_[i] = new SimFigureLabel(QString(), Font::saira(13, Font::Weight::semibold), Color::white(), cell);
        c->addWidget(labels_[i]);
        c->addWidget(values_[i]);
        // An explicit minimum replaces the one the labels would ask for, so a long figure cannot
        // force the column wider.
        cell->setMinimumWidth(10);
        grid->addWidget(cell, int(i / 3), int(i % 3), Qt::AlignLeft);
    }
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    bodyCol->addLayout(grid);
    auto* exits = new QHBoxLayout();
    exits->setSpacing(10);
    exits->addWidget(SimPanel::makeLabel(QStringLiteral("Exits:"), Font::saira(11), SimPanel::gray(), body_));
    const std::array<QColor, 4> exitColors = {SimPanel::teal(), SimPanel::red(), Color::white(), SimPanel::gray()};
    for (std::size_t i = 0; i < exits_.size(); ++i) {
        // The fees figure gives way to the counts when it is huge.
        exits_[i] = i == 3 ? new SimFigureLabel(QString(), Font::saira(12), exitColors[i], body_)
                           : SimPanel::makeLabel(QString(), Font::saira(12), exitColors[i], body_);
        if (i == 3) exits->addStretch(1);
        exits->addWidget(exits_[i]);
    }
    bodyCol->addLayout(exits);
    col->addWidget(body_);
    // Comes last, as it writes to the labels, the curve and the body created above.
    rebuild(true);
}

bool SimPerformanceCard::perfToday() const { return picker_->index() == 1; }

// A turned day is noticed at the next call, as no timer runs here. With All chosen it changes
// nothing, and a later switch to Today recomputes anyway because shownToday_ differs.
void SimPerformanceCard::rebuild(bool tradesChanged) {
    const bool todayOn = perfToday();
    const double now = panel_.now();
    const QDate day = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now * 1000))).date();
    const bool dayTurned = todayOn && day != shownDay_;
    if (built_ && !tradesChanged && todayOn == shownToday_ && !dayTurned) return;
    built_ = true;
    shownToday_ = todayOn;
    shownDay_ = day;
    ++computations_;

    const QList<SimEngine::Trade>& all = panel_.engine().trades();
    const SimEngine::Stats s = SimEngine::stats(todayOn ? today(all, now) : all);
    none_->setVisible(s.count == 0);
    body_->setVisible(s.count > 0);
    // The body keeps its old texts while hidden; the pass that shows it again also rewrites them
    // before the event loop can paint.
    if (s.count == 0) return;
    curve_->setPoints(s.curve);
    const std::array<Metric, 12> m = metrics(s);
    for (std::size_t i = 0; i < m.size(); ++i) {
        values_[i]->setText(m[i].value);
        QPalette pal = values_[i]->palette();
        pal.setColor(QPalette::WindowText, m[i].color);
        values_[i]->setPalette(pal);
    }
    exits_[0]->setText(QStringLiteral("TP %1").arg(s.tpExits));
    exits_[1]->setText(QStringLiteral("SL %1").arg(s.slExits));
    exits_[2]->setText(QStringLiteral("Manual %1").arg(s.manualExits));
    exits_[3]->setText(QStringLiteral("Fees ") + SimPanel::num(s.fees));
}

}  // namespace velmora
