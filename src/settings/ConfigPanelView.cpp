/*
 * Builds the settings pane: one card of controls per section, spread over as many columns as the
 * width allows. The cards are made once, in the constructor; a resize only moves them between
 * columns. A control reads its setting from the model's configuration and writes a user's change
 * back through updateConfig(). Each control also leaves a closure in refreshers_, and refresh()
 * runs them all when the configuration or the chart changes, so the controls follow changes made
 * elsewhere too.
 */
#include "settings/ConfigPanelView.h"

#include "settings/ColorWell.h"
#include "settings/ConfigNumberField.h"
#include "settings/ConfigSlider.h"
#include "shell/FloatingPanel.h"
#include "shell/Fonts.h"
#include "shell/RoundedBox.h"
#include "shell/SairaMenu.h"
#include "shell/SymbolGlyph.h"
#include "shell/Theme.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"
#include "state/ConfigIO.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

// A field of the configuration together with its name, which also names the
// row's control.
#define VLM_FIELD(f) &GexConfig::f, QStringLiteral(#f)

namespace velmora {

namespace {

// The height is an estimate that pack() uses to balance the columns; the real height of a card
// comes from its layout.
struct SectionInfo {
    const char* title;
    double height;
};

// The table is indexed by the enum's value, so its rows must stand in the order of the SectionID
// enumerators. A new section needs a row here, a place in allSections() and a case in buildRows().
const SectionInfo& info(ConfigPanelView::SectionID section) {
    static const std::array<SectionInfo, ConfigPanelView::kSectionCount> table = {{
        {"Overlays", 266},
        {"Style", 98},
        {"Session", 170},
        {"VIX", 146},
        {"HF", 290},
        {"EMA", 98},
        {"GEX and DEX Bars", 314},
        {"Oscillator", 242},
        {"Trade Simulator", 170},
        {"Tools", 140},
    }};
    return table[std::size_t(section)];
}

constexpr double kLabelGrey = 0.62;
constexpr double kReadoutGrey = 0.45;
constexpr double kTitleGrey = 0.42;
constexpr double kBorderGrey = 0.11;

// Sets three roles because labels draw their text with WindowText, edit fields with Text and
// buttons with ButtonText. It changes a copy of the widget's own palette, so a role set earlier,
// such as the one from outlineControl(), stays.
void setTextColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// The style draws the frames of boxes and fields a shade darker than the
// window colour, which on this dark theme would leave them invisible.
void outlineControl(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, Color::grey(0.55));
    w->setPalette(p);
}

// A single line of label text at its natural width.
QLabel* rowLabel(const QString& text, double grey = kLabelGrey) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setTextColor(label, Color::grey(grey));
    return label;
}

// A row of fixed height whose items are centred vertically.
QHBoxLayout* fixedRow(QVBoxLayout* rows, int height, int spacing = 8) {
    // The row has no parent here; addWidget() below hands it to the widget that carries the rows
    // layout, which then owns it.
    auto* row = new QWidget;
    row->setFixedHeight(height);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    rows->addWidget(row);
    return layout;
}

// A line one pixel high in the middle of three, which leaves a clear pixel above and below it.
class ConfigDivider : public QWidget {
public:
    ConfigDivider() { setFixedHeight(3); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 1, width(), 1), Color::grey(0.16));
    }
};

QString toolButtonStyle() {
    return QStringLiteral(
        "QPushButton { color: rgba(255,255,255,0.88); background: rgba(255,255,255,0.08);"
        " border: 1px solid rgba(255,255,255,0.16); border-radius: 5px; padding: 3px 8px; }"
        "QPushButton:hover { background: rgba(255,255,255,0.13); }"
        "QPushButton:pressed { background: rgba(255,255,255,0.20); }");
}

}  // namespace

// The order in which the cards are made and in which pack() fills the columns, so it is also the
// reading order: down the first column, then down the next.
const std::array<ConfigPanelView::SectionID, ConfigPanelView::kSectionCount>&
ConfigPanelView::allSections() {
    static const std::array<SectionID, kSectionCount> all = {
        SectionID::overlays, SectionID::style,  SectionID::session, SectionID::vix,
        SectionID::hf,       SectionID::ema,    SectionID::gexdex,  SectionID::osc,
        SectionID::sim,      SectionID::tools};
    return all;
}

