/*
 * Shows the template slots of the chart's current symbol source and lets the user apply one or
 * save the present settings into one. The list is loaded through the model's templates service on
 * first show, after a source change and after a save; updateRows then derives every row and button
 * from list_, status_, source_ and busy_. A generation counter discards replies that a newer load
 * or a source change has overtaken, and busy_ blocks loading and saving while either is under way.
 * Service callbacks hold the panel weakly because it may be gone when they run.
 */
#include "settings/TemplatesPanel.h"

#include "chart/ChartViewState.h"
#include "cloud/InternetTime.h"
#include "settings/GlyphView.h"
#include "settings/PanelLabel.h"
#include "shell/FloatingPanel.h"
#include "shell/Fonts.h"
#include "shell/Theme.h"
#include "state/AppModel.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

const QColor kGold = QColor::fromRgbF(1.0f, 0.843f, 0.0f);

const char* const kLoadStyle =
    "QPushButton { padding: 2px 10px; border: 1px solid rgba(255,255,255,40);"
    " border-radius: 4px; background: rgba(255,255,255,16); color: rgba(255,255,255,225); }"
    "QPushButton:hover { background: rgba(255,255,255,28); }"
    "QPushButton:disabled { color: rgba(142,142,147,140); border-color: rgba(255,255,255,18);"
    " background: transparent; }";
const char* const kSaveStyle =
    "QPushButton { padding: 2px 10px; border: none; border-radius: 4px;"
    " background: rgb(64,64,64); color: rgba(255,255,255,235); }"
    "QPushButton:hover { background: rgb(78,78,78); }"
    "QPushButton:disabled { color: rgba(142,142,147,140); background: rgba(64,64,64,110); }";

// The slot's number: the last character of its key.
QString slotNumber(const QString& key) { return key.right(1); }

// A slot's rounded frame: a dark wash with a thin outline.
class SlotFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Inset by half a pixel so that the one-pixel outline is centred on pixels and is not
        // clipped at the edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(shape, Color::black(0.18));
        p.setPen(QPen(Color::grey(0.11), 1));
        p.drawPath(shape);
    }
};

}  // namespace

QString TemplatesPanel::title(const QString& symbolSource) {
    return QStringLiteral("Templates — ") + symbolSource;
}

QString TemplatesPanel::fmtDate(const QString& text) {
    const std::optional<QDateTime> at = InternetTime::parse(text);
    // Text that does not parse as a time is shown unchanged, so the row still tells that the slot
    // is filled.
    if (!at) return text;
    return QStringLiteral("saved ") + at->toLocalTime().toString(QStringLiteral("M/d HH:mm"));
}

FloatingPanel* TemplatesPanel::make(AppModel& model, QWidget* container) {
    auto* content = new TemplatesPanel(model);
    FloatingPanel::Options o;
    o.bgOpacity = 0.8;
    o.id = kId;
    o.title = title(content->symbolSource());
    o.defaultSize = QSizeF(460, 250);
    o.minSize = QSizeF(380, 220);
    o.autoFit = false;
    // The close handler holds the model weakly, so closing the panel after the model is gone does
    // nothing.
    QPointer<AppModel> m(&model);
    o.onClose = [m] {
        if (m) m->setTemplatesPanelOpen(false);
    };
    auto* panel = new FloatingPanel(std::move(o), content, container, model.userDefaults());
    // The options carry only the first title; later source changes reach the panel through this
    // signal.
    connect(content, &TemplatesPanel::titleChanged, panel, &FloatingPanel::setTitle);
    return panel;
}

// Builds the rows and the status line without loading anything; the first show event does that.
// source_ starts at the model's current source, so a signal that leaves it unchanged causes no
// reload.
TemplatesPanel::TemplatesPanel(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(&model), source_(model.symbolSource()) {
    setFont(Font::saira(12));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        rows_[i] = slotRow(TemplatesService::slotNames().at(qsizetype(i)));
        stack->addWidget(rows_[i].frame);
    }
    statusLabel_ = makeLabel({}, Font::saira(11), Color::grey(0.5), this);
    statusLabel_->setWordWrap(true);
    statusLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Room for two lines of text plus two pixels, so a long error message cannot push the layout
    // further.
    statusLabel_->setMaximumHeight(statusLabel_->fontMetrics().lineSpacing() * 2 + 2);
    stack->addWidget(statusLabel_);
    stack->addStretch(1);

    // The symbol source follows the chart, its GEX source and the catalogue.
    for (auto signal : {&AppModel::chartChanged, &AppModel::configChanged,
                        &AppModel::catalogChanged}) {
        connect(&model, signal, this, &TemplatesPanel::sourceMaybeChanged);
    }
    // Comes last because it touches every row and the status label.
    updateRows();
}

