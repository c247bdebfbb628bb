/*
 * Turns the market state held by the price path, options chain, options flow and derived series
 * into JSON. The functions are static and keep no state, so each result depends on its arguments
 * alone. Small pieces are built as QJsonObject so that they can be nested in larger messages,
 * while finished payloads pass through compact() and leave as bytes. Prices of bars, trades and
 * quotes go through path.price(), and exposures through money().
 */
#include "devstack/ChannelPayloads.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

QString key(std::int64_t v) {
    return QString::number(v);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3; a figure and its negation keep
// the same magnitude.
double money(double v) {
    return std::round(v);
}

QJsonArray rowsJson(const std::vector<OptionsChain::Row>& rows) {
    QJsonArray out;
    for (const auto& r : rows) {
        out.append(QJsonObject{
            {QStringLiteral("strike"), r.strike},
            {QStringLiteral("callGex"), money(r.callGex)},
            {QStringLiteral("putGex"), money(r.putGex)},
            {QStringLiteral("callDex"), money(r.callDex)},
            {QStringLiteral("putDex"), money(r.putDex)},
            {QStringLiteral("callHf"), money(r.callHf)},
            {QStringLiteral("putHf"), money(r.putHf)},
            {QStringLiteral("callOI"), r.callOI},
            {QStringLiteral("putOI"), r.putOI},
        });
    }
    return out;
}

// Writes into the caller's object, so one set of keys serves both the whole chain and each single
// expiration.
void putFigures(QJsonObject& o, const OptionsChain::Figures& f) {
    o.insert(QStringLiteral("gexByStrike"), rowsJson(f.rows));
    // Without rows there is no strike to name as a wall, so both keys are left out; a reader must
    // take a missing key as "none", as with gammaFlipStrike below.
    if (!f.rows.empty()) {
        o.insert(QStringLiteral("callWallStrike"), f.callWall);
        o.insert(QStringLiteral("putWallStrike"), f.putWall);
    }
    if (f.gammaFlip) o.insert(QStringLiteral("gammaFlipStrike"), *f.gammaFlip);
    o.insert(QStringLiteral("totalCallOI"), f.totalCallOI);
    o.insert(QStringLiteral("totalPutOI"), f.totalPutOI);
    o.insert(QStringLiteral("totalCallGex"), money(f.totalCallGex));
    // The put total goes out as the relay states it, 0 or negative; the
    // strike rows keep the put GEX as a magnitude (their net is call - put).
    o.insert(QStringLiteral("totalPutGex"), -money(f.totalPutGex));
    // Rounded once from the unrounded totals, so it can differ by one from the sum of the two
    // totals sent. With calls 10.4 and puts 3.6 those go out as 10 and -4, but the net is 6.8,
    // sent as 7.
    o.insert(QStringLiteral("netGex"), money(f.totalCallGex - f.totalPutGex));
    o.insert(QStringLiteral("hfTotal"), money(f.hfTotal));
}

}  // namespace

QByteArray ChannelPayloads::compact(const QJsonObject& object) {
    // QJsonObject keeps its keys sorted, so the order of the inserts does not show in the bytes.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject ChannelPayloads::keyedCandle(const PricePath& path, const PricePath::Bar& bar) {
    return {{QStringLiteral("o"), path.price(bar.o)},
            {QStringLiteral("h"), path.price(bar.h)},
            {QStringLiteral("l"), path.price(bar.l)},
            {QStringLiteral("c"), path.price(bar.c)},
            {QStringLiteral("v"), bar.volume}};
}

QJsonObject ChannelPayloads::candle(const PricePath& path, const PricePath::Bar& bar) {
    QJsonObject o = keyedCandle(path, bar);
    // bar.time is in seconds; the double holds the milliseconds exactly, being far below 2^53.
    o.insert(QStringLiteral("ts"), static_cast<double>(bar.time * 1000));
    return o;
}

QByteArray ChannelPayloads::candleHistory(const PricePath& path, std::size_t count) {
    const auto& bars = path.bars();
    QJsonArray list;
    // The min keeps the unsigned subtraction from wrapping. With 5 bars, a count of 3 starts at
    // index 2 and a count of 10 at index 0. Bars go out in stored order, and no bars give an empty
    // list.
    for (std::size_t i = bars.size() - std::min(count, bars.size()); i < bars.size(); ++i)
        list.append(candle(path, bars[i]));
    return compact({{QStringLiteral("candles"), list}});
}

QByteArray ChannelPayloads::keyedCandleHistory(const PricePath& path, std::size_t count) {
    const auto& bars = path.bars();
    QJsonObject map;
    for (std::size_t i = bars.size() - std::min(count, bars.size()); i < bars.size(); ++i)
        map.insert(key(bars[i].time), keyedCandle(path, bars[i]));
    return compact({{QStringLiteral("candles"), map}});
}

QByteArray ChannelPayloads::minuteCandle(const PricePath& path, const PricePath::Bar& bar) {
    // minuteTs stays in seconds, unlike the "ts" that candle() writes: 1797346800 here would be
    // 1797346800000 there.
    return compact({{QStringLiteral("minuteTs"), static_cast<double>(bar.time)},
                    {QStringLiteral("candle"), keyedCandle(path, bar)}});
}

QByteArray ChannelPayloads::trade(const PricePath& path, const PricePath::Trade& t) {
    return compact(
        {{QStringLiteral("price"), path.price(t.price)},
         {QStringLiteral("size"), t.size},
         {QStringLiteral("side"), t.buy ? QStringLiteral("buy") : QStringLiteral("sell")},
         {QStringLiteral("ts"), static_cast<double>(t.tsMs)}});
}

