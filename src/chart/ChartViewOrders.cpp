// Trading the simulator on the chart: the hit tests of order, position and
// projected bracket lines (drawn by the pane's overlay, which must match the
// 6-point reach here) and of the "✕"s where the overlay drew them, dragging
// the lines, and the right-click order menu.

#include "chart/ChartView.h"

#include "feed/FixedText.h"
#include "sim/SimEngine.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QContextMenuEvent>
#include <QMenu>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

namespace velmora {

namespace {
namespace VELMORA_UNITY_ID {

constexpr double kReach = 6;  // points between the pointer and a line it can grab

class EventWatch : public QObject {
public:
    explicit EventWatch(std::function<bool(QObject*, QEvent*)> seen) : seen_(std::move(seen)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override { return seen_(watched, e); }

private:
    std::function<bool(QObject*, QEvent*)> seen_;
};

QString priceText(double p) {
    if (p == std::floor(p) && p >= 100) return fixedText(p, 0);
    return fixedText(p, 2);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace

std::optional<double> ChartView::yForPrice(double price) const {
    const ChartRenderer* r = renderer_.get();
    if (!r || !(r->yMinManual < r->yMaxManual)) return std::nullopt;
    const double h = height();
    return h * (1 - ((price - r->yMinManual) * 1.8 / (r->yMaxManual - r->yMinManual) - 0.9)) / 2;
}

std::optional<double> ChartView::priceAtY(double y) const {
    const ChartRenderer* r = renderer_.get();
    const double h = height();
    if (!r || !(h > 0) || !(r->yMinManual < r->yMaxManual)) return std::nullopt;
    const double p = r->yMinManual + (1 - 2 * y / h + 0.9) * (r->yMaxManual - r->yMinManual) / 1.8;
    if (!std::isfinite(p)) return std::nullopt;
    return p;
}

double ChartView::simBadgeX(double w, double newestRight) {
    const double byColumn =
        std::max(w - kPriceAxisWidth - ChartViewState::panelWidth(w) - 80, 240.0);
    if (!std::isfinite(newestRight)) return byColumn;
    // A narrow pane keeps the newest candles where the labels would stand
    // by the strike column; they go left of the newest tenth of the view
    // instead, where nothing moves under them, when they fit there.
    const double newestLeft = newestRight - 0.1 * w;
    const bool onNewest = newestRight > byColumn - kSimLabelReach && newestLeft < byColumn + 2;
    const double left = newestLeft - 4;
    return onNewest && left >= kSimLabelReach ? left : byColumn;
}

double ChartView::newestRight() const {
    const ChartRenderer* r = renderer_.get();
    if (!r || r->candles.empty() || !(r->visibleCount > 0))
        return std::numeric_limits<double>::quiet_NaN();
    return width() * (static_cast<double>(r->candles.size()) - 0.5 - r->firstVisible) /
           r->visibleCount;
}

std::pair<double, double> ChartView::closeButtonBand() const {
    const double x0 = simBadgeX(width(), newestRight());
    return {x0 - 16, x0 + 2};
}

bool ChartView::onCloseBand(double x) const {
    const auto [first, last] = closeButtonBand();
    return x >= first && x <= last;
}

bool ChartView::withinReach(std::optional<double> lineY, double y) const {
    return lineY && std::isfinite(*lineY) && std::abs(*lineY - y) <= VELMORA_UNITY_ID::kReach;
}

std::optional<QUuid> ChartView::simOrderNearY(double y) const {
    if (simRoot_.isEmpty() || !renderer_) return std::nullopt;
    for (const SimEngine::Order& o : engine().orders()) {
        if (o.sym != simRoot_) continue;
        const std::optional<double> price = o.limitPrice ? o.limitPrice : o.stopPrice;
        if (!price) continue;
        if (withinReach(yForPrice(*price), y)) return o.id;
    }
    return std::nullopt;
}

std::optional<std::pair<QUuid, QString>> ChartView::simProjLegNearY(double y) const {
    if (simRoot_.isEmpty() || !renderer_) return std::nullopt;
    for (const SimEngine::Order& o : engine().orders()) {
        if (o.sym != simRoot_ || o.state != SimEngine::OrderState::working || !o.tag.isEmpty() ||
            !o.bracket) {
            continue;
        }
        const SimEngine::ProjectedBracket legs = SimEngine::projectedBracket(o);
        if (legs.sl && withinReach(yForPrice(*legs.sl), y)) {
            return std::pair{o.id, SimEngine::kStopLossTag};
        }
        if (legs.tp && withinReach(yForPrice(*legs.tp), y)) {
            return std::pair{o.id, SimEngine::kTakeProfitTag};
        }
    }
    return std::nullopt;
}

bool ChartView::positionLineNear(double y) const {
    if (simRoot_.isEmpty() || !renderer_) return false;
    const auto& positions = engine().positions();
    const auto it = positions.constFind(simRoot_);
    if (it == positions.constEnd() || it->qty == 0) return false;
    return withinReach(yForPrice(it->avg), y);
}

std::optional<ChartView::CloseTarget> ChartView::closeTargetAt(QPointF p) const {
    if (simRoot_.isEmpty() || !closeTargets) return std::nullopt;
    for (CloseTarget& target : closeTargets())
        if (target.rect.contains(p)) return std::move(target);
    return std::nullopt;
}

bool ChartView::onCloseButton(double x, double y) const {
    if (closeTargets) return closeTargetAt(QPointF(x, y)).has_value();
    if (simRoot_.isEmpty() || !renderer_ || !onCloseBand(x)) return false;
    return simOrderNearY(y).has_value() || positionLineNear(y);
}

void ChartView::refused(const QString& root, const QString& what,
                        const SimEngine::Refusal& refusal) {
    if (refusal.marketClosed) {
        if (onMarketClosedOrder) onMarketClosedOrder();
        return;
    }
    if (onOrderRefused) onOrderRefused(root, what, refusal.reason);
}

bool ChartView::orderMouseDown(QPointF p) {
    // A press begins a new gesture: whatever drag was left open ended
    // without the release that alone changes an order.
    if (drag_) cancelDrag("a new press");
    // A "✕" where a layer drew it, wherever its badge stands.
    if (closeTargets) {
        if (const std::optional<CloseTarget> target = closeTargetAt(p)) {
            if (target->order) {
                if (const auto refusal = engine().cancel(*target->order))
                    refused(simRoot_, QStringLiteral("Order not cancelled"), *refusal);
            } else if (const auto refusal = engine().flatten(simRoot_)) {
                refused(simRoot_, QStringLiteral("Position not closed"), *refusal);
            }
            return true;
        }
    }
    // The position is tested first: on the close band within reach of both
    // the position line and an order line, the position is flattened.
    if (!closeTargets && positionLineNear(p.y()) && onCloseBand(p.x())) {
        if (const auto refusal = engine().flatten(simRoot_))
            refused(simRoot_, QStringLiteral("Position not closed"), *refusal);
        return true;
    }
    if (const auto id = simOrderNearY(p.y())) {
        if (!closeTargets && onCloseBand(p.x())) {
            if (const auto refusal = engine().cancel(*id))
                refused(simRoot_, QStringLiteral("Order not cancelled"), *refusal);
            return true;
        }
        OrderDrag d;
        d.order = *id;
        for (const SimEngine::Order& o : engine().orders()) {
            if (o.id == *id) d.startPrice = o.limitPrice ? o.limitPrice : o.stopPrice;
        }
        startDrag(std::move(d));
        return true;
    }
    if (const auto leg = simProjLegNearY(p.y())) {
        OrderDrag d;
        d.leg = *leg;
        for (const SimEngine::Order& o : engine().orders()) {
            if (o.id != leg->first) continue;
            const SimEngine::ProjectedBracket legs = SimEngine::projectedBracket(o);
            d.startPrice = leg->second == SimEngine::kStopLossTag ? legs.sl : legs.tp;
        }
        startDrag(std::move(d));
        return true;
    }
    return false;
}

void ChartView::startDrag(OrderDrag d) {
    d.root = simRoot_;
    d.chartKey = chartKey_;
    d.price = d.startPrice;
    drag_ = std::move(d);
    // Filled or cancelled meanwhile: the line goes back at once.
    dragOrdersWatch_ = connect(&engine(), &SimEngine::ordersChanged, this, [this] {
        if (drag_ && !dragTargetWorking()) cancelDrag("the order is no longer working");
    });
    // Whatever takes the pointer or the keyboard while the button is held
    // (a menu, another pane, another window, Escape) is seen here, wherever
    // it happens, and ends the drag.
    if (!dragWatch_) {
        dragWatch_ = std::make_unique<VELMORA_UNITY_ID::EventWatch>(
            [this](QObject* watched, QEvent* e) { return dragEvent(watched, e); });
    }
    qApp->installEventFilter(dragWatch_.get());
}

void ChartView::cancelDrag(const char* reason) {
    if (!drag_) return;
    endDrag();
    std::printf("[chart] order drag cancelled (%s): nothing changed\n", reason);
    std::fflush(stdout);
    if (onOrderDragMoved) onOrderDragMoved();
}

void ChartView::endDrag() {
    drag_.reset();
    disconnect(dragOrdersWatch_);
    if (dragWatch_) qApp->removeEventFilter(dragWatch_.get());
}

bool ChartView::dragTargetWorking() const {
    if (!drag_) return false;
    const QUuid id = drag_->order ? *drag_->order : drag_->leg->first;
    for (const SimEngine::Order& o : engine().orders()) {
        if (o.id == id) return o.sym == drag_->root && o.state == SimEngine::OrderState::working;
    }
    return false;
}

bool ChartView::dragEvent(QObject* watched, QEvent* e) {
    if (!drag_) return false;
    switch (e->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            cancelDrag("Escape");
            return true;  // the Escape was the drag's
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (watched != this || static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton)
            cancelDrag("another press");
        break;
    case QEvent::MouseButtonRelease:
        // The left button let go over another widget (a popup that took
        // the pointer, another pane): not a release on this chart.
        if (watched != this && watched->isWidgetType() &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            cancelDrag("released elsewhere");
        break;
    case QEvent::Show:
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow() &&
            (static_cast<QWidget*>(watched)->windowType() == Qt::Popup ||
             static_cast<QWidget*>(watched)->isModal()))
            cancelDrag("a popup took the pointer");
        break;
    case QEvent::ApplicationDeactivate:
        cancelDrag("the application lost focus");
        break;
    case QEvent::WindowDeactivate:
        if (watched == window()) cancelDrag("the window lost focus");
        break;
    default:
        break;
    }
    return false;
}

void ChartView::dragTo(double y) {
    const auto price = priceAtY(y);
    if (!price) return;
    const double rounded = SimEngine::roundTick(simRoot_, *price);
    // Past the bottom of the price range the line stays at its last price
    // the order could take.
    if (!std::isfinite(rounded) || !(rounded > 0) || drag_->price == rounded) return;
    drag_->price = rounded;
    if (onOrderDragMoved) onOrderDragMoved();
}

bool ChartView::orderMouseDragged(QPointF p) {
    // The line follows the pointer; the order stays as it is until the
    // drag is let go. Changed on every step, an order passing through the
    // market on its way would fill there, where the trader never meant it.
    if (!drag_) return false;
    if (!dragTargetWorking()) {
        cancelDrag("the order is no longer working");
        return true;
    }
    dragTo(p.y());
    return true;
}

bool ChartView::orderMouseUp(QPointF p) {
    if (!drag_) return false;
    // Only a release over this chart's prices, on the chart the drag began
    // on, still showing its instrument, says where the order goes.
    const bool onPrices = p.x() >= 0 && p.x() < width() - kPriceAxisWidth && p.y() >= 0 &&
                          p.y() < height();
    if (!onPrices) {
        cancelDrag("released outside the price area");
        return true;
    }
    if (drag_->root != simRoot_ || drag_->chartKey != chartKey_) {
        cancelDrag("the chart changed");
        return true;
    }
    if (!dragTargetWorking()) {
        cancelDrag("the order is no longer working");
        return true;
    }
    dragTo(p.y());
    const OrderDrag d = *drag_;
    endDrag();
    // Let go where it was taken: nothing changes.
    if (d.price && d.price != d.startPrice) {
        if (d.leg) {
            if (const auto refusal = engine().modifyProjectedLeg(d.leg->first, d.leg->second, *d.price))
                refused(d.root, QStringLiteral("Bracket not changed"), *refusal);
        } else if (d.order) {
            // Under the rules of any move: a limit let go through the market
            // fills at the book; what is refused stays where it was taken,
            // and the notice says why.
            if (const auto refusal = engine().modify(*d.order, *d.price))
                refused(d.root, QStringLiteral("Order not moved"), *refusal);
        }
    }
    if (onOrderDragMoved) onOrderDragMoved();
    return true;
}

bool ChartView::rightMouseDown(QPointF p, QPointF globalPos) {
    cancelDrag("a right-click");
    if (simRoot_.isEmpty() || !renderer_) return false;  // the base class's handler
    std::unique_ptr<QMenu> menu = buildOrderMenu(p);
    if (!menu) return true;
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(globalPos.toPoint());
    return true;
}

void ChartView::contextMenuEvent(QContextMenuEvent* e) {
    // On a futures chart the press already opened the order menu.
    if (!simRoot_.isEmpty() && renderer_) {
        e->accept();
        return;
    }
    GlFrameWidget::contextMenuEvent(e);
}

std::unique_ptr<QMenu> ChartView::buildOrderMenu(QPointF at) {
    if (simRoot_.isEmpty() || !renderer_) return nullptr;
    if (at.x() >= width() - kPriceAxisWidth) return nullptr;  // the price ruler
    const std::optional<double> raw = priceAtY(at.y());
    if (!raw) return nullptr;
    const QString root = simRoot_;
    SimEngine& eng = engine();
    const double p = SimEngine::roundTick(root, *raw);
    const QString text = VELMORA_UNITY_ID::priceText(p);
    const std::optional<double> last = eng.lastPrice(root);
    const bool below = !last || p <= *last;
    const bool above = !last || *last <= p;

    // What the titles show is what the actions place: the ticket's quantity
    // and bracket, and the root, as they are now.
    const int qty = eng.ticketQty();
    const std::optional<SimEngine::BracketSpec> bracket = eng.ticketBracket();
    const QString n = QString::number(qty);

    auto menu = std::make_unique<QMenu>(this);
    QPointer<ChartView> self(this);
    const auto& positions = eng.positions();
    const auto pos = positions.constFind(root);
    if (pos != positions.constEnd() && pos->qty != 0) {
        const bool isLong = pos->qty > 0;
        const bool addSL = isLong ? below : above;
        const bool addTP = isLong ? above : below;
        const auto protective = [self, root, p](const QString& kind, const QString& what) {
            if (!self) return;
            if (const auto refusal = self->engine().setProtective(root, kind, p))
                self->refused(root, what, *refusal);
        };
        if (addSL) {
            menu->addAction(QStringLiteral("Set SL @ ") + text, this, [protective] {
                protective(SimEngine::kStopLossTag, QStringLiteral("Stop-loss not set"));
            });
        }
        if (addTP) {
            menu->addAction(QStringLiteral("Set TP @ ") + text, this, [protective] {
                protective(SimEngine::kTakeProfitTag, QStringLiteral("Take-profit not set"));
            });
        }
        if (addSL || addTP) menu->addSeparator();
    }
    using Side = SimEngine::Side;
    using Type = SimEngine::OrderType;
    const auto entry = [&](Side side, Type type, const QString& title) {
        menu->addAction(title, this, [self, root, side, type, p, qty, bracket] {
            if (self) self->placeFromMenu(root, side, type, p, qty, bracket);
        });
    };
    if (below)
        entry(Side::buy, Type::limit,
              QStringLiteral("Buy ") + n + QStringLiteral(" Limit @ ") + text);
    if (above)
        entry(Side::sell, Type::limit,
              QStringLiteral("Sell ") + n + QStringLiteral(" Limit @ ") + text);
    menu->addSeparator();
    if (above)
        entry(Side::buy, Type::stop,
              QStringLiteral("Buy ") + n + QStringLiteral(" Stop @ ") + text);
    if (below)
        entry(Side::sell, Type::stop,
              QStringLiteral("Sell ") + n + QStringLiteral(" Stop @ ") + text);

    const auto count = std::count_if(eng.orders().cbegin(), eng.orders().cend(),
                                     [&](const SimEngine::Order& o) { return o.sym == root; });
    if (count > 0) {
        menu->addSeparator();
        menu->addAction(QStringLiteral("Cancel All (") + QString::number(count) + QLatin1Char(')'),
                        this, [self, root] {
                            if (!self) return;
                            if (const auto refusal = self->engine().cancelAll(root))
                                self->refused(root, QStringLiteral("Orders not cancelled"),
                                              *refusal);
                        });
    }
    return menu;
}

void ChartView::placeFromMenu(const QString& root, SimEngine::Side side, SimEngine::OrderType type,
                              double price, int qty,
                              std::optional<SimEngine::BracketSpec> bracket) {
    const QString what = QStringLiteral("Order not placed");
    // A leg the ticket asks for at no distance would be dropped: the entry
    // would go in without the protection the trader set.
    if (const QString problem = SimEngine::bracketProblem(bracket); !problem.isEmpty()) {
        refused(root, what, SimEngine::Refusal{problem});
        return;
    }
    const bool limit = type == SimEngine::OrderType::limit;
    SimEngine::Refusal refusal;
    if (!engine().submit(root, side, type, qty, limit ? std::optional(price) : std::nullopt,
                         limit ? std::nullopt : std::optional(price), bracket, &refusal))
        refused(root, what, refusal);
}

}  // namespace velmora