QString ConfigPanelView::title(SectionID section) {
    return QString::fromLatin1(info(section).title);
}

double ConfigPanelView::estimatedHeight(SectionID section) { return info(section).height; }

// Splits the sections, in their fixed order, into columns of about equal estimated height. It
// depends on nothing but the width, so equal widths give equal results, which repack() relies on
// to notice that nothing has changed.
ConfigPanelView::Columns ConfigPanelView::pack(double width) {
    // Not a number counts as no room: one column.
    const double perColumn = width / kColumnWidth;
    // The cap is applied before the cast, because converting a double beyond the range of int is
    // undefined. A width under one column gives 0, which ends in a single column like 1 does.
    int c = perColumn >= 1 ? int(std::min(std::floor(perColumn), double(kMaxColumns + 1))) : 0;
    if (c > 3) c = kMaxColumns;
    if (c < 2) return {std::vector<SectionID>(allSections().begin(), allSections().end())};
    double total = 0;
    for (SectionID s : allSections()) total += estimatedHeight(s);
    // The table's heights add up to 1934, so two columns aim at 967 each. The first takes Overlays
    // to HF: before HF it stands at 680, and 680 + 145 is still under 967. It is then at 970, and
    // EMA, at 970 + 49, opens the second column, which ends at 964.
    const double target = total / c;
    Columns columns(1);
    double acc = 0;
    for (SectionID s : allSections()) {
        // A card moves on when more than half of it would lie beyond the target. The first test
        // keeps a tall card from leaving an empty column behind, and the second makes the last
        // column take whatever remains.
        if (!columns.back().empty() && int(columns.size()) < c &&
            acc + estimatedHeight(s) / 2 > target) {
            columns.emplace_back();
            acc = 0;
        }
        columns.back().push_back(s);
        acc += estimatedHeight(s);
    }
    return columns;
}

ConfigPanelView::ConfigPanelView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
    // Children without a font of their own inherit this one. The number fields depend on it, since
    // they measure their text in their parent's font.
    setFont(Font::saira(12));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The row is kept as wide as the viewport, and with no horizontal bar the columns have to
    // share that width instead of running out of sight.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    row_ = new QWidget;
    row_->setAutoFillBackground(false);
    auto* rowLayout = new QHBoxLayout(row_);
    rowLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    rowLayout->setSpacing(kSpacing);
    // All the columns are made now and stay for the life of the view; repack() fills and shows the
    // ones it needs and hides the rest.
    for (int i = 0; i < kMaxColumns; ++i) {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kSpacing);
        // Equal shares of the row, whatever the cards would like.
        column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        rowLayout->addWidget(column, 1);
        columnWidgets_[std::size_t(i)] = column;
        columnLayouts_[std::size_t(i)] = layout;
    }
    // The cards must exist before the first repack(), which looks them up by section. Making them
    // also fills refreshers_, which the refresh() at the end needs.
    for (SectionID s : allSections()) cards_[std::size_t(s)] = makeCard(s);
    scroll_->setWidget(row_);
    floatingPanelMeasured(row_);
    repack(width());

    connect(&model, &AppModel::configChanged, this, &ConfigPanelView::refresh);
    // The source picker and the HF scale follow the chart shown.
    connect(&model, &AppModel::chartChanged, this, &ConfigPanelView::refresh);
    // A check box has no value until its refresher has run, so without this call the pane would
    // open with every box clear.
    refresh();
}

FloatingPanel* ConfigPanelView::makePanel(AppModel& model, QWidget* container) {
    FloatingPanel::Options o;
    o.bgOpacity = 0.8;
    o.id = QStringLiteral("config");
    o.title = QStringLiteral("Settings");
    o.defaultSize = QSizeF(940, 600);
    o.minSize = QSizeF(340, 320);
    o.autoFit = true;
    QPointer<AppModel> m(&model);
    // The callback holds the model through a QPointer, so a panel closed after the model is gone
    // does nothing. It clears the open flag and leaves the panel itself alone.
    o.onClose = [m] {
        if (m) m->setConfigPanelOpen(false);
    };
    auto* view = new ConfigPanelView(model);
    return new FloatingPanel(std::move(o), view, container, model.userDefaults());
}

