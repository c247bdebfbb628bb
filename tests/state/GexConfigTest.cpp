/*
 * Checks how GexConfig turns into JSON and back, then how ConfigIO keeps such a record in a
 * QSettings store. The first half decodes small JSON objects and compares the result with a record
 * built in the test, so a member left out of GexConfig's equality would go unchecked there. The
 * second half runs save, load and reset on an ini file in a temporary directory made afresh for
 * each test. ConfigIO::suppressSave is shared by the whole process, so the fixture sets it back
 * after each test. The last test works on the user's default store and needs a throw-away HOME.
 */
#include "state/ConfigIO.h"
#include "state/GexConfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// Every setting with its default, written out independently of the code.
constexpr const char* kDefaultsJson = R"({
  "candleTheme": "mono", "initialCandles": 200, "lineRates": true, "lineOpacity": 100,
  "gexEnabled": true, "gexLabels": true, "gexOpacity": 62, "gexSource": "ETF",
  "gexBubbles": true, "gexBubbleOpacity": 100, "gexPosColor": "#26a69a",
  "gexNegColor": "#ef5350", "dexEnabled": false, "dexLabels": false, "wallsEnabled": true,
  "levelsEnabled": true, "sessionEnabled": true, "sessionStart": 1800, "showOpen": true,
  "showPrev": true, "vwapEnabled": true, "vwapNyEnabled": false, "showSecondary": true,
  "hfEnabled": true, "hfScale": 5.0, "hfLineOpacity": 100, "hfLateralEnabled": true,
  "hfLateralMode": "separated", "hfLateralOpacity": 52, "hfBubbles": true,
  "hfCallColor": "#00bcd4", "hfPutColor": "#ff7a00", "hfTriangleOpacity": 100,
  "hfPressure": false, "hfScaleBySymbol": {}, "vixEnabled": true, "vixMode": "30d",
  "vixScale": 0.08, "vixSmooth": 5, "ema1Enabled": false, "ema1Period": 9,
  "ema1Color": "#00E5FF", "ema2Enabled": false, "ema2Period": 200, "ema2Color": "#FF7A00",
  "oiEnabled": false, "oiOpacity": 40, "showNyClock": true, "showCountdown": true,
  "simEnabled": false, "simBalance": 50000, "simCommission": 2.5, "oscEnabled": true,
  "oscHeight": 200, "oscNq": true, "oscEs": true, "oscVix": true, "oscCall": true,
  "oscPut": true, "oscNet": true
})";

// A parse error gives a null document and from it an empty object, so a typo in a test's JSON
// reads like "{}" and decodes to the defaults.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Goes around the text parser: fromJsonObject returns a record directly, whereas fromJson returns
// an optional that is empty for unusable text.
GexConfig decode(const char* json) {
    return GexConfig::fromJsonObject(object(json));
}

TEST(GexConfig, DefaultsEncodeAsTheSixtySettings) {
    const QJsonObject expected = object(kDefaultsJson);
    // Stops here if the literal failed to parse or lost a key. A new setting needs its default in
    // kDefaultsJson and a new count both here and in SaveThenLoadAcrossInstances.
    ASSERT_EQ(expected.size(), 60);
    EXPECT_EQ(GexConfig().toJsonObject(), expected);
}

TEST(GexConfig, EmptyObjectDecodesToDefaults) {
    EXPECT_EQ(decode("{}"), GexConfig());
}

TEST(GexConfig, EncodeThenDecodeIsTheIdentity) {
    // fromJson returns an optional, and an empty one equals no record, so this also checks that
    // the text parsed.
    EXPECT_EQ(GexConfig::fromJson(GexConfig().toJson()), GexConfig());

    // Each value differs from its default and passes the decoder's migrations and clamps
    // unchanged; 150 candles, for example, would come back as 200. The commission of 0 and the
    // height of 400 sit right on a limit.
    GexConfig c;
    c.candleTheme = QStringLiteral("classic");
    c.initialCandles = 500;
    c.lineOpacity = 37.5;
    c.gexSource = QStringLiteral("BOTH");
    c.sessionStart = 930;
    c.hfScaleBySymbol = {{QStringLiteral("GC"), 20}, {QStringLiteral("NQ"), 0.1}};
    c.vixSmooth = 0;
    c.ema2Period = 50;
    c.ema1Color = QStringLiteral("#123ABC");
    c.simBalance = 123456.25;
    c.simCommission = 0;
    c.oscHeight = 400;
    c.oscNet = false;
    const auto back = GexConfig::fromJson(c.toJson());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c);
}

