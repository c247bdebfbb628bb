/*
 * Builds up to two wall levels from an object's strikes, scaled by a ratio onto the chart's
 * prices. Both parse overloads only supply a lookup function, so a JSON object and merged fields
 * go through the same rules. The label keeps the unscaled strike, while the price carries the
 * ratio.
 */
#include "feed/LevelsParser.h"

#include "feed/LenientNumber.h"

#include <charconv>
#include <cmath>

namespace velmora {

using simdjson::SUCCESS;

namespace {

constexpr double kWallGrey = 0.667;

}  // namespace

QString LevelsParser::strikeText(double strike) {
    if (std::trunc(strike) == strike) {
        // A whole strike too large for 64 bits gets no value here and falls through to the
        // shortest-text form below.
        if (const auto whole = truncateToInt64(strike)) return QString::number(*whole);
    }
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, strike);
    return QString::fromLatin1(buf, result.ptr - buf);
}

namespace {

// lookup(key) answers as an object's member lookup does.
template <typename Lookup>
std::vector<PriceLevel> parseWalls(Lookup lookup) {
    std::vector<PriceLevel> out;

    // A ratio that is sent but unusable voids both walls rather than falling
    // back: the sender meant that ratio.
    double ratio = 1.0;
    if (const auto etf = lenientNumber(lookup("etfRatio")))
        ratio = *etf;
    else if (const auto index = lenientNumber(lookup("indexEtfRatio")))
        ratio = *index;
    // Written as a negated comparison so that NaN is refused along with zero and negative ratios.
    if (!(ratio > 0)) return out;

    const auto wall = [&](std::string_view key, QLatin1String prefix) {
        const auto strike = lenientNumber(lookup(key));
        if (!strike || !(*strike > 0)) return;
        const double price = ratio * *strike;
        // Catches an infinite ratio or strike, and a product that overflows. With ratio 10 and
        // strike 512.5 the price is 5125 and the label ends in "512.5".
        if (!std::isfinite(price)) return;
        out.emplace_back(prefix + LevelsParser::strikeText(*strike), price, kWallGrey, kWallGrey,
                         kWallGrey);
    };
    wall("callWallStrike", QLatin1String("Call Wall "));
    wall("putWallStrike", QLatin1String("Put Wall "));
    return out;
}

}  // namespace

std::vector<PriceLevel> LevelsParser::parse(simdjson::dom::element levels) {
    simdjson::dom::object obj;
    if (levels.get_object().get(obj) != SUCCESS) return {};
    return parseWalls([&](std::string_view key) { return obj[key]; });
}

std::vector<PriceLevel> LevelsParser::parse(const JsonFields& fields) {
    return parseWalls([&](std::string_view key) { return fieldOf(fields, key); });
}

}  // namespace velmora
