#include "shell/PaneToolbar.h"

#include "shell/Fonts.h"
#include "shell/MainView.h"
#include "shell/NYClockView.h"
#include "shell/SymbolGlyph.h"
#include "shell/Theme.h"
#include "state/AppModel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QHBoxLayout>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora {

// ---------------------------------------------------------------- icon

ToolIcon::ToolIcon(QString symbolName, QWidget* parent)
    : QAbstractButton(parent), name_(std::move(symbolName)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void ToolIcon::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    update();
}

QColor ToolIcon::color() const { return active_ ? Color::vlmGreen() : Color::systemGray(); }

QSize ToolIcon::sizeHint() const { return {kSide, kSide}; }

void ToolIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF box(QPointF((width() - kGlyph) / 2, (height() - kGlyph) / 2), QSizeF(kGlyph, kGlyph));
    if (isEnabled()) {
        SymbolGlyph::paint(p, name_, box, color());
        return;
    }
    // A disabled icon is faded as a whole, as the GEX-source button on a
    // stock chart, so that it does not look like one that answers a click;
    // drawn first on its own, its overlapping strokes fade evenly.
    const qreal dpr = devicePixelRatioF();
    QImage glyph(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    glyph.setDevicePixelRatio(dpr);
    glyph.fill(Qt::transparent);
    {
        QPainter g(&glyph);
        SymbolGlyph::paint(g, name_, box, color());
    }
    p.setOpacity(GexSourceButton::kFadedOpacity);
    p.drawImage(QPointF(0, 0), glyph);
}

// ---------------------------------------------------------------- GEX source

namespace {
constexpr double kGexPadX = 7;
constexpr double kGexPadY = 3;
}  // namespace

GexSourceButton::GexSourceButton(QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(kHelp);
}

void GexSourceButton::setLabel(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    updateGeometry();
}

QSize GexSourceButton::sizeHint() const {
    // As wide as the widest source it can name, whichever it names now: a
    // press that changes the source moves nothing after it along the strip.
    const QFontMetricsF fm(font());
    double widest = fm.horizontalAdvance(text());
    for (const QString& source : kSources) widest = std::max(widest, fm.horizontalAdvance(source));
    return {int(std::ceil(widest + 2 * kGexPadX)), int(std::ceil(fm.height() + 2 * kGexPadY))};
}

void GexSourceButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Faded and inert on a stock chart.
    p.setOpacity(isEnabled() ? 1.0 : kFadedOpacity);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(pill, Color::vlmBG());
    p.setFont(font());
    p.setPen(Color::systemGray());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---------------------------------------------------------------- strip

namespace {

// In strip order; the sync place sits between the split and the simulator.
const QStringList& iconNames() {
    static const QStringList names{
        QStringLiteral("cube"),          QStringLiteral("waveform.path.ecg"),
        QStringLiteral("bookmark"),      QStringLiteral("gearshape"),
        QStringLiteral("arrow.clockwise"), QStringLiteral("person.crop.circle"),
        QStringLiteral("rectangle.split.2x1"), QStringLiteral("dollarsign.circle"),
        QStringLiteral("plus")};
    return names;
}

}  // namespace

const std::vector<int>& PaneToolbar::timeframes() {
    static const std::vector<int> minutes{1, 2, 3, 5, 15, 30, 60};
    return minutes;
}

QString PaneToolbar::odteLabel(const QDateTime& now) {
    // A machine without the New York zone uses its own.
    QTimeZone zone(QByteArrayLiteral("America/New_York"));
    if (!zone.isValid()) zone = QTimeZone::systemTimeZone();
    // Qt formats day names in English whatever the machine's language.
    return QStringLiteral("ODTE ") + now.toTimeZone(zone).toString(QStringLiteral("ddd M/d"));
}

PaneToolbar::PaneToolbar(AppModel& model, MainView& pane, QWidget* parent)
    : QWidget(parent), model_(&model), pane_(pane) {
    setFont(Font::saira(13));
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    build();
    connect(&model, &AppModel::chartChanged, this, &PaneToolbar::scheduleRefresh);
    connect(&model, &AppModel::configChanged, this, &PaneToolbar::scheduleRefresh);
    connect(&model, &AppModel::panelsChanged, this, &PaneToolbar::scheduleRefresh);
    connect(&model, &AppModel::expirationsChanged, this, &PaneToolbar::scheduleRefresh);
    // The expiration box leaves its loading state with the chart's first
    // levels, which may offer no expiration at all.
    connect(&model, &AppModel::levelsChanged, this, [this] {
        if (model_ && expirationsLoading_ == expirationsLoading(*model_)) return;
        scheduleRefresh();
    });
    refresh();
}

