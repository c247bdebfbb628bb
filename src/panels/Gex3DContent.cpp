/*
 * Turns a surface of values, one row per expiration and one column per strike, into placed boxes,
 * a spot rod, labels and a floor. The values are read twice: first for the largest finite
 * magnitude, then to scale each box's height by it. The strike nearest the spot places the rod,
 * and labels are thinned by the room their text needs. The floor is set last and is what empty()
 * tests, so the early return without strikes or expirations yields empty content.
 */
#include "panels/Gex3DContent.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velmora {

namespace {

constexpr float kBarWidth = 0.62f;
constexpr float kBarLength = 0.55f;
constexpr float kChamfer = 0.05f;
constexpr float kRodSide = 1.2f;
constexpr float kStrikeLabelZ = 64;
constexpr float kExpLabelX = 106;
constexpr Gex3DContent::Rgba kSpotLabel{0.5f, 0.5f, 0.5f, 1};
constexpr Gex3DContent::Rgba kStrikeLabel{0.5f, 0.5f, 0.5f, 1};
constexpr Gex3DContent::Rgba kExpLabel{0.55f, 0.55f, 0.55f, 1};
// A figure of the label face is at most this many label sizes wide, and two
// labels keep this much of one apart.
constexpr double kLabelAdvance = 0.62;
constexpr double kLabelGap = 0.8;
// Expiration labels stand one behind the other; seen from the default
// camera, rows closer than this many label sizes run into each other.
constexpr double kExpLabelRows = 2.6;

// The least multiple of `least` steps of `pitch` that reaches `room`.
std::size_t labelStep(double pitch, double room, std::size_t least) {
    // Written as a negation so that a NaN pitch is caught too. A quotient that is not finite could
    // not be cast to an integer below.
    if (!(pitch > 0) || !std::isfinite(room / pitch)) return least;
    // The 1e-9 keeps a rounding error just above a whole number from costing a further step.
    const auto steps = std::size_t(std::max(1.0, std::ceil(room / pitch - 1e-9)));
    // Rounds up to a multiple of `least`: 3 steps with a least of 2 become 4.
    return std::max(least, (steps + least - 1) / least * least);
}

}  // namespace

QString Gex3DContent::strikeText(double strike) {
    // The bound keeps the cast within the range of long long.
    if (std::isfinite(strike) && std::trunc(strike) == strike && std::fabs(strike) < 1e15)
        return QString::number(static_cast<long long>(strike));
    // Without a precision, to_chars writes the shortest text that reads back the same. It adds no
    // terminator, so the length comes from result.ptr.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, strike);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString Gex3DContent::tooltip(double strike, const QString& expLabel, double value) {
    // Millions with an explicit sign: 12340000 reads "+12.3M".
    return QStringLiteral("Strike ") + strikeText(strike) + QStringLiteral("  \u00b7  ") +
           expLabel + QStringLiteral("  \u00b7  GEX ") + QString::asprintf("%+.1f", value / 1e6) +
           QStringLiteral("M");
}

std::optional<int> Gex3DContent::nearestStrike(const std::vector<double>& strikes, double spot) {
    if (!std::isfinite(spot)) return std::nullopt;
    std::optional<int> best;
    double bestDistance = 0;
    for (std::size_t i = 0; i < strikes.size(); ++i) {
        // A strike that is not finite gives such a distance too and is skipped, so it can never
        // become the first best.
        const double d = std::fabs(strikes[i] - spot);
        if (!std::isfinite(d)) continue;
        // Strictly nearer only: on a tie the earlier, lower strike stays.
        if (!best || d < bestDistance) {
            best = int(i);
            bestDistance = d;
        }
    }
    return best;
}

Gex3DContent Gex3DContent::build(const std::optional<AppModel::Gex3DData>& data) {
    return data ? build(*data) : Gex3DContent{};
}

