// Per-minute data drawn on the chart: bubbles and triangles, the oscillator
// series, session and support/resistance lines, and the 3D surface.

#include "state/AppModel.h"

#include "feed/SessionLines.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// The 3D view follows live data at most this often, unless it is opened.
constexpr double kGex3DIntervalSec = 3.0;
// Strikes within this fraction of the spot make the grid: the ones near the money.
constexpr double kGex3DBand = 0.02;

template <typename Point>
void concatenate(const std::map<std::int64_t, std::vector<Point>>& byMin, std::vector<Point>& out) {
    out.clear();
    for (const auto& [minute, points] : byMin) out.insert(out.end(), points.begin(), points.end());
}

// The strike rows of an expiration: an array whose every element is an object.
std::optional<simdjson::dom::array> strikeRows(
    simdjson::simdjson_result<simdjson::dom::element> v) {
    simdjson::dom::array rows;
    if (v.get_array().get(rows) != simdjson::SUCCESS) return std::nullopt;
    for (const simdjson::dom::element row : rows)
        if (!row.is_object()) return std::nullopt;
    return rows;
}

}  // namespace

void AppModel::republishBubbles() {
    concatenate(bubbleByMin_, bubblePts_);
    Q_EMIT markersChanged();
}

void AppModel::republishTriangles() {
    concatenate(triByMin_, trianglePts_);
    Q_EMIT markersChanged();
}

void AppModel::scheduleOscRebuild() {
    if (oscRebuildScheduled_) return;
    oscRebuildScheduled_ = true;
    later(8, [this] {
        oscRebuildScheduled_ = false;
        oscLines_ = OscParser::build(oscByMin_);
        Q_EMIT oscLinesChanged();
    });
}

void AppModel::rebuildSRLines() {
    srLines_ = SessionLines::build(candles_, srSessions_, sessionHHMM(),
                                   chartChannel_.startsWith(QStringLiteral("stocks:")));
    srLinesCandleCount_ = std::int64_t(candles_.size());
    srLinesLastBarTime_.reset();
    if (!candles_.empty()) srLinesLastBarTime_ = candles_.back().time;
    Q_EMIT overlaysChanged();
}

void AppModel::rebuildSRLinesIfBarChanged() {
    // The newest bar's time as well as the count: at the 5000-bar cap a new
    // bar leaves the count where it was.
    std::optional<std::int64_t> lastBar;
    if (!candles_.empty()) lastBar = candles_.back().time;
    if (srLinesCandleCount_ != std::int64_t(candles_.size()) || srLinesLastBarTime_ != lastBar)
        rebuildSRLines();
}

void AppModel::setGex3DActive(bool active) {
    if (gex3DActive_ != active) {
        gex3DActive_ = active;
        Q_EMIT gex3DChanged();
    }
    if (active) rebuild3D(true);
}

void AppModel::rebuild3D(bool force) {
    if (!gex3DActive_) return;
    const double now = monotonicNow();
    if (!force && lastGex3DBuild_ && now - *lastGex3DBuild_ < kGex3DIntervalSec) return;

    // The spot on the GEX source's scale.
    double spot = 0;
    if (!candles_.empty()) {
        spot = candles_.back().close / std::max(etfRatio_, 1e-9);
    } else {
        const std::optional<double> given = dbl(fieldOf(derivedFields_, "spot"));
        if (!given) return;
        spot = *given;
    }
    if (!std::isfinite(spot) || !(spot > 0)) return;
    lastGex3DBuild_ = now;

    QStringList expirations;
    simdjson::dom::array listed;
    if (fieldOf(derivedFields_, "expirations").get_array().get(listed) != simdjson::SUCCESS) return;
    for (const simdjson::dom::element e : listed) {
        std::string_view text;
        if (e.get_string().get(text) == simdjson::SUCCESS)
            expirations.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
    if (expirations.isEmpty()) return;
    expirations.sort();

    simdjson::dom::object byExp;
    const bool haveByExp =
        fieldOf(derivedFields_, "byExpiration").get_object().get(byExp) == simdjson::SUCCESS;

    const double lo = spot * (1 - kGex3DBand);
    const double hi = spot * (1 + kGex3DBand);
    std::vector<std::map<double, double>> netByExp(std::size_t(expirations.size()));
    std::vector<double> strikes;
    for (qsizetype i = 0; i < expirations.size(); ++i) {
        std::optional<simdjson::dom::array> rows;
        if (haveByExp) {
            const QByteArray key = expirations.at(i).toUtf8();
            simdjson::dom::object entry;
            if (byExp[std::string_view(key.constData(), std::size_t(key.size()))].get_object().get(
                    entry) == simdjson::SUCCESS &&
                entry.size() > 0)
                rows = strikeRows(entry["gexByStrike"]);
        }
        // Without figures of its own, the nearest expiration takes the
        // whole chain's: they are the ones the chain is led by.
        if (!rows && i == 0) rows = strikeRows(fieldOf(derivedFields_, "gexByStrike"));
        if (!rows) continue;
        for (const simdjson::dom::element row : *rows) {
            const std::optional<double> strike = dbl(row["strike"]);
            if (!strike || !std::isfinite(*strike) || *strike < lo || *strike > hi) continue;
            const double call = dbl(row["callGex"]).value_or(0);
            const double put = dbl(row["putGex"]).value_or(0);
            const double net = call - put;
            netByExp[std::size_t(i)][*strike] = std::isfinite(net) ? net : 0.0;
            strikes.push_back(*strike);
        }
    }
    std::sort(strikes.begin(), strikes.end());
    strikes.erase(std::unique(strikes.begin(), strikes.end()), strikes.end());
    if (strikes.size() < 2) return;

    Gex3DData data;
    data.spot = spot;
    data.strikes = strikes;
    data.net.reserve(netByExp.size());
    for (const std::map<double, double>& row : netByExp) {
        std::vector<double> line;
        line.reserve(strikes.size());
        for (const double strike : strikes) {
            const auto it = row.find(strike);
            line.push_back(it != row.end() ? it->second : 0.0);
        }
        data.net.push_back(std::move(line));
    }
    const QDateTime wall = wallNow();
    for (const QString& expiration : expirations) data.expLabels.append(expLabel(expiration, wall));

    // Every value drawn takes part in the comparison, so any change reaches
    // the view and an unchanged surface costs it nothing.
    if (gex3D_ == data) return;
    gex3D_ = std::move(data);
    ++gex3DVersion_;
    Q_EMIT gex3DChanged();
}

}  // namespace velmora
