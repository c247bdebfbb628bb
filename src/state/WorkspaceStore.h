#pragma once

// Which chart windows were open, where they stood, whether each showed one
// pane or two, and what every pane showed, kept across runs in the user
// defaults under "vlm-workspace-v1". At start each window claims the next
// saved record; while the program runs every window registers a box, and a
// 3-second timer snapshots the registered windows and writes the snapshot
// when it differs from what was last written. Main thread only.

#include "state/PaneState.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSettings;
class QTimer;

namespace velmora {

class AppModel;

struct WindowRecord {
    // Origin x, origin y, width, height in global screen coordinates; empty
    // when the window's place is not known.
    std::vector<double> frame;
    std::optional<double> split;  // the left pane's share; two panes only
    PaneState primary;
    std::optional<PaneState> dual;

    friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// The live link between one open window and the store. The window's root
// view holds it for the window's lifetime; the store holds it while it is
// registered. Models and window are weak: what has gone is not saved.
struct WorkspaceWindowBox {
    QUuid id = QUuid::createUuid();
    QPointer<AppModel> primary;
    QPointer<AppModel> dual;
    QPointer<QObject> window;
    // Where the window stands now; the shell reads its platform window.
    std::function<QRectF()> frame;
    double split = 0.5;
    std::optional<WindowRecord> rec;
    bool claimed = false;
};

class WorkspaceStore : public QObject {
    Q_OBJECT

public:
    static inline const QString kKey = QStringLiteral("vlm-workspace-v1");
    static constexpr int kSaveIntervalMs = 3000;

    // The store of the process, on the application's user defaults; made and
    // read on first use, never destroyed.
    static WorkspaceStore& shared();

    // A store on the given user defaults (not owned; it must outlive the
    // store); reads the saved list at once.
    explicit WorkspaceStore(QSettings& settings, QObject* parent = nullptr);
    ~WorkspaceStore() override;

    // The next unclaimed saved record, in stored order; none once all are out.
    std::optional<WindowRecord> claimNext();

    // Adds the box, replacing one with the same id (so it moves to the end);
    // the first registration starts the save timer.
    void registerWindow(std::shared_ptr<WorkspaceWindowBox> box);
    void unregisterWindow(const WorkspaceWindowBox& box);

    // Snapshots the registered windows that show a chart, left to right, and
    // persists them; a snapshot with no window leaves everything as it was.
    void collectAndSave();
    // Writes the current list unless it is what this store last wrote.
    void persist();

    const std::vector<WindowRecord>& records() const { return records_; }
    int claimIdx() const { return claimIdx_; }
    bool didSpawn() const { return didSpawn_; }
    void setDidSpawn(bool spawned) { didSpawn_ = spawned; }
    const std::vector<WindowRecord>& current() const { return current_; }
    const std::vector<std::shared_ptr<WorkspaceWindowBox>>& boxes() const { return boxes_; }
    bool saveTimerActive() const { return timer_ != nullptr; }

    // The stored form: a JSON array of window objects. Reading is strict per
    // record: a record with a missing or mistyped key is left out, the others
    // are kept; anything but an array reads as no records. A frame or split
    // that is not a finite number is not used.
    static QByteArray encode(const std::vector<WindowRecord>& records);
    static std::vector<WindowRecord> decode(const QByteArray& json);

private:
    QSettings& settings_;
    std::vector<WindowRecord> records_;
    int claimIdx_ = 0;
    bool didSpawn_ = false;
    std::vector<std::shared_ptr<WorkspaceWindowBox>> boxes_;
    std::vector<WindowRecord> current_;
    std::optional<QByteArray> lastWritten_;
    QTimer* timer_ = nullptr;
};

}  // namespace velmora