TEST(GexConfig, EqualityCoversTheOverrideMap) {
    GexConfig a;
    GexConfig b;
    b.hfScaleBySymbol.insert(QStringLiteral("ES"), 0.5);
    EXPECT_NE(a, b);
    a.hfScaleBySymbol.insert(QStringLiteral("ES"), 0.5);
    EXPECT_EQ(a, b);
}

// Expected values after decoding json. A setting that json does not name is expected at its
// default: 200, 50000, 2.5 and 200 in member order.
struct MigrationCase {
    const char* json;
    std::int64_t initialCandles;
    double simBalance;
    double simCommission;
    double oscHeight;
};

// Counts of 135 and 150 migrate to 200, while 5 and 5000 are held to the limits 30 and 1000. Text,
// a fraction and 1e300 are not accepted as a count, so the default of 200 stays; 1e300 is not
// clamped to 1000. The smallest 64-bit integer is still a whole number and ends at 30. The balance
// is raised to at least 1000, the commission kept within 0 to 50 and the height within 100 to 400.
const MigrationCase kMigrations[] = {
    {R"({"initialCandles": 150})", 200, 50000, 2.5, 200},
    {R"({"initialCandles": 135})", 200, 50000, 2.5, 200},
    {R"({"initialCandles": 5})", 30, 50000, 2.5, 200},
    {R"({"initialCandles": 5000})", 1000, 50000, 2.5, 200},
    {R"({"initialCandles": 30})", 30, 50000, 2.5, 200},
    {R"({"initialCandles": 1000})", 1000, 50000, 2.5, 200},
    {R"({"initialCandles": "150"})", 200, 50000, 2.5, 200},
    {R"({"initialCandles": 150.5})", 200, 50000, 2.5, 200},
    {R"({"initialCandles": 1e300})", 200, 50000, 2.5, 200},
    {R"({"initialCandles": -9223372036854775808})", 30, 50000, 2.5, 200},
    {R"({"simBalance": 500, "simCommission": -1, "oscHeight": 1000})", 200, 1000, 0, 400},
    {R"({"simBalance": 1000.5, "simCommission": 50.01, "oscHeight": 99})", 200, 1000.5, 50, 100},
    {R"({"simCommission": 0, "oscHeight": 100})", 200, 50000, 0, 100},
};

TEST(GexConfig, MigrationsAndClamps) {
    for (const auto& c : kMigrations) {
        const GexConfig got = decode(c.json);
        EXPECT_EQ(got.initialCandles, c.initialCandles) << c.json;
        EXPECT_EQ(got.simBalance, c.simBalance) << c.json;
        EXPECT_EQ(got.simCommission, c.simCommission) << c.json;
        EXPECT_EQ(got.oscHeight, c.oscHeight) << c.json;
    }
    // A lone migrated field leaves every other setting at its default.
    GexConfig expected;
    // 150 migrates to 200, which is also the default, so the whole record equals a fresh one.
    EXPECT_EQ(decode(R"({"initialCandles": 150})"), expected);
}

TEST(GexConfig, BadFieldKeepsItsDefaultAndSparesTheOthers) {
    // Wrong types are not converted: 1 is not taken as true, nor "0.2" as a number. One bad entry
    // drops the whole override map, so GC is absent from the expected record too. The unknown key
    // _view is ignored, and the integer 3 is fine for a fractional setting.
    const GexConfig got = decode(R"({
        "gexEnabled": null, "gexLabels": "false", "dexEnabled": 1,
        "candleTheme": 7, "vixScale": "0.2", "hfScaleBySymbol": {"GC": 20, "NQ": "x"},
        "sessionStart": true, "ema1Period": [9],
        "vixMode": "1d", "lineOpacity": 80, "oscNet": false, "ema2Period": 21,
        "hfScale": 3, "_view": {"bs": 120}
    })");
    GexConfig expected;
    expected.vixMode = QStringLiteral("1d");
    expected.lineOpacity = 80;
    expected.oscNet = false;
    expected.ema2Period = 21;
    expected.hfScale = 3;
    EXPECT_EQ(got, expected);
}

