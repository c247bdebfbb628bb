#pragma once

// The strip at the top of a chart pane: symbol menu, GEX-source button,
// timeframe menu, expiration menu, the tool icons and the New York clock. It
// keeps no state of its own: labels read the pane's model and the pane view,
// controls call the model or flip the pane's flags. When the pane is narrow it
// drops the clock first, then the expiration menu; narrower still, the tool
// icons from the end of the strip and then the GEX-source button, so that the
// symbol and timeframe menus always show their text. Main thread only.

#include "shell/SairaMenu.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <map>
#include <vector>

class QHBoxLayout;

namespace velmora {

class AppModel;
class MainView;
class NYClockView;

// One tool icon: a look-alike of the named symbol, green while active.
class ToolIcon : public QAbstractButton {
    Q_OBJECT

public:
    ToolIcon(QString symbolName, QWidget* parent = nullptr);

    const QString& symbolName() const { return name_; }
    bool active() const { return active_; }
    void setActive(bool active);
    QColor color() const;

    QSize sizeHint() const override;

    static constexpr double kGlyph = 15;
    static constexpr int kSide = 20;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    bool active_ = false;
};

// The GEX-source button: a small dark pill with the source's name.
class GexSourceButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit GexSourceButton(QWidget* parent = nullptr);

    void setLabel(const QString& text);
    QSize sizeHint() const override;

    static inline const QString kHelp = QStringLiteral("GEX source: ETF / Index / Both (S)");
    static inline const QStringList kSources{QStringLiteral("ETF"), QStringLiteral("INDEX"),
                                             QStringLiteral("BOTH")};
    static constexpr double kFadedOpacity = 0.35;

protected:
    void paintEvent(QPaintEvent*) override;
};

class PaneToolbar : public QWidget {
    Q_OBJECT

public:
    enum class Arrangement { full, withoutClock, withoutExpiration };

    PaneToolbar(AppModel& model, MainView& pane, QWidget* parent = nullptr);

    // Re-reads the model and the pane now (changes otherwise coalesce).
    void refresh();
    Arrangement arrangement() const { return arrangement_; }
    // The width an arrangement takes with the items it would show now.
    int requiredWidth(bool showExp, bool showClock) const;

    SairaMenuLabel* symbolMenu() const { return symbol_; }
    GexSourceButton* gexButton() const { return gex_; }
    SairaMenu<int>* timeframeMenu() const { return timeframe_; }
    SairaMenuLabel* expirationMenu() const { return expiration_; }
    NYClockView* clock() const { return clock_; }
    QWidget* syncPlace() const { return syncPlace_; }
    // By symbol name; none for an unknown one.
    ToolIcon* icon(const QString& symbolName) const;
    // The icons in strip order, shown or not.
    const std::vector<ToolIcon*>& icons() const { return icons_; }

    // Paints of the strip and its controls, the clock left out (it ticks on
    // its own).
    int repaints() const { return repaints_; }

    // "ODTE " and the New York date "EEE M/d" of that instant.
    static QString odteLabel(const QDateTime& now = QDateTime::currentDateTimeUtc());
    static const std::vector<int>& timeframes();
    // A chart is open whose levels have not come: its expirations are not
    // known yet.
    static bool expirationsLoading(const AppModel& m);

    static constexpr int kMarginX = 12;
    static constexpr int kMarginY = 7;
    static constexpr int kSpacing = 8;
    static constexpr double kSymbolWidth = 84;
    static constexpr double kTimeframeWidth = 68;
    static constexpr double kExpirationWidth = 136;
    static constexpr int kNewWindowBannerMs = 5000;
    // The expiration box while the chart's levels have not come.
    static inline const QString kLoadingExpirations = QStringLiteral("Expirations…");

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void build();
    void scheduleRefresh();
    void arrange();
    void chooseSymbol(const QString& symbol);
    void newWindow();

    QPointer<AppModel> model_;
    MainView& pane_;
    QHBoxLayout* row_ = nullptr;
    SairaMenuLabel* symbol_ = nullptr;
    GexSourceButton* gex_ = nullptr;
    SairaMenu<int>* timeframe_ = nullptr;
    SairaMenuLabel* expiration_ = nullptr;
    std::vector<ToolIcon*> icons_;
    QWidget* syncPlace_ = nullptr;
    NYClockView* clock_ = nullptr;
    Arrangement arrangement_ = Arrangement::full;
    bool refreshScheduled_ = false;
    bool expirationsLoading_ = false;
    int repaints_ = 0;
};

}  // namespace velmora
