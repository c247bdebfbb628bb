// The instrument catalogue and the contract map: what the symbol menus offer,
// which contract a root trades, its levels, index and paired sources, and the
// tick tables the simulator prices with.

#include "state/AppModel.h"

#include "feed/JsonShape.h"
#include "sim/SimEngine.h"

#include <cmath>

namespace velmora {

namespace {

// Turns a catalogue payload into the tables behind the symbol menus, the contract lookups and the
// simulator's pricing. applyCatalog parses into locals first, then replaces the stored lists and
// passes tick specs and HF scales on. The source and pair lookups ask the catalogue before the
// built-in tables, while effectiveContract puts the catalogue last. The HF scale table is a
// function-local static, so all AppModel instances share it, and its entries outlive any one of
// them.
QHash<QString, double>& hfScaleTable() {
    static QHash<QString, double> table;
    return table;
}

QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A missing key and a value of another type both end as nullopt, because simdjson carries the
// lookup error through get_string. An empty string still counts as a value.
std::optional<QString> stringMember(simdjson::dom::object object, std::string_view key) {
    std::string_view value;
    if (object[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
    return text(value);
}

// A positive finite catalogue number; anything else keeps the fallback, since
// the simulator divides by the tick and the HF line multiplies by the scale.
std::optional<double> positive(simdjson::dom::object object, std::string_view key) {
    // NaN compares false with <= 0, so the isfinite test is what stops it.
    const std::optional<double> v = AppModelHelpers::dbl(object[key]);
    if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
    return v;
}

}  // namespace

// symbolSource builds its shared template key from these rows, so editing one changes the keys for
// that root.
const QHash<QString, QString>& AppModel::indexSource() {
    static const QHash<QString, QString> table{{QStringLiteral("NQ"), QStringLiteral("NDX")},
                                               {QStringLiteral("ES"), QStringLiteral("SPX")},
                                               {QStringLiteral("RTY"), QStringLiteral("RUT")}};
    return table;
}

const QStringList& AppModel::stockSymbols() {
    static const QStringList symbols{QStringLiteral("AAPL"), QStringLiteral("NVDA"),
                                     QStringLiteral("MSFT"), QStringLiteral("GOOGL"),
                                     QStringLiteral("AMZN"), QStringLiteral("META"),
                                     QStringLiteral("TSLA")};
    return symbols;
}

// openChart looks here first and falls back to hfScaleFor when the key has no entry.
const QHash<QString, double>& AppModel::hfScaleOverrides() { return hfScaleTable(); }

namespace {

// Returns the first match, or null. The pointer aims into the vector, so it must not be kept
// across an applyCatalog that replaces catFutures_.
const AppModel::CatalogFut* findEntry(const std::vector<AppModel::CatalogFut>& list,
                                      const QString& root) {
    for (const AppModel::CatalogFut& entry : list)
        if (entry.sym == root) return &entry;
    return nullptr;
}

const AppModelHelpers::Instrument* builtIn(const QString& root) {
    for (const AppModelHelpers::Instrument& in : AppModelHelpers::instruments())
        if (in.root == root) return &in;
    return nullptr;
}

}  // namespace

// A non-empty catalogue replaces the built-in instruments entirely; the two are not merged.
std::vector<AppModel::MenuEntry> AppModel::futuresList() const {
    std::vector<MenuEntry> list;
    if (!catFutures_.empty()) {
        for (const CatalogFut& f : catFutures_) list.push_back({f.sym, f.defaultSource});
    } else {
        for (const Instrument& in : instruments()) list.push_back({in.root, in.etf});
    }
    return list;
}

QStringList AppModel::stockList() const { return catStocks_.isEmpty() ? stockSymbols() : catStocks_; }

std::optional<QString> AppModel::indexSourceFor(const QString& root) const {
    // The second source is taken as the index: sources QQQ, NDX give NDX. With fewer than two, the
    // built-in table decides.
    if (const CatalogFut* f = findEntry(catFutures_, root); f && f->sources.size() >= 2) {
        return f->sources.at(1);
    }
    const auto it = indexSource().constFind(root);
    if (it != indexSource().constEnd()) return *it;
    return std::nullopt;
}

// On nullopt, switchSymbol uses the symbol itself as the source.
std::optional<QString> AppModel::defaultSourceFor(const QString& root) const {
    if (const CatalogFut* f = findEntry(catFutures_, root)) return f->defaultSource;
    if (const Instrument* in = builtIn(root)) return in->etf;
    return std::nullopt;
}

std::optional<QString> AppModel::pairFor(const QString& root) const {
    // A catalogue entry without a pair ends the search with nullopt, so the built-in pairing
    // applies only to roots the catalogue does not list.
    if (const CatalogFut* f = findEntry(catFutures_, root)) return f->pair;
    if (const auto pair = pairedInstrument(root)) return pair->sym;
    return std::nullopt;
}

// An override wins, then the built-in contract. A root known only to the catalogue serves as its
// own contract, so XYZ opens futures:XYZ.
std::optional<QString> AppModel::effectiveContract(const QString& root) const {
    const auto it = contractOverrides_.constFind(root);
    if (it != contractOverrides_.constEnd()) return *it;
    if (const Instrument* in = builtIn(root)) return in->contract;
    if (findEntry(catFutures_, root) != nullptr) return root;
    return std::nullopt;
}

// A payload that is not an object changes nothing, and a missing or empty section leaves the
// earlier list in place.
void AppModel::applyCatalog(simdjson::dom::element catalogElement) {
    simdjson::dom::object catalog;
    if (catalogElement.get_object().get(catalog) != simdjson::SUCCESS) return;

    std::vector<CatalogFut> futures;
    QHash<QString, SimEngine::Spec> specs;  // a later entry of a root wins
    std::vector<std::pair<QString, double>> futureScales;
    simdjson::dom::array futuresArray;
    if (arrayOf(catalog, "futures", simdjson::dom::element_type::OBJECT, futuresArray)) {
        for (simdjson::dom::element e : futuresArray) {
            // value_unsafe skips the error check, so this relies on the element type requested
            // from arrayOf.
            const simdjson::dom::object f = e.get_object().value_unsafe();
            const std::optional<QString> sym = stringMember(f, "sym");
            if (!sym) continue;
            CatalogFut entry;
            entry.sym = *sym;
            simdjson::dom::array sources;
            if (arrayOf(f, "sources", simdjson::dom::element_type::STRING, sources)) {
                for (simdjson::dom::element s : sources) entry.sources << text(s.get_string().value_unsafe());
            }
            // Without defaultSource, sources QQQ, NDX give QQQ; without sources too, the symbol
            // stands in for itself.
            entry.defaultSource = stringMember(f, "defaultSource")
                                      .value_or(entry.sources.isEmpty() ? entry.sym
                                                                        : entry.sources.front());
            entry.pair = stringMember(f, "pair");
            // What the payload gives, apart from the defaults shown, so that a
            // missing or unusable value never replaces a known one.
            const std::optional<double> tick = positive(f, "tick");
            const std::optional<double> tickValue = positive(f, "tickValue");
            const std::optional<double> scale = positive(f, "hfScale");
            entry.tick = tick.value_or(0.25);
            entry.tickValue = tickValue.value_or(5.0);
            entry.hfScale = scale.value_or(1.0);
            const std::optional<SimEngine::Spec> known = SimEngine::spec(entry.sym);
            SimEngine::Spec spec;
            // The payload comes first, then the simulator's present spec, then the default. With
            // no tick sent and a known tick of 0.1, the spec keeps 0.1 although entry.tick shows
            // 0.25.
            spec.tick = tick ? *tick : known ? known->tick : entry.tick;
            spec.tickValue = tickValue ? *tickValue : known ? known->tickValue : entry.tickValue;
            specs.insert(entry.sym, spec);
            // Only a scale actually sent is queued, so the 1.0 default cannot overwrite a stored
            // one.
            if (scale) futureScales.emplace_back(entry.sym, *scale);
            futures.push_back(std::move(entry));
        }
    }

    QStringList stocks;
    std::vector<std::pair<QString, double>> stockScales;
    simdjson::dom::array stocksArray;
    if (arrayOf(catalog, "stocks", simdjson::dom::element_type::OBJECT, stocksArray)) {
        for (simdjson::dom::element e : stocksArray) {
            const simdjson::dom::object s = e.get_object().value_unsafe();
            const std::optional<QString> sym = stringMember(s, "sym");
            if (!sym) continue;
            stocks << *sym;
            // A stock without a usable scale is still listed.
            if (const auto scale = positive(s, "hfScale")) stockScales.emplace_back(*sym, *scale);
        }
    }

    bool changed = false;
    if (!futures.empty() && futures != catFutures_) {
        catFutures_ = futures;
        changed = true;
    }
    if (!stocks.isEmpty() && stocks != catStocks_) {
        catStocks_ = stocks;
        changed = true;
    }
    // Emitted once, after both lists are in place, so a slot never sees new futures beside old
    // stocks.
    if (changed) Q_EMIT catalogChanged();

    // Depends on futures being present, not on the list having changed.
    if (!futures.empty()) SimEngine::updateSpecs(specs);
    for (const auto& [sym, scale] : futureScales) hfScaleTable().insert(sym, scale);
    // Runs after the futures, so a symbol in both sections ends with its stock scale. Symbols
    // absent from this payload keep their earlier scale.
    for (const auto& [sym, scale] : stockScales) hfScaleTable().insert(sym, scale);
}

}  // namespace velmora
