/*
 * Keeps the list of open chart windows as JSON in QSettings. The constructor decodes the stored
 * bytes into one list that claimNext hands out record by record, and copies it to a second list
 * that is the one written back. Once a box is registered, a timer rebuilds that second list from
 * the live boxes and hands it to persist. Encoding and decoding share the key names and the rule
 * for non-finite numbers, so a change to either must be made on both sides.
 */
#include "state/WorkspaceStore.h"

#include "state/AppModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const QString kFrame = QStringLiteral("frame");
const QString kSplit = QStringLiteral("split");
const QString kPrimary = QStringLiteral("primary");
const QString kDual = QStringLiteral("dual");

// An empty list passes, so a frame that is already empty stays empty.
bool allFinite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// A frame with a value that is not a number would place the window nowhere;
// such a frame is dropped and the window opens where the platform puts it.
std::vector<double> usableFrame(std::vector<double> frame) {
    if (!allFinite(frame)) frame.clear();
    return frame;
}

std::optional<WindowRecord> decodeRecord(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    WindowRecord record;

    const QJsonValue frame = object.value(kFrame);
    if (!frame.isArray()) return std::nullopt;
    for (const QJsonValue& v : frame.toArray()) {
        if (!v.isDouble()) return std::nullopt;
        record.frame.push_back(v.toDouble());
    }
    record.frame = usableFrame(std::move(record.frame));

    // toObject gives an empty object for a value of another type, so the isObject check below
    // rejects a mistyped key whatever fromJson makes of that.
    const std::optional<PaneState> primary = PaneState::fromJson(object.value(kPrimary).toObject());
    if (!object.value(kPrimary).isObject() || !primary) return std::nullopt;
    record.primary = *primary;

    const QJsonValue split = object.value(kSplit);
    if (split.isDouble()) {
        if (std::isfinite(split.toDouble())) record.split = split.toDouble();
    } else if (!split.isUndefined() && !split.isNull()) {
        return std::nullopt;
    }

    const QJsonValue dual = object.value(kDual);
    if (dual.isObject()) {
        record.dual = PaneState::fromJson(dual.toObject());
        // A second pane that cannot be read drops the whole record; the window does not come back
        // with one pane.
        if (!record.dual) return std::nullopt;
    } else if (!dual.isUndefined() && !dual.isNull()) {
        return std::nullopt;
    }
    return record;
}

// The fallback symbol matters for the second pane: collectAndSave skips a window whose primary
// symbol is empty.
PaneState paneStateOf(const AppModel& model) {
    const QString symbol = model.currentSymbol();
    return PaneState{symbol.isEmpty() ? QStringLiteral("NQ") : symbol, model.timeframe(),
                     model.config().gexSource};
}

}  // namespace

WorkspaceStore& WorkspaceStore::shared() {
    // The default QSettings takes the application's organization and name, so these must be set
    // before the first call.
    static QSettings* settings = new QSettings();
    static WorkspaceStore* store = new WorkspaceStore(*settings);
    return *store;
}

WorkspaceStore::WorkspaceStore(QSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
    const QVariant stored = settings_.value(kKey);
    if (!stored.isValid()) return;
    records_ = decode(stored.toByteArray());
    // Until the first snapshot, persist would write the saved windows back, not an empty list.
    current_ = records_;
}

WorkspaceStore::~WorkspaceStore() = default;

std::optional<WindowRecord> WorkspaceStore::claimNext() {
    if (claimIdx_ >= int(records_.size())) return std::nullopt;
    return records_[std::size_t(claimIdx_++)];
}

void WorkspaceStore::registerWindow(std::shared_ptr<WorkspaceWindowBox> box) {
    if (!box) return;
    const QUuid id = box->id;
    std::erase_if(boxes_, [&](const auto& b) { return b->id == id; });
    boxes_.push_back(std::move(box));
    // One timer serves all boxes and keeps running after the last is unregistered; its ticks then
    // find no window and change nothing.
    if (timer_ != nullptr) return;
    timer_ = new QTimer(this);
    timer_->setInterval(kSaveIntervalMs);
    connect(timer_, &QTimer::timeout, this, &WorkspaceStore::collectAndSave);
    timer_->start();
}

void WorkspaceStore::unregisterWindow(const WorkspaceWindowBox& box) {
    // Copied because erasing may free the very box the reference points to while the remaining ids
    // are still being compared.
    const QUuid id = box.id;
    std::erase_if(boxes_, [&](const auto& b) { return b->id == id; });
}

void WorkspaceStore::collectAndSave() {
    std::vector<WindowRecord> result;
    for (const auto& box : boxes_) {
        const AppModel* primary = box->primary;
        if (primary == nullptr || !primary->isSignedIn() || primary->currentSymbol().isEmpty() ||
            box->window.isNull()) {
            continue;
        }
        WindowRecord record;
        if (box->frame) {
            const QRectF f = box->frame();
            record.frame = usableFrame({f.x(), f.y(), f.width(), f.height()});
        }
        record.primary = paneStateOf(*primary);
        if (const AppModel* dual = box->dual) {
            if (std::isfinite(box->split)) record.split = box->split;
            record.dual = paneStateOf(*dual);
        }
        result.push_back(std::move(record));
    }
    // Left to right on screen; windows with equal x keep registration order.
    std::stable_sort(result.begin(), result.end(),
                     [](const WindowRecord& a, const WindowRecord& b) {
                         // A window without a frame sorts as x = 0: x values of 300, none and
                         // -1200 come out as -1200, none, 300. NaN would break the ordering, but
                         // usableFrame has already removed it.
                         return (a.frame.empty() ? 0.0 : a.frame.front()) <
                                (b.frame.empty() ? 0.0 : b.frame.front());
                     });
    // Signing out or closing every window therefore keeps the last saved layout for the next
    // start.
    if (result.empty()) return;
    current_ = std::move(result);
    persist();
}

void WorkspaceStore::persist() {
    const QByteArray bytes = encode(current_);
    // lastWritten_ starts unset, so the first call writes even when the stored bytes are the same.
    if (lastWritten_ == bytes) return;
    lastWritten_ = bytes;
    settings_.setValue(kKey, bytes);
}

QByteArray WorkspaceStore::encode(const std::vector<WindowRecord>& records) {
    QJsonArray array;
    for (const WindowRecord& record : records) {
        QJsonObject object;
        QJsonArray frame;
        // JSON has no NaN or infinity; such a value would be written as null and make decodeRecord
        // reject the record. A frame of 10, NaN, 800, 600 is written as an empty array, which
        // reads back as no known place.
        for (double v : usableFrame(record.frame)) frame.append(v);
        object.insert(kFrame, frame);
        if (record.split && std::isfinite(*record.split)) object.insert(kSplit, *record.split);
        object.insert(kPrimary, record.primary.toJson());
        if (record.dual) object.insert(kDual, record.dual->toJson());
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::vector<WindowRecord> WorkspaceStore::decode(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isArray()) return {};
    std::vector<WindowRecord> records;
    for (const QJsonValue& value : doc.array()) {
        if (std::optional<WindowRecord> record = decodeRecord(value)) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

}  // namespace velmora