void PaneToolbar::build() {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(kMarginX, kMarginY, kMarginX, kMarginY);
    row_->setSpacing(kSpacing);
    // The strip never asks the pane for room: it drops items instead.
    row_->setSizeConstraint(QLayout::SetNoConstraint);

    symbol_ = new SairaMenuLabel(QString(), kSymbolWidth, this);
    symbol_->setMenuFiller([this](QMenu& menu) {
        if (!model_) return;
        // Rebuilt from the model's lists at every opening, so a catalogue
        // that arrived since shows at once.
        for (const AppModel::MenuEntry& e : model_->futuresList()) {
            const QString sym = e.sym;
            connect(menu.addAction(sym), &QAction::triggered, this, [this, sym] { chooseSymbol(sym); });
        }
        menu.addSeparator();
        for (const QString& sym : model_->stockList())
            connect(menu.addAction(sym), &QAction::triggered, this, [this, sym] { chooseSymbol(sym); });
    });
    row_->addWidget(symbol_);

    gex_ = new GexSourceButton(this);
    connect(gex_, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->cycleGexSource();
    });
    row_->addWidget(gex_);

    std::vector<SairaMenu<int>::Option> options;
    for (int m : timeframes()) options.push_back({m, QString::number(m) + QStringLiteral("m")});
    timeframe_ = new SairaMenu<int>(
        std::move(options), [this] { return model_ ? model_->timeframe() : 0; },
        [this](const int& m) {
            if (model_) model_->setTimeframe(m);
        },
        kTimeframeWidth, this);
    row_->addWidget(timeframe_);

    expiration_ = new SairaMenuLabel(QString(), kExpirationWidth, this);
    expiration_->setMenuFiller([this](QMenu& menu) {
        if (!model_) return;
        for (const QString& e : model_->futureExps()) {
            connect(menu.addAction(AppModel::expDteLabel(e)), &QAction::triggered, this,
                    [this, e] {
                        if (model_) model_->setExpiration(e);
                    });
        }
    });
    row_->addWidget(expiration_);

    for (const QString& name : iconNames()) {
        if (name == QStringLiteral("dollarsign.circle")) {
            // Dual-pane sync puts its icon here.
            syncPlace_ = new QWidget(this);
            syncPlace_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            auto* holder = new QHBoxLayout(syncPlace_);
            holder->setContentsMargins(0, 0, 0, 0);
            row_->addWidget(syncPlace_);
        }
        auto* icon = new ToolIcon(name, this);
        icons_.push_back(icon);
        row_->addWidget(icon);
    }
    connect(icon(QStringLiteral("cube")), &QAbstractButton::clicked, this,
            [this] { pane_.setGex3DOpen(!pane_.gex3DOpen()); });
    connect(icon(QStringLiteral("waveform.path.ecg")), &QAbstractButton::clicked, this, [this] {
        if (model_) model_->updateConfig([](GexConfig& c) { c.hfPressure = !c.hfPressure; });
    });
    connect(icon(QStringLiteral("bookmark")), &QAbstractButton::clicked, this, [this] {
        if (model_) model_->setTemplatesPanelOpen(!model_->templatesPanelOpen());
    });
    connect(icon(QStringLiteral("gearshape")), &QAbstractButton::clicked, this, [this] {
        if (model_) model_->setConfigPanelOpen(!model_->configPanelOpen());
    });
    connect(icon(QStringLiteral("arrow.clockwise")), &QAbstractButton::clicked, this, [this] {
        if (model_) model_->reloadChart();
    });
    connect(icon(QStringLiteral("person.crop.circle")), &QAbstractButton::clicked, this, [this] {
        if (model_) model_->setAccountPanelOpen(!model_->accountPanelOpen());
    });
    connect(icon(QStringLiteral("rectangle.split.2x1")), &QAbstractButton::clicked, this, [this] {
        if (pane_.onToggleDual) pane_.onToggleDual();
    });
    connect(icon(QStringLiteral("dollarsign.circle")), &QAbstractButton::clicked, this, [this] {
        if (model_) model_->setSimPanelOpen(!model_->simPanelOpen());
    });
    connect(icon(QStringLiteral("plus")), &QAbstractButton::clicked, this, &PaneToolbar::newWindow);

    clock_ = new NYClockView(this);
    row_->addWidget(clock_);
    row_->addStretch(1);

    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != clock_) child->installEventFilter(this);
}

ToolIcon* PaneToolbar::icon(const QString& symbolName) const {
    for (ToolIcon* i : icons_)
        if (i->symbolName() == symbolName) return i;
    return nullptr;
}

void PaneToolbar::chooseSymbol(const QString& symbol) {
    if (!model_) return;
    model_->switchSymbol(symbol);
    model_->flashToast(symbol, QStringLiteral("Loading…"));
    if (pane_.refreshSyncMode) pane_.refreshSyncMode();
}