QByteArray ChannelPayloads::quote(const PricePath& path) {
    return quote(path, path.quote().tsMs);
}

// Only the stamp comes from the caller; prices and sizes are those of the path's current quote.
QByteArray ChannelPayloads::quote(const PricePath& path, std::int64_t tsMs) {
    const PricePath::Quote& q = path.quote();
    return compact({{QStringLiteral("bid"), path.price(q.bid)},
                    {QStringLiteral("ask"), path.price(q.ask)},
                    {QStringLiteral("bidSize"), q.bidSize},
                    {QStringLiteral("askSize"), q.askSize},
                    {QStringLiteral("ts"), static_cast<double>(tsMs)}});
}

QByteArray ChannelPayloads::levels(const MarketCatalog::Source& source,
                                   const OptionsChain::Levels& lv, std::int64_t nowMs, bool full) {
    QJsonObject o;
    o.insert(QStringLiteral("symbol"), source.name);
    // Two decimals: 123.456 becomes 12345.6, then 12346, then 123.46.
    o.insert(QStringLiteral("spot"), std::round(lv.spot * 100) / 100);
    o.insert(QStringLiteral("etfRatio"), source.ratio);
    if (source.isIndex) o.insert(QStringLiteral("indexEtfRatio"), source.ratio);
    o.insert(QStringLiteral("updatedAt"), static_cast<double>(nowMs));
    putFigures(o, lv.all);
    // When full is false both keys are absent rather than empty, so a reader can tell "not sent
    // this time" from "no expirations".
    if (full) {
        QJsonArray exps;
        QJsonObject byExp;
        for (const auto& [e, fig] : lv.byExpiration) {
            exps.append(e.date.iso());
            QJsonObject f;
            putFigures(f, fig);
            byExp.insert(e.date.iso(), f);
        }
        o.insert(QStringLiteral("expirations"), exps);
        o.insert(QStringLiteral("byExpiration"), byExp);
    }
    return compact(o);
}

QJsonObject ChannelPayloads::bubble(const std::vector<DerivedSeries::BubblePick>& picks) {
    static const char* const kKeys[3][3] = {
        {"s", "dom", "pos"}, {"s2", "dom2", "pos2"}, {"s3", "dom3", "pos3"}};
    QJsonObject o;
    // The position in picks chooses the key suffix: the first has none, the second 2, the third 3.
    // Picks past the third are dropped, and fewer picks leave the later keys out.
    for (std::size_t i = 0; i < picks.size() && i < 3; ++i) {
        o.insert(QLatin1String(kKeys[i][0]), picks[i].strike);
        o.insert(QLatin1String(kKeys[i][1]), picks[i].dom);
        o.insert(QLatin1String(kKeys[i][2]), picks[i].pos);
    }
    return o;
}

QJsonObject ChannelPayloads::triangle(const OptionsFlow::Minute& minute) {
    // A copy, because the minute is const and the rows are sorted twice and cut.
    auto rows = minute.netByStrike;
    // Sorted by magnitude, so a net of -900 outranks one of 500. Among equal magnitudes at the
    // cut, which strike stays is unspecified, since std::sort is not stable.
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return std::abs(a.second) > std::abs(b.second); });
    if (rows.size() > 12) rows.resize(12);
    // Pairs compare by their first member, which puts the kept rows back in ascending strike
    // order.
    std::sort(rows.begin(), rows.end());
    QJsonArray d;
    for (const auto& [strike, net] : rows) d.append(QJsonArray{strike, money(net)});
    return {{QStringLiteral("d"), d}};
}

QJsonObject ChannelPayloads::hfCandle(const OptionsFlow::Minute& m) {
    // Rounding never reverses an order, so the high stays at or above the other three values and
    // the low at or below them.
    return {{QStringLiteral("o"), money(m.o)},
            {QStringLiteral("h"), money(m.h)},
            {QStringLiteral("l"), money(m.l)},
            {QStringLiteral("c"), money(m.c)}};
}

QJsonObject ChannelPayloads::oscPoint(const DerivedSeries::OscValues& v) {
    QJsonObject o{{QStringLiteral("nq"), v.nq}, {QStringLiteral("es"), v.es}};
    // An unset value is left out instead of sent as 0, which would read as a real reading.
    if (v.vix) o.insert(QStringLiteral("vix"), *v.vix);
    if (v.call) o.insert(QStringLiteral("call"), *v.call);
    if (v.put) o.insert(QStringLiteral("put"), *v.put);
    if (v.net) o.insert(QStringLiteral("net"), *v.net);
    return o;
}

QJsonObject ChannelPayloads::srSession(const DerivedSeries::SrSession& s) {
    // Shared by both directions so that their entries have the same shape; an empty list gives an
    // empty array, and the key is still sent.
    auto levelsJson = [](const std::vector<DerivedSeries::SrLevel>& list) {
        QJsonArray a;
        for (const auto& l : list)
            a.append(
                QJsonObject{{QStringLiteral("i"), static_cast<double>(l.i)},
                            {QStringLiteral("label"), l.label},
                            {QStringLiteral("price"), l.price},
                            {QStringLiteral("triggerTime"), static_cast<double>(l.triggerTime)}});
        return a;
    };
    return {{QStringLiteral("sessionOpenTs"), static_cast<double>(s.openTs)},
            {QStringLiteral("openPrice"), s.openPrice},
            {QStringLiteral("up"), levelsJson(s.up)},
            {QStringLiteral("dn"), levelsJson(s.dn)}};
}

}  // namespace velmora
