#pragma once

// The chart-templates panel: the three server slots of the open chart's
// symbol source, when each was saved and which one is preferred; "Load"
// applies a slot's template to the pane, "Save" stores the pane's template
// in a slot. The pane makes it (through make) while its flag is on and
// deletes it when the flag drops; requests run on the pane model's
// templates service, so a save under way outlives the panel, whose late
// answers are then dropped.

#include "cloud/TemplatesService.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

class QLabel;
class QPushButton;

namespace velmora {

class AppModel;
class FloatingPanel;
class GlyphView;

class TemplatesPanel : public QWidget {
    Q_OBJECT

public:
    struct SlotRow {
        QString key;
        QWidget* frame = nullptr;
        GlyphView* star = nullptr;
        QLabel* name = nullptr;
        QLabel* saved = nullptr;
        QPushButton* load = nullptr;
        QPushButton* save = nullptr;
    };

    static inline const QString kId = QStringLiteral("templates");

    explicit TemplatesPanel(AppModel& model, QWidget* parent = nullptr);
    ~TemplatesPanel() override;

    // The floating panel the pane shows, with this as its content, inside
    // `container`.
    static FloatingPanel* make(AppModel& model, QWidget* container);

    static QString title(const QString& symbolSource);
    // "saved M/d HH:mm" in local time for an internet date-time; any other
    // text as it is.
    static QString fmtDate(const QString& text);
    // The star's tooltips.
    static inline const QString kPreferredTip = QStringLiteral("Preferred (auto-applied on load)");
    static inline const QString kOtherTip = QStringLiteral("Saving makes a slot preferred");

    const QString& symbolSource() const { return source_; }
    const std::optional<TemplatesService::List>& list() const { return list_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& status() const { return status_; }
    const SlotRow& row(int index) const { return rows_.at(std::size_t(index)); }
    QLabel* statusLabel() const { return statusLabel_; }

    void refresh();
    void load(const QString& key);
    void save(const QString& key);

Q_SIGNALS:
    void titleChanged(const QString& title);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sourceMaybeChanged();
    void reloadAfterSave();
    void updateRows();
    SlotRow slotRow(const QString& key);

    QPointer<AppModel> model_;
    QString source_;
    std::optional<TemplatesService::List> list_;
    bool busy_ = false;
    std::optional<QString> status_;
    bool shown_ = false;
    // Numbers each list request, so that an older one answering late (for
    // the symbol source before a switch, say) is dropped.
    quint64 listGeneration_ = 0;

    std::array<SlotRow, 3> rows_;
    QLabel* statusLabel_ = nullptr;
};

}  // namespace velmora
