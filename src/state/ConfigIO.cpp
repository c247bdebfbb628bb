#include "state/ConfigIO.h"

#include <QSettings>

namespace velmora {

namespace {

QString configKey() {
    return QStringLiteral("gex-config");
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
    settings.setValue(configKey(), config.toJson());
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
