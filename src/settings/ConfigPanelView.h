#pragma once

// The settings panel of one pane: every field of the pane's chart
// configuration in ten titled cards, packed into one to four columns by the
// panel's width. Each row writes its field through the model as soon as its
// value changes (a number field when its edit is committed); the model saves
// and applies the configuration. The rows are made once and show the model's
// current configuration again whenever it changes, from whatever source,
// without writing anything back. The view keeps no copy of the
// configuration. Main thread only.

#include "state/GexConfig.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace velmora {

class AppModel;
class FloatingPanel;

class ConfigPanelView : public QWidget {
    Q_OBJECT

public:
    // The cards, in the order of packing and on screen.
    enum class SectionID { overlays, style, session, vix, hf, ema, gexdex, osc, sim, tools };
    static constexpr int kSectionCount = 10;
    static const std::array<SectionID, kSectionCount>& allSections();
    static QString title(SectionID section);
    // A fixed estimate, used only to balance the columns.
    static double estimatedHeight(SectionID section);

    // The columns for a content width: the sections in order, cut where a
    // column has reached its share of the estimated height.
    using Columns = std::vector<std::vector<SectionID>>;
    static Columns pack(double width);

    static constexpr double kColumnWidth = 300;
    static constexpr int kMaxColumns = 4;
    static constexpr int kPadding = 12;
    static constexpr int kSpacing = 10;

    explicit ConfigPanelView(AppModel& model, QWidget* parent = nullptr);

    // The view inside its floating panel, a free child of `container`; its
    // close button closes the model's settings panel.
    static FloatingPanel* makePanel(AppModel& model, QWidget* container);

    const Columns& columns() const { return columns_; }
    QWidget* card(SectionID section) const { return cards_[std::size_t(section)]; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The padded row of columns whose height the panel fits.
    QWidget* columnsRow() const { return row_; }

    // Shows the model's configuration again in every row.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    template <typename T>
    using Field = T GexConfig::*;

    void repack(double width);
    QWidget* makeCard(SectionID section);
    void buildRows(SectionID section, QVBoxLayout* rows);

    // Row controls; each adds one row to `rows`.
    void check(QVBoxLayout* rows, const QString& label, Field<bool> field, const QString& name);
    void labeled(QVBoxLayout* rows, const QString& label, QWidget* control);
    void pick(QVBoxLayout* rows, const QString& label, Field<QString> field, const QString& name,
              const std::vector<std::pair<QString, QString>>& options);
    void pickInt(QVBoxLayout* rows, const QString& label, Field<std::int64_t> field,
                 const QString& name,
                 const std::vector<std::pair<std::int64_t, QString>>& options);
    void slider(QVBoxLayout* rows, const QString& label, Field<double> field, const QString& name,
                double lower, double upper);
    void number(QVBoxLayout* rows, const QString& label, Field<double> field, const QString& name,
                double lower, double upper);
    void numberInt(QVBoxLayout* rows, const QString& label, Field<std::int64_t> field,
                   const QString& name, std::int64_t lower, std::int64_t upper);
    QWidget* colorWell(Field<QString> field, const QString& name);
    void colorPair(QVBoxLayout* rows, const QString& label, Field<QString> first,
                   const QString& firstName, Field<QString> second, const QString& secondName);
    void toolButton(QVBoxLayout* rows, const QString& title, const QString& symbol,
                    const QString& name, std::function<void()> action);
    void hfScaleRow(QVBoxLayout* rows);
    void sourceRow(QVBoxLayout* rows);
    void emaRow(QVBoxLayout* rows, const QString& label, Field<bool> enabled,
                Field<QString> color, Field<std::int64_t> period, const QString& prefix);
    void accountResetRow(QVBoxLayout* rows);
    void divider(QVBoxLayout* rows);

    // One field replaced in the model's configuration; nothing once the
    // model is gone.
    template <typename T>
    void write(Field<T> field, const T& value);
    template <typename T>
    T read(Field<T> field) const;

    QPointer<AppModel> model_;
    std::vector<std::function<void()>> refreshers_;
    std::array<QWidget*, kSectionCount> cards_{};
    std::array<QWidget*, kMaxColumns> columnWidgets_{};
    std::array<QVBoxLayout*, kMaxColumns> columnLayouts_{};
    QScrollArea* scroll_ = nullptr;
    QWidget* row_ = nullptr;
    Columns columns_;
};

}  // namespace velmora