// Refreshers must only bring controls up to date. One that wrote to the configuration could raise
// configChanged again from inside its own handler. They hold bare pointers to the controls, so no
// card may be deleted while the view is in use.
void ConfigPanelView::refresh() {
    for (const auto& r : refreshers_) r();
}

void ConfigPanelView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Measures the view and not the scroll area's viewport, so a vertical scroll bar coming or
    // going cannot change the number of columns and set off another repack.
    repack(width());
}

void ConfigPanelView::repack(double width) {
    Columns columns = pack(width);
    // Most steps of a resize keep the same split; returning here spares the layouts from being
    // emptied and filled again each time.
    if (columns == columns_) return;
    columns_ = std::move(columns);
    // takeAt() gives up the layout item, and deleting that item does not delete its widget. The
    // loop also removes the stretch at the end of each column, which would otherwise pile up with
    // every repack. A card stays a child of its old column until addWidget() below moves it.
    for (QVBoxLayout* layout : columnLayouts_)
        while (QLayoutItem* item = layout->takeAt(0)) delete item;  // the cards stay
    for (std::size_t i = 0; i < columnLayouts_.size(); ++i) {
        const bool used = i < columns_.size();
        if (used) {
            for (SectionID s : columns_[i]) columnLayouts_[i]->addWidget(card(s));
            // Takes up the spare height, so that the cards of a shorter column stay at the top
            // instead of spreading out.
            columnLayouts_[i]->addStretch(1);
        }
        // A hidden column takes no share of the row, so the used ones divide the full width among
        // themselves.
        columnWidgets_[i]->setVisible(used);
    }
}