TEST(GexConfig, NonObjectInputIsNoRecord) {
    // Unlike "{}", which decodes to the defaults, these give no record: valid JSON with an array
    // or a string at the top, a text cut short, and an empty text.
    EXPECT_FALSE(GexConfig::fromJson("[1, 2]").has_value());
    EXPECT_FALSE(GexConfig::fromJson("\"text\"").has_value());
    EXPECT_FALSE(GexConfig::fromJson("{\"initialCandles\": ").has_value());
    EXPECT_FALSE(GexConfig::fromJson("").has_value());
}

TEST(GexConfig, HfScaleForSymbol) {
    GexConfig c;
    // An override for the symbol comes first, then the built-in default, then 1.0. The general
    // hfScale setting, 5.0 here, plays no part.
    EXPECT_EQ(c.hfScaleFor(QStringLiteral("GC")), 50.0);
    EXPECT_EQ(c.hfScaleFor(QStringLiteral("NVDA")), 0.1);
    EXPECT_EQ(c.hfScaleFor(QStringLiteral("ZB")), 1.0);
    EXPECT_EQ(c.hfScaleFor(QString()), 1.0);
    c.hfScaleBySymbol.insert(QStringLiteral("GC"), 20);
    c.hfScaleBySymbol.insert(QStringLiteral("ZB"), 3);
    EXPECT_EQ(c.hfScaleFor(QStringLiteral("GC")), 20.0);
    EXPECT_EQ(c.hfScaleFor(QStringLiteral("ZB")), 3.0);
    EXPECT_EQ(GexConfig::hfScaleDefaults().size(), 13);
}

// The configuration store on a settings file of the test's own.
class ConfigIOTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so settings_ is not dereferenced
    // while still null.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("defaults.ini")),
                                                QSettings::IniFormat);
    }
    // The flag is static and outlives the test; left at true, it would turn the saves of later
    // tests into no-ops.
    void TearDown() override { ConfigIO::suppressSave = false; }

    // Declared before settings_ and so destroyed after it: QSettings may still write pending
    // changes in its destructor and needs the directory then.
    QTemporaryDir dir_;
    std::unique_ptr<QSettings> settings_;
};

TEST_F(ConfigIOTest, MissingOrUnusableDataLoadsDefaults) {
    EXPECT_EQ(ConfigIO::load(*settings_), GexConfig());
    for (const char* stored : {"[{\"initialCandles\": 500}]", "not json", "", "42"}) {
        settings_->setValue(QStringLiteral("gex-config"), QByteArray(stored));
        EXPECT_EQ(ConfigIO::load(*settings_), GexConfig()) << stored;
    }
    // A stored integer, not bytes or text, must also end in the defaults.
    settings_->setValue(QStringLiteral("gex-config"), 17);
    EXPECT_EQ(ConfigIO::load(*settings_), GexConfig());
}

TEST_F(ConfigIOTest, SaveThenLoadAcrossInstances) {
    GexConfig c;
    c.ema1Enabled = true;
    c.hfScaleBySymbol.insert(QStringLiteral("ES"), 0.75);
    ConfigIO::save(c, *settings_);
    // Writes the pending values to the file before a second object opens the same path.
    settings_->sync();

    const QSettings reopened(settings_->fileName(), QSettings::IniFormat);
    EXPECT_EQ(ConfigIO::load(reopened), c);
    // Stored as the bytes of one JSON object holding every setting.
    const QByteArray bytes = reopened.value(QStringLiteral("gex-config")).toByteArray();
    EXPECT_EQ(QJsonDocument::fromJson(bytes).object().size(), 60);
}

TEST_F(ConfigIOTest, TextStoredByHandStillLoads) {
    // A QString here, where save() stores a QByteArray; load accepts both, and the settings not
    // named keep their defaults.
    settings_->setValue(QStringLiteral("gex-config"), QStringLiteral("{\"vixSmooth\": 9}"));
    EXPECT_EQ(ConfigIO::load(*settings_).vixSmooth, 9);
}

