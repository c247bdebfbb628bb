// Single-key shortcuts of a chart pane: each pane on screen watches the
// application's key presses and acts on the ones meant for it.

#include "shell/HotkeyRouter.h"
#include "shell/MainView.h"
#include "state/AppModel.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

namespace velmora {

namespace {

// An application event filter sees a key press once for every object it is
// delivered to: the platform window, the focus widget, then each parent the
// press climbs to while nobody takes it. Only the first delivery counts.
class KeyMonitor : public QObject {
public:
    KeyMonitor(std::function<bool(QKeyEvent*)> handler, QObject* parent)
        : QObject(parent), handler_(std::move(handler)) {}

protected:
    // Returning true stops Qt from delivering the press any further, and happens only when the
    // handler used the key. Events other than key presses pass through before anything is
    // recorded.
    bool eventFilter(QObject* receiver, QEvent* e) override {
        if (e->type() != QEvent::KeyPress) return false;
        // The event's address alone would not do: once a press is over, a later one may be built
        // at the same address. It counts as a repeat only if the receiver is also the next stop on
        // the way up from the last one.
        const bool repeat = e == lastEvent_ && continues(lastReceiver_, receiver);
        lastEvent_ = e;
        lastReceiver_ = receiver;
        // A repeat goes on to its receiver, so the press can still climb to a parent that wants
        // it, but the handler does not run twice and undo its own toggle.
        if (repeat) return false;
        return handler_(static_cast<QKeyEvent*>(e));
    }

private:
    // Knows two steps: from a platform window to a widget inside that window, and from a widget to
    // its direct parent. Anything else counts as a new press, and so does a last receiver that has
    // been destroyed, since the guarded pointer is then null.
    static bool continues(const QPointer<QObject>& before, QObject* now) {
        if (before == nullptr) return false;
        if (auto* window = qobject_cast<QWindow*>(before.data())) {
            auto* widget = qobject_cast<QWidget*>(now);
            return widget != nullptr && widget->window()->windowHandle() == window;
        }
        auto* widget = qobject_cast<QWidget*>(before.data());
        return widget != nullptr && widget->parentWidget() == now;
    }

    std::function<bool(QKeyEvent*)> handler_;
    // Only compared, never dereferenced: the event may be gone once its delivery is over.
    const QEvent* lastEvent_ = nullptr;
    QPointer<QObject> lastReceiver_;
};

// Read-only fields and fixed combo boxes take no typing, so the shortcuts still work while one of
// them has the focus.
bool editingText() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return false;
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(focus)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return !plain->isReadOnly();
    if (qobject_cast<QAbstractSpinBox*>(focus) != nullptr) return true;
    if (auto* combo = qobject_cast<QComboBox*>(focus)) return combo->isEditable();
    return false;
}

// Pairs a key with a pointer to a bool member of the configuration, so that one loop in
// handleHotkey serves every plain on/off setting.
struct Toggle {
    QChar key;
    QString title;
    bool GexConfig::*setting;
};

// The keys must be lower case, because handleHotkey lowers the typed text before it compares. A
// key listed here wins over the single cases that follow the loop.
const std::vector<Toggle>& toggles() {
    static const std::vector<Toggle> table = {
        {u'g', QStringLiteral("GEX Dominance"), &GexConfig::gexBubbles},
        {u'h', QStringLiteral("HF Dominance"), &GexConfig::hfBubbles},
        {u'd', QStringLiteral("DEX Bars"), &GexConfig::dexEnabled},
        {u'w', QStringLiteral("HF Waveform"), &GexConfig::hfLateralEnabled},
        {u'x', QStringLiteral("GEX Bars"), &GexConfig::gexEnabled},
        {u'f', QStringLiteral("HF Line"), &GexConfig::hfEnabled},
        {u'v', QStringLiteral("VWAP"), &GexConfig::vwapEnabled},
        {u'i', QStringLiteral("VIX"), &GexConfig::vixEnabled},
        {u'p', QStringLiteral("HF Pressure"), &GexConfig::hfPressure},
        {u'o', QStringLiteral("OI Waveform"), &GexConfig::oiEnabled},
    };
    return table;
}

QString onOff(bool on) { return on ? QStringLiteral("On") : QStringLiteral("Off"); }

}  // namespace

// Does nothing when the monitor is already in place: a second one would run the handler twice for
// each press. The monitor is a child of the pane, so it cannot outlive the `this` it captures.
void MainView::installHotkeys() {
    if (keyMonitor_ != nullptr) return;
    keyMonitor_ = new KeyMonitor([this](QKeyEvent* e) { return handleHotkey(e); }, this);
    qApp->installEventFilter(keyMonitor_);
}

void MainView::removeHotkeys() {
    if (keyMonitor_ == nullptr) return;
    qApp->removeEventFilter(keyMonitor_);
    delete keyMonitor_;
    keyMonitor_ = nullptr;
}