QWidget* ConfigPanelView::makeCard(SectionID section) {
    auto* card = new RoundedBox({Color::black(0.18), Color::grey(kBorderGrey), 6});
    // The name uses the title as written, for instance "card.VIX", while the heading below shows
    // it in capitals. Changing a title in the table therefore changes the object name too.
    card->setObjectName(QStringLiteral("card.") + title(section));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(12, 10, 12, 10);
    rows->setSpacing(5);
    auto* heading = new QLabel(title(section).toUpper());
    heading->setObjectName(QStringLiteral("cardTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(Font::saira(11, Font::Weight::semibold));
    heading->setContentsMargins(0, 0, 0, 2);
    setTextColor(heading, Color::grey(kTitleGrey));
    rows->addWidget(heading);
    buildRows(section, rows);
    return card;
}

template <typename T>
T ConfigPanelView::read(Field<T> field) const {
    // Once the model is gone, the field's default from a fresh GexConfig stands in. The result is
    // returned by value, so it does not depend on that temporary.
    return model_ ? model_->config().*field : GexConfig().*field;
}

template <typename T>
void ConfigPanelView::write(Field<T> field, const T& value) {
    if (!model_) return;
    // Changes one field inside updateConfig() and leaves the others as the model has them. With
    // the model gone, the method has already returned and the edit is dropped.
    model_->updateConfig([&](GexConfig& c) { c.*field = value; });
}

// VLM_FIELD supplies two arguments at once: VLM_FIELD(oiEnabled) becomes &GexConfig::oiEnabled and
// the text "oiEnabled", which turns into the control's object name. Renaming a field thus renames
// its control. Adding or removing a row changes the card's real height but not its estimate in
// info(), which has to be adjusted by hand to keep the columns balanced.
void ConfigPanelView::buildRows(SectionID section, QVBoxLayout* rows) {
    switch (section) {
    case SectionID::overlays:
        check(rows, QStringLiteral("OI Waveform (O)"), VLM_FIELD(oiEnabled));
        slider(rows, QStringLiteral("OI Opacity"), VLM_FIELD(oiOpacity), 0, 100);
        check(rows, QStringLiteral("Walls (L)"), VLM_FIELD(wallsEnabled));
        check(rows, QStringLiteral("Session (L)"), VLM_FIELD(sessionEnabled));
        check(rows, QStringLiteral("Levels S/R (L)"), VLM_FIELD(levelsEnabled));
        check(rows, QStringLiteral("VWAP Globex (V)"), VLM_FIELD(vwapEnabled));
        check(rows, QStringLiteral("VWAP NY"), VLM_FIELD(vwapNyEnabled));
        check(rows, QStringLiteral("Line Rates"), VLM_FIELD(lineRates));
        check(rows, QStringLiteral("2nd Symbol"), VLM_FIELD(showSecondary));
        break;
    case SectionID::style:
        // In each pair the first text is the value stored and the second the one shown: choosing
        // "Mono" stores "mono".
        pick(rows, QStringLiteral("Candles"), VLM_FIELD(candleTheme),
             {{QStringLiteral("classic"), QStringLiteral("Classic")},
              {QStringLiteral("mono"), QStringLiteral("Mono")}});
        numberInt(rows, QStringLiteral("Initial Candles"), VLM_FIELD(initialCandles), 30, 1000);
        slider(rows, QStringLiteral("Lines Opacity"), VLM_FIELD(lineOpacity), 20, 100);
        break;
    case SectionID::session:
        // The time is stored as hour * 100 + minute, so 930 is 09:30 and 315 is 03:15.
        pickInt(rows, QStringLiteral("Start Time"), VLM_FIELD(sessionStart),
                {{1800, QStringLiteral("18:00")},
                 {930, QStringLiteral("09:30")},
                 {315, QStringLiteral("03:15")}});
        check(rows, QStringLiteral("Show Open"), VLM_FIELD(showOpen));
        check(rows, QStringLiteral("Show Prev"), VLM_FIELD(showPrev));
        check(rows, QStringLiteral("NY Clock"), VLM_FIELD(showNyClock));
        check(rows, QStringLiteral("Countdown"), VLM_FIELD(showCountdown));
        break;
    case SectionID::vix:
        check(rows, QStringLiteral("VIX Line (I)"), VLM_FIELD(vixEnabled));
        pick(rows, QStringLiteral("Source"), VLM_FIELD(vixMode),
             {{QStringLiteral("30d"), QStringLiteral("30d")},
              {QStringLiteral("1d"), QStringLiteral("1d")}});
        number(rows, QStringLiteral("Scale"), VLM_FIELD(vixScale), 0.01, 1.0);
        numberInt(rows, QStringLiteral("Smooth"), VLM_FIELD(vixSmooth), 1, 50);
        break;
    case SectionID::hf:
        check(rows, QStringLiteral("HF Line (F)"), VLM_FIELD(hfEnabled));
        check(rows, QStringLiteral("HF Pressure Panel (P)"), VLM_FIELD(hfPressure));
        // Has a builder of its own because the scale is kept per symbol, not in a single field
        // that a Field pointer could name.
        hfScaleRow(rows);
        slider(rows, QStringLiteral("HF Line Opacity"), VLM_FIELD(hfLineOpacity), 0, 100);
        check(rows, QStringLiteral("HF Waveform (W)"), VLM_FIELD(hfLateralEnabled));
        slider(rows, QStringLiteral("HF Opacity"), VLM_FIELD(hfLateralOpacity), 0, 100);
        pick(rows, QStringLiteral("Wave Mode"), VLM_FIELD(hfLateralMode),
             {{QStringLiteral("net"), QStringLiteral("Net")},
              {QStringLiteral("separated"), QStringLiteral("Separated")}});
        check(rows, QStringLiteral("HF Dominance (H)"), VLM_FIELD(hfBubbles));
        colorPair(rows, QStringLiteral("HF Dom Colors"), VLM_FIELD(hfCallColor),
                  VLM_FIELD(hfPutColor));
        slider(rows, QStringLiteral("HF Dom Opacity"), VLM_FIELD(hfTriangleOpacity), 0, 100);
        break;
    case SectionID::ema:
        // These rows pass bare field pointers and a prefix, from which emaRow() forms the names
        // "ema1Enabled", "ema1Color" and "ema1Period".
        emaRow(rows, QStringLiteral("EMA 1"), &GexConfig::ema1Enabled, &GexConfig::ema1Color,
               &GexConfig::ema1Period, QStringLiteral("ema1"));
        emaRow(rows, QStringLiteral("EMA 2"), &GexConfig::ema2Enabled, &GexConfig::ema2Color,
               &GexConfig::ema2Period, QStringLiteral("ema2"));
        break;
    case SectionID::gexdex:
        check(rows, QStringLiteral("GEX Bars (X)"), VLM_FIELD(gexEnabled));
        sourceRow(rows);
        check(rows, QStringLiteral("GEX Labels"), VLM_FIELD(gexLabels));
        slider(rows, QStringLiteral("GEX/DEX Opacity"), VLM_FIELD(gexOpacity), 0, 100);
        check(rows, QStringLiteral("GEX Dominance (G)"), VLM_FIELD(gexBubbles));
        colorPair(rows, QStringLiteral("GEX Dom Colors"), VLM_FIELD(gexPosColor),
                  VLM_FIELD(gexNegColor));
        slider(rows, QStringLiteral("GEX Dom Opacity"), VLM_FIELD(gexBubbleOpacity), 0, 100);
        divider(rows);
        check(rows, QStringLiteral("DEX Bars (D)"), VLM_FIELD(dexEnabled));
        check(rows, QStringLiteral("DEX Labels"), VLM_FIELD(dexLabels));
        break;
    case SectionID::osc:
        check(rows, QStringLiteral("Enable"), VLM_FIELD(oscEnabled));
        number(rows, QStringLiteral("Height"), VLM_FIELD(oscHeight), 100, 400);
        check(rows, QStringLiteral("NQ Line"), VLM_FIELD(oscNq));
        check(rows, QStringLiteral("ES Line"), VLM_FIELD(oscEs));
        check(rows, QStringLiteral("VIX Line"), VLM_FIELD(oscVix));
        check(rows, QStringLiteral("CALL Line"), VLM_FIELD(oscCall));
        check(rows, QStringLiteral("PUT Line"), VLM_FIELD(oscPut));
        check(rows, QStringLiteral("NET Line"), VLM_FIELD(oscNet));
        break;
    case SectionID::sim:
        check(rows, QStringLiteral("Enable Simulator ($)"), VLM_FIELD(simEnabled));
        number(rows, QStringLiteral("Start Balance $"), VLM_FIELD(simBalance), 1000, 10'000'000);
        number(rows, QStringLiteral("Commission/side $"), VLM_FIELD(simCommission), 0, 50);
        accountResetRow(rows);
        break;
    case SectionID::tools: {
        // The actions below capture this QPointer by value and test it at each click, so they need
        // nothing from the view itself.
        QPointer<AppModel> m = model_;
        toolButton(rows, QStringLiteral("Templates (T)"), QStringLiteral("bookmark"),
                   QStringLiteral("toolTemplates"), [m] {
                       if (m) m->setTemplatesPanelOpen(!m->templatesPanelOpen());
                   });
        toolButton(rows, QStringLiteral("Reset"), QStringLiteral("arrow.counterclockwise"),
                   QStringLiteral("toolReset"), [m] {
                       if (!m) return;
                       ConfigIO::reset(m->userDefaults());
                       // Replaces the whole configuration and not just the fields with a control
                       // here, so the HF scales stored per symbol go back to their default as
                       // well.
                       m->setConfig(GexConfig());
                   });
        toolButton(rows, QStringLiteral("Logout"),
                   QStringLiteral("rectangle.portrait.and.arrow.right"),
                   QStringLiteral("toolLogout"), [m] {
                       // The model is also the context object of the queued call: if it is
                       // destroyed before the event loop gets that far, Qt drops the call.
                       if (!m) return;
                       // Signing out takes the whole pane view down, this
                       // button with it, so both steps run after the click
                       // has returned.
                       QMetaObject::invokeMethod(
                           m.data(),
                           [m] {
                               if (!m) return;
                               m->setConfigPanelOpen(false);
                               m->signOut();
                           },
                           Qt::QueuedConnection);
                   });
        break;
    }
    }
}

void ConfigPanelView::check(QVBoxLayout* rows, const QString& label, Field<bool> field,
                            const QString& name) {
    auto* box = new QCheckBox(label);
    box->setObjectName(name);
    setTextColor(box, Color::grey(kLabelGrey));
    outlineControl(box);
    box->setFixedHeight(22);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // clicked, not toggled: showing a value never writes it.
    connect(box, &QCheckBox::clicked, this, [this, field](bool on) { write(field, on); });
    // Sets the box only when it differs. setChecked() emits toggled but not clicked, so the
    // write() above does not run.
    refreshers_.push_back([this, box, field] {
        const bool on = read(field);
        if (box->isChecked() != on) box->setChecked(on);
    });
    rows->addWidget(box);
}

// Puts the label at the start of a row 24 high and the control at its end, with the stretch
// between them taking the spare width. Adding the control to the row also gives it its parent, so
// callers can pass one made without.
void ConfigPanelView::labeled(QVBoxLayout* rows, const QString& label, QWidget* control) {
    QHBoxLayout* row = fixedRow(rows, 24);
    row->addWidget(rowLabel(label));
    // The row's spacing already keeps the label 8 apart from the control.
    row->addStretch(1);
    row->addWidget(control, 0, Qt::AlignVCenter);
}

void ConfigPanelView::pick(QVBoxLayout* rows, const QString& label, Field<QString> field,
                           const QString& name,
                           const std::vector<std::pair<QString, QString>>& options) {
    std::vector<SairaMenu<QString>::Option> list;
    for (const auto& [value, text] : options) list.push_back({value, text});
    // The menu gets callbacks instead of a copy of the value, so its refresh() can ask for the
    // current setting each time.
    auto* menu = new SairaMenu<QString>(
        std::move(list), [this, field] { return read(field); },
        [this, field](const QString& v) { write(field, v); }, 104);
    menu->setObjectName(name);
    refreshers_.push_back([menu] { menu->refresh(); });
    labeled(rows, label, menu);
}

void ConfigPanelView::pickInt(QVBoxLayout* rows, const QString& label, Field<std::int64_t> field,
                              const QString& name,
                              const std::vector<std::pair<std::int64_t, QString>>& options) {
    std::vector<SairaMenu<std::int64_t>::Option> list;
    for (const auto& [value, text] : options) list.push_back({value, text});
    // The same as pick(), but for a field that holds a whole number: choosing "09:30" writes 930.
    auto* menu = new SairaMenu<std::int64_t>(
        std::move(list), [this, field] { return read(field); },
        [this, field](const std::int64_t& v) { write(field, v); }, 104);
    menu->setObjectName(name);
    refreshers_.push_back([menu] { menu->refresh(); });
    labeled(rows, label, menu);
}

void ConfigPanelView::slider(QVBoxLayout* rows, const QString& label, Field<double> field,
                             const QString& name, double lower, double upper) {
    QHBoxLayout* row = fixedRow(rows, 24);
    row->addWidget(rowLabel(label));
    row->addStretch(1);
    auto* s = new ConfigSlider(
        lower, upper, [this, field] { return read(field); },
        [this, field](double v) { write(field, v); });
    s->setObjectName(name);
    s->setFixedSize(100, 16);
    auto* readout = new QLabel;
    readout->setObjectName(name + QStringLiteral(".readout"));
    readout->setTextFormat(Qt::PlainText);
    readout->setFixedWidth(28);
    readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColor(readout, Color::grey(kReadoutGrey));
    // The readout follows the value the slider shows and not the configuration, so it needs no
    // refresher of its own. Its object name is the slider's with ".readout" added, such as
    // "oiOpacity.readout".
    connect(s, &ConfigSlider::shownValueChanged, readout,
            [readout](double v) { readout->setText(ConfigSlider::readout(v)); });
    row->addWidget(s, 0, Qt::AlignVCenter);
    row->addWidget(readout, 0, Qt::AlignVCenter);
    refreshers_.push_back([s] { s->refresh(); });
}

void ConfigPanelView::number(QVBoxLayout* rows, const QString& label, Field<double> field,
                             const QString& name, double lower, double upper) {
    // Text that does not read as a number writes nothing, and one out of bounds is clamped first.
    // With bounds of 0.01 and 1, a typed 2 is stored as 1. In both cases
    // ConfigNumberField::commit() then shows the stored value again.
    auto* edit = new ConfigNumberField(
        [this, field] { return ConfigNumberField::formatReal(read(field)); },
        [this, field, lower, upper](const QString& text) {
            if (const std::optional<double> v = ConfigNumberField::parseReal(text))
                write(field, ConfigNumberField::clamp(*v, lower, upper));
        },
        58);
    edit->setObjectName(name);
    outlineControl(edit);
    refreshers_.push_back([edit] { edit->refresh(); });
    labeled(rows, label, edit);
}

void ConfigPanelView::numberInt(QVBoxLayout* rows, const QString& label,
                                Field<std::int64_t> field, const QString& name,
                                std::int64_t lower, std::int64_t upper) {
    // Whole numbers are read and clamped as 64-bit integers and never pass through a double, so
    // large ones lose no digits. With bounds of 30 and 1000, a typed 5 is stored as 30 and 5000 as
    // 1000.
    auto* edit = new ConfigNumberField(
        [this, field] { return ConfigNumberField::formatInt(read(field)); },
        [this, field, lower, upper](const QString& text) {
            if (const std::optional<std::int64_t> v = ConfigNumberField::parseInt(text))
                write(field, ConfigNumberField::clamp(*v, lower, upper));
        },
        58);
    edit->setObjectName(name);
    outlineControl(edit);
    refreshers_.push_back([edit] { edit->refresh(); });
    labeled(rows, label, edit);
}

// The well is returned without a parent, so the caller has to put it into a layout, as colorPair()
// and emaRow() do.
QWidget* ConfigPanelView::colorWell(Field<QString> field, const QString& name) {
    auto* well = new ColorWell([this, field] { return read(field); },
                               [this, field](const QString& hex) { write(field, hex); });
    well->setObjectName(name);
    refreshers_.push_back([well] { well->refresh(); });
    return well;
}

void ConfigPanelView::colorPair(QVBoxLayout* rows, const QString& label, Field<QString> first,
                                const QString& firstName, Field<QString> second,
                                const QString& secondName) {
    // One holder for both wells, because labeled() takes a single control. Each well still reads
    // and writes its own field.
    auto* pair = new QWidget;
    auto* layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(colorWell(first, firstName));
    layout->addWidget(colorWell(second, secondName));
    labeled(rows, label, pair);
}

void ConfigPanelView::toolButton(QVBoxLayout* rows, const QString& title, const QString& symbol,
                                 const QString& name, std::function<void()> action) {
    // The holder exists for its margins, which keep 4 pixels clear above and below the button on
    // top of the spacing between rows.
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* button = new QPushButton(title);
    button->setObjectName(name);
    button->setStyleSheet(toolButtonStyle());
    button->setIcon(SymbolGlyph::icon(symbol, 13, Color::translucentWhite(0.88), devicePixelRatioF()));
    button->setIconSize(QSize(13, 13));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    // The connection owns the action from here on and loses it together with the button or the
    // view.
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    layout->addWidget(button);
    rows->addWidget(holder);
}

// Shows and edits the scale of the symbol on the chart. The constructor ties chartChanged to
// refresh(), so the field turns to the new symbol's scale when the chart changes.
void ConfigPanelView::hfScaleRow(QVBoxLayout* rows) {
    auto* edit = new ConfigNumberField(
        [this] {
            return ConfigNumberField::formatReal(
                model_ ? model_->config().hfScaleFor(model_->currentSymbol()) : 1.0);
        },
        [this](const QString& text) {
            const std::optional<double> v = ConfigNumberField::parseReal(text);
            if (!v || !model_) return;
            // The symbol shown now, which may not be the one of when the row
            // was made.
            const QString symbol = model_->currentSymbol();
            // Keeps the scale between 0.1 and 100: a typed 0 is stored as 0.1 and 250 as 100.
            const double scale = ConfigNumberField::clamp(*v, 0.1, 100.0);
            // Sets the entry of this symbol, adding one if it has none yet; the scales of other
            // symbols stay as they are.
            model_->updateConfig([&](GexConfig& c) { c.hfScaleBySymbol[symbol] = scale; });
        },
        58);
    edit->setObjectName(QStringLiteral("hfScale"));
    outlineControl(edit);
    refreshers_.push_back([edit] { edit->refresh(); });
    labeled(rows, QStringLiteral("HF Scale"), edit);
}

void ConfigPanelView::sourceRow(QVBoxLayout* rows) {
    auto* menu = new SairaMenu<QString>(
        {{QStringLiteral("ETF"), QStringLiteral("ETF")},
         {QStringLiteral("INDEX"), QStringLiteral("Index")},
         {QStringLiteral("BOTH"), QStringLiteral("ETF + Index")}},
        [this] { return read(&GexConfig::gexSource); },
        [this](const QString& source) {
            // The source must be stored before switchSymbol() runs, or the chart would open again
            // while the configuration still names the old one.
            write(&GexConfig::gexSource, source);
            if (!model_) return;
            // An empty symbol or one of the stock symbols ends here: the choice is stored, but the
            // chart is not opened again.
            const QString symbol = model_->currentSymbol();
            // The chart opens again with the new source's channels.
            if (!symbol.isEmpty() && !AppModel::stockSymbols().contains(symbol))
                model_->switchSymbol(symbol);
        },
        104);
    menu->setObjectName(QStringLiteral("gexSource"));
    // Besides the value, this keeps the menu disabled while the chart's channel starts with
    // "stocks:". That depends on the chart and not on the configuration, which is why a chart
    // change has to refresh the controls too.
    refreshers_.push_back([this, menu] {
        menu->refresh();
        menu->setEnabled(!model_ ||
                         !model_->chartChannel().startsWith(QStringLiteral("stocks:")));
    });
    labeled(rows, QStringLiteral("Source"), menu);
}

// Puts the check box, colour and period of one average in a single row. The three write their own
// fields separately, so changing one leaves the other two alone.
void ConfigPanelView::emaRow(QVBoxLayout* rows, const QString& label, Field<bool> enabled,
                             Field<QString> color, Field<std::int64_t> period,
                             const QString& prefix) {
    QHBoxLayout* row = fixedRow(rows, 24);
    auto* box = new QCheckBox(label);
    box->setObjectName(prefix + QStringLiteral("Enabled"));
    setTextColor(box, Color::grey(kLabelGrey));
    outlineControl(box);
    connect(box, &QCheckBox::clicked, this, [this, enabled](bool on) { write(enabled, on); });
    refreshers_.push_back([this, box, enabled] {
        const bool on = read(enabled);
        if (box->isChecked() != on) box->setChecked(on);
    });
    row->addWidget(box);
    row->addStretch(1);
    row->addWidget(colorWell(color, prefix + QStringLiteral("Color")), 0, Qt::AlignVCenter);
    // No bounds: any whole number of the stored range is taken as typed.
    auto* edit = new ConfigNumberField(
        [this, period] { return ConfigNumberField::formatInt(read(period)); },
        [this, period](const QString& text) {
            if (const std::optional<std::int64_t> v = ConfigNumberField::parseInt(text))
                write(period, *v);
        },
        50);
    edit->setObjectName(prefix + QStringLiteral("Period"));
    outlineControl(edit);
    refreshers_.push_back([edit] { edit->refresh(); });
    row->addWidget(edit, 0, Qt::AlignVCenter);
}

void ConfigPanelView::accountResetRow(QVBoxLayout* rows) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* text = rowLabel(QStringLiteral("Reset Account"), 0.53);
    text->setFont(Font::saira(12));
    layout->addWidget(text);
    layout->addStretch(1);
    auto* button = new QPushButton(QStringLiteral("Reset"));
    button->setObjectName(QStringLiteral("resetAccount"));
    button->setFont(Font::saira(12));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { color: black; background: rgb(240,84,79); border: none;"
        " border-radius: 5px; padding: 3px 10px; }"));
    // The start balance is read at the click, so the account resets to the value stored by then.
    // resetAccount() returns a refusal with its reason when it declines and an empty result
    // otherwise, in which case no tip appears.
    connect(button, &QPushButton::clicked, this, [this, button] {
        if (!model_) return;
        // Said at the button: the account stays as it was.
        if (const auto refusal = model_->sim().resetAccount(model_->config().simBalance))
            QToolTip::showText(button->mapToGlobal(QPoint(0, button->height())), refusal->reason,
                               button);
    });
    layout->addWidget(button, 0, Qt::AlignVCenter);
    rows->addWidget(row);
}

void ConfigPanelView::divider(QVBoxLayout* rows) { rows->addWidget(new ConfigDivider); }

}  // namespace velmora
