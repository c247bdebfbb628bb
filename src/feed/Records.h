#pragma once

// Plain value records that carry chart data through the application. They hold
// no behaviour beyond construction and equality; floating-point members compare
// as numbers, so a record holding a NaN is unequal to itself.

#include <QString>
#include <QUuid>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace velmora {

struct Candle {
    std::int64_t time = 0;  // epoch seconds of the bar's open
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;

    friend bool operator==(const Candle&, const Candle&) = default;
};

// A labelled price line (call or put wall). Its identity is made when it is
// built and is deliberately left out of equality: the same wall parsed twice
// compares equal.
struct PriceLevel {
    QUuid id = QUuid::createUuid();
    QString label;
    double price = 0;
    double r = 0;
    double g = 0;
    double b = 0;

    PriceLevel() = default;
    PriceLevel(QString label, double price, double r, double g, double b)
        : label(std::move(label)), price(price), r(r), g(g), b(b) {}

    friend bool operator==(const PriceLevel& x, const PriceLevel& y) {
        return x.label == y.label && x.price == y.price && x.r == y.r && x.g == y.g && x.b == y.b;
    }
};

struct StrikeRow {
    double strike = 0;
    double callGex = 0;
    double putGex = 0;
    double callDex = 0;
    double putDex = 0;
    double callHf = 0;
    double putHf = 0;
    double callOI = 0;
    double putOI = 0;

    friend bool operator==(const StrikeRow&, const StrikeRow&) = default;
};

struct BubblePt {
    std::int64_t minuteTs = 0;
    double strike = 0;
    double dom = 0;
    bool pos = false;
    std::int64_t rank = 0;  // 0, 1 or 2 within its minute

    friend bool operator==(const BubblePt&, const BubblePt&) = default;
};

struct TrianglePt {
    std::int64_t minuteTs = 0;
    double strike = 0;
    double net = 0;
    double minuteMax = 0;  // largest |net| of the minute: the drawing scale

    friend bool operator==(const TrianglePt&, const TrianglePt&) = default;
};

struct SRLevel {
    std::int64_t i = 0;
    QString label;
    double price = 0;
    std::int64_t triggerTime = 0;  // 0 = from the session's first bar

    friend bool operator==(const SRLevel&, const SRLevel&) = default;
};

struct SRSession {
    std::int64_t sessionOpenTs = 0;
    double openPrice = 0;
    std::vector<SRLevel> up;
    std::vector<SRLevel> dn;

    friend bool operator==(const SRSession&, const SRSession&) = default;
};

struct OscPt {
    std::int64_t t = 0;
    double v = 0;

    friend bool operator==(const OscPt&, const OscPt&) = default;
};

struct OscLines {
    std::vector<OscPt> nq;
    std::vector<OscPt> es;
    std::vector<OscPt> vix;
    std::vector<OscPt> call;
    std::vector<OscPt> put;
    std::vector<OscPt> net;

    bool isEmpty() const {
        return nq.empty() && es.empty() && vix.empty() && call.empty() && put.empty() &&
               net.empty();
    }

    friend bool operator==(const OscLines&, const OscLines&) = default;
};

struct OverlayLine {
    double price = 0;
    std::int64_t startTime = 0;
    std::optional<std::int64_t> endTime;  // absent: runs to the newest bar
    QString label;
    bool dashed = false;

    friend bool operator==(const OverlayLine&, const OverlayLine&) = default;
};

struct OvPoint {
    double idx = 0;
    double v = 0;

    friend bool operator==(const OvPoint&, const OvPoint&) = default;
};

struct OvCandle {
    double idx = 0;
    double o = 0;
    double h = 0;
    double l = 0;
    double c = 0;
    double realC = 0;

    friend bool operator==(const OvCandle&, const OvCandle&) = default;
};

struct OvColorPoint {
    double idx = 0;
    double v = 0;
    bool positive = false;
    double base = 0;
    double hf = 0;

    friend bool operator==(const OvColorPoint&, const OvColorPoint&) = default;
};

struct BarLabel {
    double anchorX = 0;
    double y = 0;
    QString text;
    double fontSize = 0;
    bool alignRight = false;
    double r = 0;
    double g = 0;
    double b = 0;
    std::optional<double> value;

    friend bool operator==(const BarLabel&, const BarLabel&) = default;
};

struct HudMetrics {
    double callOI = 0;
    double putOI = 0;
    double callGex = 0;
    double putGex = 0;
    double hf = 0;

    // Before any levels arrived: every figure not a number, shown as "--"
    // rather than as a total of 0.
    static HudMetrics unknown() {
        const double n = std::numeric_limits<double>::quiet_NaN();
        return HudMetrics{n, n, n, n, n};
    }

    // Unknown equals unknown, so an unchanged readout is not redrawn.
    friend bool operator==(const HudMetrics& a, const HudMetrics& b) {
        const auto same = [](double x, double y) { return x == y || (x != x && y != y); };
        return same(a.callOI, b.callOI) && same(a.putOI, b.putOI) &&
               same(a.callGex, b.callGex) && same(a.putGex, b.putGex) && same(a.hf, b.hf);
    }
};

}  // namespace velmora