TemplatesPanel::~TemplatesPanel() = default;

TemplatesPanel::SlotRow TemplatesPanel::slotRow(const QString& key) {
    SlotRow row;
    row.key = key;
    row.frame = new SlotFrame(this);
    auto* h = new QHBoxLayout(row.frame);
    h->setContentsMargins(10, 7, 10, 7);
    h->setSpacing(8);
    row.star = new GlyphView(QStringLiteral("star"), 11, Color::grey(0.3), row.frame);
    row.name = makeLabel(QStringLiteral("Slot ") + slotNumber(key), Font::saira(12), Color::grey(0.7),
                         row.frame);
    row.name->setFixedWidth(44);
    row.saved = makeLabel(QStringLiteral("empty"), Font::saira(11), Color::grey(0.4), row.frame);
    // The width hint is ignored so a long date text cannot widen the row; the label takes the
    // space left between the name and the buttons.
    row.saved->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row.load = new QPushButton(QStringLiteral("Load"), row.frame);
    row.load->setStyleSheet(QString::fromLatin1(kLoadStyle));
    row.save = new QPushButton(QStringLiteral("Save"), row.frame);
    row.save->setStyleSheet(QString::fromLatin1(kSaveStyle));
    for (QPushButton* b : {row.load, row.save}) {
        b->setFont(Font::saira(11));
        b->setCursor(Qt::PointingHandCursor);
    }
    h->addWidget(row.star, 0, Qt::AlignVCenter);
    h->addWidget(row.name, 0, Qt::AlignVCenter);
    h->addWidget(row.saved, 1, Qt::AlignVCenter);
    h->addWidget(row.load, 0, Qt::AlignVCenter);
    h->addWidget(row.save, 0, Qt::AlignVCenter);
    // The key is captured by value, as the handlers outlive this call.
    connect(row.load, &QPushButton::clicked, this, [this, key] { load(key); });
    connect(row.save, &QPushButton::clicked, this, [this, key] { save(key); });
    return row;
}

// Brings every widget in line with the panel's state, and so has to be called after each change to
// that state. Without a list, each slot reads as empty, none is preferred and Load is disabled,
// but Save stays available as long as a source is known and nothing is under way.
void TemplatesPanel::updateRows() {
    for (SlotRow& row : rows_) {
        const TemplatesService::Slot* slot = nullptr;
        if (list_) {
            // The pointer into the list is used only within this pass, as a reload replaces the
            // list.
            const auto it = list_->slots.find(row.key);
            if (it != list_->slots.end()) slot = &it->second;
        }
        const bool preferred = list_ && list_->preferred == row.key;
        row.star->setGlyph(preferred ? QStringLiteral("star.fill") : QStringLiteral("star"),
                           preferred ? kGold : Color::grey(0.3));
        row.star->setToolTip(preferred ? kPreferredTip : kOtherTip);
        row.saved->setText(slot && slot->savedAt ? fmtDate(*slot->savedAt) : QStringLiteral("empty"));
        row.load->setEnabled(!busy_ && slot != nullptr);
        row.save->setEnabled(!busy_ && !source_.isEmpty());
    }
    // Hidden when there is no status, so the empty label takes no space in the layout.
    statusLabel_->setVisible(status_.has_value());
    statusLabel_->setText(status_.value_or(QString()));
}

void TemplatesPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show loads; hiding and showing again keeps the list already there.
    if (shown_) return;
    shown_ = true;
    refresh();
}

void TemplatesPanel::sourceMaybeChanged() {
    if (!model_) return;
    const QString source = model_->symbolSource();
    // The connected signals also fire for changes that leave the source alone, and those must not
    // drop the list.
    if (source == source_) return;
    source_ = source;
    Q_EMIT titleChanged(title(source_));
    // The rows belong to the source they were loaded for: until the new list
    // arrives none are shown, so another symbol's template cannot be loaded
    // onto this chart.
    list_.reset();
    // Invalidates a load still in flight for the former source, even when no new one follows
    // because the panel has not been shown or the new source is empty.
    ++listGeneration_;
    updateRows();
    if (shown_) refresh();
}