void PaneToolbar::newWindow() {
    if (!model_) return;
    if (AppModel::liveCount() < 4) {
        if (pane_.openWindow) pane_.openWindow();
        return;
    }
    // Every press clears the flag 5 s after itself, so a second press does
    // not keep the banner up longer than the first one's 5 s. The timer goes
    // with the pane model.
    model_->setConnLimited(true);
    QTimer::singleShot(kNewWindowBannerMs, model_.data(), [m = model_] {
        if (m) m->setConnLimited(false);
    });
}

void PaneToolbar::scheduleRefresh() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshScheduled_ = false;
        refresh();
    });
}

bool PaneToolbar::expirationsLoading(const AppModel& m) {
    return !m.selectedExp() && !m.levelsChannel().isEmpty() && !m.hudKnown();
}

void PaneToolbar::refresh() {
    if (!model_) return;
    const AppModel& m = *model_;
    const QString sym = m.currentSymbol();
    symbol_->setText(sym.isEmpty() ? QStringLiteral("NQ") : sym);
    gex_->setLabel(m.config().gexSource);
    gex_->setEnabled(!m.chartChannel().startsWith(QStringLiteral("stocks:")));
    timeframe_->refresh();
    // Until the chart's levels come, nothing is known of its expirations:
    // "ODTE" and today's date would read as the instrument before's 0DTE
    // (the letter O and the digit 0 look alike) on a chart that may not
    // offer it.
    expirationsLoading_ = expirationsLoading(m);
    expiration_->setText(m.selectedExp()       ? AppModel::expDteLabel(*m.selectedExp())
                         : expirationsLoading_ ? kLoadingExpirations
                                               : odteLabel());
    expiration_->setEnabled(!m.futureExps().isEmpty());

    icon(QStringLiteral("cube"))->setActive(pane_.gex3DOpen());
    icon(QStringLiteral("waveform.path.ecg"))->setActive(m.config().hfPressure);
    icon(QStringLiteral("bookmark"))->setActive(m.templatesPanelOpen());
    icon(QStringLiteral("gearshape"))->setActive(m.configPanelOpen());
    icon(QStringLiteral("person.crop.circle"))->setActive(m.accountPanelOpen());
    icon(QStringLiteral("rectangle.split.2x1"))->setActive(pane_.dualActive());
    icon(QStringLiteral("dollarsign.circle"))->setActive(m.simPanelOpen());
    arrange();
}

int PaneToolbar::requiredWidth(bool showExp, bool showClock) const {
    int total = 2 * kMarginX;
    int items = 0;
    const auto add = [&](const QWidget* w) {
        total += w->sizeHint().width();
        ++items;
    };
    add(symbol_);
    add(gex_);
    add(timeframe_);
    if (showExp) add(expiration_);
    for (const ToolIcon* i : icons_) {
        if (i->symbolName() == QStringLiteral("dollarsign.circle") && !model_->config().simEnabled)
            continue;
        add(i);
    }
    if (pane_.dualActive()) add(syncPlace_);
    if (showClock && model_->config().showNyClock) add(clock_);
    return total + kSpacing * std::max(items - 1, 0);
}

void PaneToolbar::arrange() {
    if (!model_) return;
    // The first arrangement that fits without squeezing anything.
    const int w = width();
    Arrangement next = Arrangement::withoutExpiration;
    if (requiredWidth(true, true) <= w) next = Arrangement::full;
    else if (requiredWidth(true, false) <= w) next = Arrangement::withoutClock;
    arrangement_ = next;
    expiration_->setVisible(next != Arrangement::withoutExpiration);
    clock_->setVisible(next == Arrangement::full && model_->config().showNyClock);

    // Narrower still, the strip would squeeze its pills until their text is
    // gone. Instead the tool icons give way from the end of the strip, then
    // the GEX-source button; the symbol and timeframe menus always keep
    // their width and text.
    std::vector<std::pair<QWidget*, bool>> yielding;  // least important first
    for (auto it = icons_.rbegin(); it != icons_.rend(); ++it) {
        ToolIcon* i = *it;
        const bool wanted =
            i->symbolName() != QStringLiteral("dollarsign.circle") || model_->config().simEnabled;
        yielding.emplace_back(i, wanted);
        if (i->symbolName() == QStringLiteral("dollarsign.circle"))
            yielding.emplace_back(syncPlace_, pane_.dualActive());
    }
    yielding.emplace_back(gex_, true);
    int need = requiredWidth(next != Arrangement::withoutExpiration, next == Arrangement::full);
    for (auto& [item, shown] : yielding) {
        if (need <= w) break;
        if (!shown) continue;
        shown = false;
        need -= item->sizeHint().width() + kSpacing;
    }
    for (const auto& [item, shown] : yielding) item->setVisible(shown);
}

void PaneToolbar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    arrange();
}

void PaneToolbar::paintEvent(QPaintEvent* e) {
    ++repaints_;
    QPainter p(this);
    p.fillRect(e->rect(), Color::vlmPanel());
}

bool PaneToolbar::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Paint) ++repaints_;
    return QWidget::eventFilter(watched, e);
}

}  // namespace velmora