// Returns true when the press was used, which the monitor turns into swallowing the event. A false
// lets the key travel on to the other panes' monitors and to the focus widget.
bool MainView::handleHotkey(QKeyEvent* event) {
    if (!model_) return false;
    // Shift is left out on purpose: "$" needs it on many keyboards, and letters are lowered
    // further down.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // Keys typed into a field, a menu or a dialog belong to them.
    if (editingText() || QApplication::activePopupWidget() != nullptr ||
        QApplication::activeModalWidget() != nullptr)
        return false;
    const HotkeyRouter& router = HotkeyRouter::shared();
    // Every pane on screen has its own monitor on the application, so with two or more of them
    // only the pane under the mouse may act. A lone pane needs no hover.
    if (router.paneCount() >= 2 && router.hoveredModel() != model_) return false;

    AppModel& m = *model_;
    if (event->key() == Qt::Key_Escape) {
        // One press closes one thing, in this order. With none of them open Escape is not used and
        // goes on to whoever else wants it.
        if (gex3DOpen_) setGex3DOpen(false);
        else if (m.configPanelOpen()) m.setConfigPanelOpen(false);
        else if (m.templatesPanelOpen()) m.setTemplatesPanelOpen(false);
        else if (m.accountPanelOpen()) m.setAccountPanelOpen(false);
        else return false;
        return true;
    }
    const QString text = event->text().toLower();
    // Arrows, function keys and the like carry no text and end here.
    if (text.size() != 1) return false;
    const QChar key = text.front();

    for (const Toggle& t : toggles()) {
        if (t.key != key) continue;
        // Changes a copy and hands it back whole. The toast then reads the model again instead of
        // the copy, so it reports what the model really holds after the call.
        GexConfig c = m.config();
        c.*t.setting = !(c.*t.setting);
        m.setConfig(c);
        m.flashToast(t.title, onOff(m.config().*t.setting));
        return true;
    }
    if (key == u't') {
        m.setTemplatesPanelOpen(!m.templatesPanelOpen());
        m.flashToast(QStringLiteral("Templates"), onOff(m.templatesPanelOpen()));
        return true;
    }
    if (key == u'l') {
        // The three settings follow the levels alone, so a mixed state becomes uniform: levels off
        // and walls on gives all three on, levels on and walls off gives all three off.
        const bool on = !m.config().levelsEnabled;
        for (bool GexConfig::*setting :
             {&GexConfig::levelsEnabled, &GexConfig::wallsEnabled, &GexConfig::sessionEnabled}) {
            // Takes a fresh copy for each setting, so that whatever the model changed during the
            // previous setConfig is kept.
            GexConfig c = m.config();
            c.*setting = on;
            m.setConfig(c);
        }
        m.flashToast(QStringLiteral("Lines"), onOff(on));
        return true;
    }
    if (key == u's') {
        m.cycleGexSource();
        m.flashToast(QStringLiteral("GEX Source"), m.config().gexSource);
        return true;
    }
    if (key == u'$') {
        // The simulator on with its panel shut (a restored workspace keeps
        // the setting, not the panel): the press wants the panel, not the
        // simulator switched off unseen.
        if (m.config().simEnabled && !m.simPanelOpen()) {
            m.setSimPanelOpen(true);
            m.flashToast(QStringLiteral("Simulator"), onOff(true));
            return true;
        }
        // Here the simulator is either off, or on with its panel open, so the setting and the
        // panel change together.
        GexConfig c = m.config();
        c.simEnabled = !c.simEnabled;
        m.setConfig(c);
        m.setSimPanelOpen(m.config().simEnabled);
        m.flashToast(QStringLiteral("Simulator"), onOff(m.config().simEnabled));
        return true;
    }
    return false;
}

void MainView::appearOnScreen() {
    // Makes repeated calls harmless: the router is told of one appearance for each disappearance,
    // which the pane count tested in handleHotkey relies on.
    if (onScreen_) return;
    onScreen_ = true;
    HotkeyRouter::shared().paneAppeared();
    installHotkeys();
    if (model_) model_->updateHfpTimer();
}

void MainView::disappearFromScreen() {
    if (!onScreen_) return;
    onScreen_ = false;
    // Only runs after an appearance that was not yet taken back, so a pane that was never shown is
    // not counted out.
    HotkeyRouter::shared().paneDisappeared(model_.data());
    removeHotkeys();
}

void MainView::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    HotkeyRouter::shared().hoverEntered(model_);
}

void MainView::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    HotkeyRouter::shared().hoverLeft(model_.data());
}

void MainView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // A minimised window keeps its panes; only a pane taken off the screen
    // (closed, replaced, moved into the split) leaves.
    if (!e->spontaneous()) disappearFromScreen();
}

}  // namespace velmora
