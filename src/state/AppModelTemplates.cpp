// Chart templates in the pane: the configuration object a template slot
// stores (the configuration plus the renderer's view state under "_view"),
// applying one, and the preferred template of a symbol and source, applied
// once per model.

#include "state/AppModel.h"

#include "chart/ChartViewState.h"
#include "cloud/TemplatesService.h"
#include "feed/LenientNumber.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

const QString kViewKey = QStringLiteral("_view");
const QString kGexSourceKey = QStringLiteral("gexSource");

// A JSON number, or a text that is wholly one number; anything else is 0.
double lenientNumber(const QJsonValue& value) {
    if (value.isDouble()) return value.toDouble();
    if (value.isString()) {
        const QByteArray text = value.toString().toUtf8();
        return numberFromText(std::string_view(text.constData(), std::size_t(text.size())))
            .value_or(0);
    }
    return 0;
}

// JSON has no NaN or infinity: the writer would put null in their place, and
// reading that back gives some default instead of the saved setting.
bool encodable(const QJsonValue& value) {
    if (value.isDouble()) return std::isfinite(value.toDouble());
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(),
                           [](const QJsonValue& v) { return encodable(v); });
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(),
                           [](const QJsonValue& v) { return encodable(v); });
    }
    return true;
}

}  // namespace

std::optional<QJsonObject> AppModel::captureTemplateConfig() const {
    QJsonObject dict = config_.toJsonObject();
    if (!encodable(dict)) return std::nullopt;
    const ChartViewState* renderer = rendererBridge();
    if (renderer == nullptr) return dict;
    const QJsonObject view{{QStringLiteral("bs"), renderer->visibleCount},
                           {QStringLiteral("as"), renderer->autoY},
                           {QStringLiteral("pf"), renderer->yMinManual},
                           {QStringLiteral("pt"), renderer->yMaxManual}};
    if (!encodable(view)) return std::nullopt;
    dict.insert(kViewKey, view);
    return dict;
}

void AppModel::applyTemplate(QJsonObject configDict) {
    const QJsonValue viewValue = configDict.take(kViewKey);
    const std::optional<QJsonObject> view =
        viewValue.isObject() ? std::optional(viewValue.toObject()) : std::nullopt;

    // The pane's GEX source never changes through a template; every other
    // setting the template lacks takes its default, not the pane's value.
    const QString source = config_.gexSource;
    configDict.insert(kGexSourceKey, source);
    GexConfig next = GexConfig::fromJsonObject(configDict);
    next.gexSource = source;
    setConfig(next);

    if (!view) return;
    const double bs = lenientNumber(view->value(QStringLiteral("bs")));
    const QJsonValue as = view->value(QStringLiteral("as"));
    const bool autoScale = as.isBool() ? as.toBool() : true;
    const double pf = lenientNumber(view->value(QStringLiteral("pf")));
    const double pt = lenientNumber(view->value(QStringLiteral("pt")));

    // A manual range saved on another day's prices would show an empty chart:
    // it holds only while the last close lies within it, give or take 5 %.
    bool manual = !autoScale && pt - pf > 0;
    if (manual) {
        const double close = candles_.empty() ? 0 : candles_.back().close;
        const double margin = 0.05 * (pt - pf);
        manual = pf - margin < close && close < pt + margin;
    }

    ChartViewState* renderer = rendererBridge();
    if (renderer == nullptr) return;
    if (std::isfinite(bs) && bs >= 10) {
        renderer->visibleCount = std::min(bs, std::max(10.0, double(renderer->candles.size())));
        renderer->firstVisible = renderer->rightEdgeFirst();
        renderer->followLive = true;
    }
    if (manual && pf < pt && std::isfinite(pf) && std::isfinite(pt)) {
        renderer->autoY = false;
        renderer->yMinManual = pf;
        renderer->yMaxManual = pt;
    } else {
        renderer->autoY = true;
    }
    if (renderer->redrawHook) renderer->redrawHook();
}

void AppModel::autoApplyPreferredTemplate() {
    const QString key = symbolSource();
    if (key.isEmpty() || !isSignedIn_) return;
    // Marked before the fetch: whatever its outcome, a key is fetched once
    // per model, so returning to a symbol later keeps the user's changes.
    if (preferredApplied_.contains(key)) return;
    preferredApplied_.insert(key);
    QPointer<AppModel> self(this);
    const quint64 session = sessionGeneration_;
    templates_->load(key, [self, key, session](const TemplatesService::LoadResult& result) {
        if (!self || self->shutDown_) return;
        // The answer belongs to the source and the user that asked: after a
        // switch of symbol or source, or a sign-out, it is dropped, and the
        // key is fetched again when that source is shown once more.
        if (self->symbolSource() != key || !self->isSignedIn_ ||
            self->sessionGeneration_ != session) {
            self->preferredApplied_.remove(key);
            return;
        }
        if (!result.ok()) return;
        const std::optional<QString>& preferred = result.list.preferred;
        if (!preferred) return;
        const auto slot = result.list.slots.find(*preferred);
        if (slot == result.list.slots.end()) return;
        self->applyTemplate(slot->second.config);
        self->append(QStringLiteral("→ template: applied preferred ") + *preferred +
                     QStringLiteral(" for ") + key);
    });
}

}  // namespace velmora
