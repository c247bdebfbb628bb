// What the levels channel's merged fields become: walls and levels, strike
// rows, totals, the gamma flip and the expirations offered.

#include "state/AppModel.h"

#include "feed/LevelsParser.h"
#include "feed/StrikesParser.h"

#include <cmath>

namespace velmora {

namespace {

// A price ratio that can place strikes: finite and not 0. Anything else
// leaves the last good ratio in force.
std::optional<double> usableRatio(const AppModel::JsonFields& fields) {
    const std::optional<double> ratio = AppModel::dbl(fieldOf(fields, "etfRatio"));
    if (!ratio || !std::isfinite(*ratio) || *ratio == 0) return std::nullopt;
    return ratio;
}

double total(const AppModel::JsonFields& fields, std::string_view key) {
    const std::optional<double> value = AppModel::dbl(fieldOf(fields, key));
    return value && std::isfinite(*value) ? *value : 0.0;
}

}  // namespace

QDateTime AppModel::wallNow() const {
    return QDateTime::fromMSecsSinceEpoch(nowMs(), QTimeZone::utc());
}

void AppModel::updateExpirations() {
    QStringList offered;
    if (const auto it = derivedFields_.find(QStringLiteral("expirations"));
        it != derivedFields_.end() && it->second) {
        simdjson::dom::array list;
        if ((*it->second).get_array().get(list) == simdjson::SUCCESS) {
            for (const simdjson::dom::element e : list) {
                std::string_view text;
                if (e.get_string().get(text) == simdjson::SUCCESS)
                    offered.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
            }
        }
    }
    const QStringList future = computeFutureExps(offered, wallNow());
    bool changed = false;
    if (future != futureExps_) {
        futureExps_ = future;
        changed = true;
    }
    // A pick carried over a switch of the GEX source stands when the new
    // source offers it too; when not, the user is told that the chart now
    // shows another expiration.
    std::optional<QString> notOffered;
    if (carriedExp_ && !futureExps_.isEmpty()) {
        if (futureExps_.contains(*carriedExp_)) {
            selectedExp_ = carriedExp_;
            userPickedExp_ = true;
            changed = true;
        } else {
            notOffered = carriedExp_;
        }
        carriedExp_.reset();
    }
    // The user's pick stands while it is offered; otherwise the nearest one.
    if (!(userPickedExp_ && selectedExp_ && futureExps_.contains(*selectedExp_))) {
        std::optional<QString> front;
        if (!futureExps_.isEmpty()) front = futureExps_.front();
        if (front != selectedExp_) {
            selectedExp_ = front;
            changed = true;
            expirationSwitched();
        }
    }
    if (notOffered) {
        const QString source = QString(levelsChannel_).remove(QStringLiteral("derived:"));
        const QString detail = source + QStringLiteral(" has no ") + *notOffered +
                               QStringLiteral(" — showing ") + selectedExp_.value_or(QString());
        flashToast(QStringLiteral("Expiration changed"), detail);
        append(QStringLiteral("→ exp: ") + detail);
    }
    if (changed) Q_EMIT expirationsChanged();
}

void AppModel::reparseDerived() {
    const JsonFields fields = effectiveDerivedFields();
    levels_ = LevelsParser::parse(fields);
    strikes_ = StrikesParser::parse(fields);
    if (const std::optional<double> ratio = usableRatio(fields)) etfRatio_ = *ratio;
    gammaFlipStrike_ = dbl(fieldOf(fields, "gammaFlipStrike"));
    // A flip that is not finite cannot be drawn; it counts as unreadable.
    if (gammaFlipStrike_ && !std::isfinite(*gammaFlipStrike_)) gammaFlipStrike_.reset();
    hud_ = HudMetrics{total(fields, "totalCallOI"), total(fields, "totalPutOI"),
                      total(fields, "totalCallGex"), total(fields, "totalPutGex"),
                      total(fields, "hfTotal")};
    hudKnown_ = true;
    Q_EMIT levelsChanged();
}

void AppModel::reparseSecondary() {
    secStrikes_ = StrikesParser::parse(secondaryGexFields_);
    if (const std::optional<double> ratio = usableRatio(secondaryGexFields_)) secEtfRatio_ = *ratio;
    Q_EMIT levelsChanged();
}

}  // namespace velmora