// Clears the status and requests the list for the current source. The old list stays on display
// until the reply arrives, and also if the load fails, with the error shown below it.
void TemplatesPanel::refresh() {
    if (!model_) return;
    const QString source = model_->symbolSource();
    if (source.isEmpty()) return;
    status_.reset();
    updateRows();
    // Each load takes its own number. If load 4 is followed by load 5, a late reply to 4 no longer
    // matches and is dropped.
    const quint64 generation = ++listGeneration_;
    QPointer<TemplatesPanel> self(this);
    model_->templatesService().load(
        source, [self, generation](const TemplatesService::LoadResult& r) {
            // The panel is tested first, since the generation is a member of it.
            if (!self || generation != self->listGeneration_) return;
            if (r.ok()) self->list_ = r.list;
            else self->status_ = r.error->description;
            self->updateRows();
        });
}

void TemplatesPanel::load(const QString& key) {
    // Checked again here although the buttons are disabled in these states, so a direct call is
    // harmless too.
    if (!model_ || !list_ || busy_) return;
    const auto it = list_->slots.find(key);
    if (it == list_->slots.end()) return;
    busy_ = true;
    updateRows();
    model_->applyTemplate(it->second.config);
    // Set after the template is applied, because a refresh started meanwhile would clear it.
    status_ = QStringLiteral("Applied slot ") + slotNumber(key) + QStringLiteral(".");
    busy_ = false;
    updateRows();
}

// Collects the source, the chart's configuration and the visible bar count, and sends them as one
// request. busy_ is set first and has to be cleared on every way out: at once when there is
// nothing to save, in the reply on failure, and by reloadAfterSave on success.
void TemplatesPanel::save(const QString& key) {
    if (!model_ || busy_) return;
    busy_ = true;
    updateRows();
    const QString source = model_->symbolSource();
    const std::optional<QJsonObject> config = model_->captureTemplateConfig();
    const ChartViewState* renderer = model_->rendererBridge();
    // Without a renderer the count is 0. Otherwise it is brought into 0 to 200, so 350 becomes
    // 200, while a negative or non-finite count becomes 0.
    double bars = renderer != nullptr ? renderer->visibleCount : 0;
    if (!std::isfinite(bars)) bars = 0;
    if (bars > 200) bars = 200;
    if (bars < 0) bars = 0;
    if (source.isEmpty() || !config) {
        // Saving an empty or altered template would overwrite a good one.
        status_ = source.isEmpty() ? QStringLiteral("No chart is open.")
                                   : QStringLiteral("The chart settings cannot be saved as a template.");
        busy_ = false;
        updateRows();
        return;
    }
    const QJsonObject request{{QStringLiteral("symbolSource"), source},
                              {QStringLiteral("slot"), key},
                              {QStringLiteral("config"), *config},
                              {QStringLiteral("atmOffset"), bars}};
    QPointer<TemplatesPanel> self(this);
    model_->templatesService().call(
        QStringLiteral("saveChartTemplate"), request,
        [self, key](const TemplatesService::CallResult& r) {
            if (!self) return;
            // A failed save leaves the list as it was and frees the buttons for another try.
            if (!r.ok()) {
                self->status_ = r.error->description;
                self->busy_ = false;
                self->updateRows();
                return;
            }
            self->status_ = QStringLiteral("Saved to slot ") + slotNumber(key) +
                            QStringLiteral(" (now preferred).");
            // The list is fetched again so that the new save time and the preferred star come from
            // the service; busy_ passes on to that load.
            self->reloadAfterSave();
        });
}

// As refresh, but the save's status stays unless the reload fails, and the
// panel stays busy until the list is in.
void TemplatesPanel::reloadAfterSave() {
    // Read afresh, since the chart may have changed while the save was under way.
    const QString source = model_ ? model_->symbolSource() : QString();
    // With no source there is nothing to load and no callback to clear busy_, so it is cleared
    // here.
    if (source.isEmpty()) {
        busy_ = false;
        updateRows();
        return;
    }
    updateRows();
    const quint64 generation = ++listGeneration_;
    QPointer<TemplatesPanel> self(this);
    model_->templatesService().load(
        source, [self, generation](const TemplatesService::LoadResult& r) {
            if (!self) return;
            // An overtaken reply must not touch the list or the status, but it still goes on to
            // the lines below. Returning early, as refresh does, would leave busy_ set and the
            // buttons disabled for good.
            if (generation == self->listGeneration_) {
                if (r.ok()) self->list_ = r.list;
                else self->status_ = r.error->description;
            }
            self->busy_ = false;
            self->updateRows();
        });
}

}  // namespace velmora