TEST_F(ConfigIOTest, SuppressSaveLeavesTheStoredDataAlone) {
    // The two records differ from the defaults in different settings, so the final comparison
    // tells which one is stored.
    GexConfig first;
    first.oscEnabled = false;
    ConfigIO::save(first, *settings_);
    ConfigIO::suppressSave = true;
    GexConfig second;
    second.simEnabled = true;
    ConfigIO::save(second, *settings_);
    EXPECT_EQ(ConfigIO::load(*settings_), first);
}

TEST_F(ConfigIOTest, UnstorableRecordLeavesTheStoredOneAlone) {
    GexConfig stored;
    stored.vixScale = 0.125;
    stored.hfScaleBySymbol.insert(QStringLiteral("ES"), 0.75);
    ConfigIO::save(stored, *settings_);
    const QByteArray before = settings_->value(QStringLiteral("gex-config")).toByteArray();

    struct Case {
        const char* what;
        void (*spoil)(GexConfig&);
    };
    // JSON has no NaN or infinity, and Qt writes such a number as null, so a stored record could
    // not bring the value back. save() therefore has to refuse the whole record, also when the bad
    // number sits inside the map.
    const Case cases[] = {
        {"NaN setting", [](GexConfig& c) { c.vixScale = std::nan(""); }},
        {"infinite setting", [](GexConfig& c) { c.lineOpacity = HUGE_VAL; }},
        {"negative infinity", [](GexConfig& c) { c.simBalance = -HUGE_VAL; }},
        {"NaN in the per-symbol map",
         [](GexConfig& c) { c.hfScaleBySymbol.insert(QStringLiteral("NQ"), std::nan("")); }},
    };
    for (const auto& c : cases) {
        GexConfig changed = stored;
        // A valid change next to the bad one: a save that merely left out the bad number would
        // still alter the bytes and fail below.
        changed.ema1Enabled = !stored.ema1Enabled;
        c.spoil(changed);
        ConfigIO::save(changed, *settings_);
        EXPECT_EQ(settings_->value(QStringLiteral("gex-config")).toByteArray().toStdString(),
                  before.toStdString())
            << c.what;
        EXPECT_EQ(ConfigIO::load(*settings_), stored) << c.what;
    }
}

TEST_F(ConfigIOTest, ResetRemovesExactlyTheThreeKeys) {
    ConfigIO::save(GexConfig(), *settings_);
    settings_->setValue(QStringLiteral("gex-last-symbol"), QStringLiteral("ES"));
    settings_->setValue(QStringLiteral("gex-timeframe"), QStringLiteral("5"));
    settings_->setValue(QStringLiteral("vlm-workspace-v1"), QByteArray("[]"));
    settings_->setValue(QStringLiteral("vlm.auth.email"), QStringLiteral("a@b.c"));
    ConfigIO::reset(*settings_);
    // Sorted so that the comparison does not depend on the order in which the store lists its
    // keys.
    QStringList keys = settings_->allKeys();
    keys.sort();
    EXPECT_EQ(keys,
              (QStringList{QStringLiteral("vlm-workspace-v1"), QStringLiteral("vlm.auth.email")}));
}

TEST(ConfigIOUserDefaults, RoundTripThroughTheUserStore) {
    // Only under the runner's throw-away home: never the user's own store.
    if (!qEnvironmentVariable("HOME").contains(QStringLiteral("velmora-test")))
        GTEST_SKIP() << "needs the test runner's throw-away HOME";
    // The calls without a store argument use the user's default one. It outlives the run, so
    // values left by an earlier run are cleared first, and the reset at the end clears it again.
    ConfigIO::reset();
    EXPECT_EQ(ConfigIO::load(), GexConfig());
    GexConfig c;
    c.vwapNyEnabled = true;
    ConfigIO::save(c);
    EXPECT_EQ(ConfigIO::load(), c);
    ConfigIO::reset();
    EXPECT_EQ(ConfigIO::load(), GexConfig());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