Gex3DContent Gex3DContent::build(const AppModel::Gex3DData& data) {
    Gex3DContent c;
    const std::size_t strikes = data.strikes.size();
    const std::size_t exps = std::size_t(data.expLabels.size());
    if (strikes == 0 || exps == 0) return c;

    const std::size_t rows = std::min(data.net.size(), exps);
    double maxAbs = 0;
    for (std::size_t e = 0; e < rows; ++e) {
        const std::vector<double>& row = data.net[e];
        for (std::size_t s = 0; s < std::min(row.size(), strikes); ++s)
            if (std::isfinite(row[s])) maxAbs = std::max(maxAbs, std::fabs(row[s]));
    }
    // Keeps the division below defined when every value is zero.
    c.maxAbs = std::max(maxAbs, 1e-9);

    // Each strike and expiration owns one cell and sits at its middle: 4 strikes give a dx of 50
    // and centres at -75, -25, 25 and 75.
    const double dx = kWidth / double(strikes);
    const double dz = kDepth / double(exps);
    const auto xAt = [&](std::size_t s) { return float(-kWidth / 2 + dx * (double(s) + 0.5)); };
    const auto zAt = [&](std::size_t e) { return float(kDepth / 2 - dz * (double(e) + 0.5)); };
    const float chamfer = float(kChamfer * std::min(dx, dz));

    for (std::size_t e = 0; e < rows; ++e) {
        const std::vector<double>& row = data.net[e];
        for (std::size_t s = 0; s < std::min(row.size(), strikes); ++s) {
            const double v = row[s];
            if (v == 0 || !std::isfinite(v)) continue;
            // Linear in the magnitude: a quarter of maxAbs gives 22.5 of 90. Centring the box at h
            // / 2 stands its base on y = 0, whatever the sign.
            const float h =
                float(std::max(double(kMinHeight), std::fabs(v) / c.maxAbs * kMaxHeight));
            Box box;
            box.centre = QVector3D(xAt(s), h / 2, zAt(e));
            box.size = QVector3D(float(dx * kBarWidth), h, float(dz * kBarLength));
            box.chamfer = chamfer;
            box.positive = v > 0;
            box.colour = v > 0 ? kPositive : kNegative;
            box.expiration = int(e);
            box.strike = int(s);
            box.value = v;
            box.tooltip = tooltip(data.strikes[s], data.expLabels.at(qsizetype(e)), v);
            c.boxes.push_back(std::move(box));
        }
    }

    c.spotIndex = nearestStrike(data.strikes, data.spot);
    if (c.spotIndex) {
        // The rod stands at the nearest strike's centre, while its label gives the spot itself.
        const float xs = xAt(std::size_t(*c.spotIndex));
        c.rod = Slab{QVector3D(xs, kRodSide / 2, 0), QVector3D(kRodSide, kRodSide, kDepth), kRod};
        c.labels.push_back(Label{Label::Kind::spot, QString::asprintf("%.2f", data.spot),
                                 QVector3D(xs, 3, 80), kLabelSize, kSpotLabel});
    }
    // Every second strike is labelled, fewer where even those would run
    // into each other; the expirations likewise, row by row.
    std::size_t longest = 1;
    for (std::size_t s = 0; s < strikes; ++s)
        longest = std::max(longest, std::size_t(strikeText(data.strikes[s]).size()));
    // With 50 strikes dx is 4; four-character texts need 3.4 * (0.62 * 4 + 0.8) = 11.15, so 3
    // steps, rounded up to 4.
    const std::size_t strikeStep =
        labelStep(dx, double(kLabelSize) * (kLabelAdvance * double(longest) + kLabelGap), 2);
    for (std::size_t s = 0; s < strikes; s += strikeStep) {
        c.labels.push_back(Label{Label::Kind::strike, strikeText(data.strikes[s]),
                                 QVector3D(xAt(s), 0.5f, kStrikeLabelZ), kLabelSize, kStrikeLabel});
    }
    // Rows need 3.4 * 2.6 = 8.84: 20 expirations lie 6 apart, so every second one is labelled.
    const std::size_t expStep = labelStep(dz, double(kLabelSize) * kExpLabelRows, 1);
    for (std::size_t e = 0; e < exps; e += expStep) {
        c.labels.push_back(Label{Label::Kind::expiration, data.expLabels.at(qsizetype(e)),
                                 QVector3D(kExpLabelX, 0.5f, zAt(e)), kLabelSize, kExpLabel});
    }
    // Its top lies at -0.05, just under the boxes' bases, so the two surfaces do not coincide.
    c.floor = Slab{QVector3D(0, -0.2f, 0), QVector3D(204, 0.3f, 124), kFloor};
    return c;
}

}  // namespace velmora
