#include "state/ConfigIO.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <cmath>

namespace velmora {

namespace {

QString configKey() {
    return QStringLiteral("gex-config");
}

// JSON has no form for NaN or infinity: written out they turn into nulls,
// which read back as defaults, so such a record would replace every stored
// setting it holds with a loss.
bool storable(const QJsonObject& record) {
    for (const QJsonValue& v : record) {
        if (v.isDouble() && !std::isfinite(v.toDouble())) return false;
        if (v.isObject() && !storable(v.toObject())) return false;
    }
    return true;
}

}  // namespace

GexConfig ConfigIO::load() {
    const QSettings settings;
    return load(settings);
}

GexConfig ConfigIO::load(const QSettings& settings) {
    const QVariant stored = settings.value(configKey());
    QByteArray bytes;
    // The record is stored as bytes; a text value (hand-edited settings)
    // is read as its UTF-8 form.
    if (stored.typeId() == QMetaType::QByteArray) {
        bytes = stored.toByteArray();
    } else if (stored.typeId() == QMetaType::QString) {
        bytes = stored.toString().toUtf8();
    } else {
        return GexConfig();
    }
    return GexConfig::fromJson(bytes).value_or(GexConfig());
}

void ConfigIO::save(const GexConfig& config) {
    QSettings settings;
    save(config, settings);
}

void ConfigIO::save(const GexConfig& config, QSettings& settings) {
    if (suppressSave.load()) return;
    const QJsonObject record = config.toJsonObject();
    if (!storable(record)) {
        qWarning(
            "[config] chart configuration not saved: a setting is not a finite number; "
            "the stored one is kept");
        return;
    }
    settings.setValue(configKey(), QJsonDocument(record).toJson(QJsonDocument::Compact));
}

void ConfigIO::reset() {
    QSettings settings;
    reset(settings);
}

void ConfigIO::reset(QSettings& settings) {
    settings.remove(configKey());
    settings.remove(QStringLiteral("gex-last-symbol"));
    settings.remove(QStringLiteral("gex-timeframe"));
}

}  // namespace velmora
