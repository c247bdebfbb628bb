#include "shell/NumberFormat.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace velmora {

namespace {

// Adds one unit in the last place of a string of decimal digits; true when
// the carry ran off the front.
bool incrementDigits(std::string& digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return false;
        }
        *it = '0';
    }
    return true;
}

}  // namespace

QString NumberFormat::twoDecimals(double value) {
    if (!std::isfinite(value)) return QString::asprintf("%.2f", value);
    // Shortest round-trip text in fixed notation: at most 309 integer digits.
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return QString::asprintf("%.2f", value);
    std::string_view text(buffer, std::size_t(end - buffer));
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    std::string whole(text.substr(0, dot));
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);

    // The kept digits (whole part and two decimals) and the dropped rest.
    std::string kept = whole;
    kept += fraction.size() > 0 ? fraction[0] : '0';
    kept += fraction.size() > 1 ? fraction[1] : '0';
    const std::string_view rest = fraction.size() > 2 ? fraction.substr(2) : std::string_view();
    bool up = false;
    if (!rest.empty()) {
        if (rest[0] > '5') {
            up = true;
        } else if (rest[0] == '5') {
            const bool beyondHalf = rest.find_first_not_of('0', 1) != std::string_view::npos;
            up = beyondHalf || ((kept.back() - '0') % 2 == 1);
        }
    }
    if (up && incrementDigits(kept)) kept.insert(kept.begin(), '1');
    if (kept.find_first_not_of('0') == std::string::npos) negative = false;

    const std::string intDigits = kept.substr(0, kept.size() - 2);
    std::string out;
    out.reserve(kept.size() + kept.size() / 3 + 2);
    if (negative) out += '-';
    for (std::size_t i = 0; i < intDigits.size(); ++i) {
        if (i > 0 && (intDigits.size() - i) % 3 == 0) out += ',';
        out += intDigits[i];
    }
    out += '.';
    out.append(kept, kept.size() - 2, 2);
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

}  // namespace velmora
