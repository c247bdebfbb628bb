// The settings panel over a pane model: packing, the rows' values, every
// row's write, the input rules, the buttons and the look, in real windows.

#include "SettingsTestSupport.h"

#include "model/PaneTestSupport.h"
#include "shell/FloatingPanel.h"
#include "shell/Fonts.h"
#include "shell/VelmoraApp.h"
#include "state/ConfigIO.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <memory>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

using S = ConfigPanelView::SectionID;

// The number of columns is the width divided by 300, held between 1 and 4: 599 gives one, 600 two,
// 900 three, 1200 four. Zero, negative and NaN widths fall back to one column and infinity gives
// four. In each layout the sections keep their order, read down one column and then the next.
TEST(ConfigPanelPack, ColumnsFollowTheWidth) {
    const std::vector<S> all(ConfigPanelView::allSections().begin(),
                             ConfigPanelView::allSections().end());
    const ConfigPanelView::Columns one = {all};
    const ConfigPanelView::Columns two = {{S::overlays, S::style, S::session, S::vix, S::hf},
                                          {S::ema, S::gexdex, S::osc, S::sim, S::tools}};
    const ConfigPanelView::Columns three = {{S::overlays, S::style, S::session, S::vix},
                                            {S::hf, S::ema, S::gexdex},
                                            {S::osc, S::sim, S::tools}};
    const ConfigPanelView::Columns four = {{S::overlays, S::style, S::session},
                                           {S::vix, S::hf},
                                           {S::ema, S::gexdex},
                                           {S::osc, S::sim, S::tools}};
    // The cases refer to the layouts above instead of copying them, so those have to outlive the
    // loop.
    const struct {
        double width;
        const ConfigPanelView::Columns& columns;
    } cases[] = {
        {0, one},      {-50, one},     {299, one},     {599, one},
        {600, two},    {899, two},     {900, three},   {1199, three},
        {1200, four},  {5000, four},   {1e12, four},   {std::numeric_limits<double>::quiet_NaN(), one},
        {std::numeric_limits<double>::infinity(), four},
    };
    for (const auto& c : cases) EXPECT_EQ(ConfigPanelView::pack(c.width), c.columns) << c.width;
    // Packing takes a width and no widgets, so it cannot measure a card. The sum catches a changed
    // height estimate even when the layouts happen to stay the same.
    double total = 0;
    for (S s : all) total += ConfigPanelView::estimatedHeight(s);
    EXPECT_EQ(total, 1934);
}

// Numbers show without group separators or an exponent, so ten million reads 10000000. Parsing
// trims spaces and refuses whatever is not a finite number; 1e400 is too large for a double and is
// refused like inf.
TEST(ConfigPanelInputs, NumbersReadAndShowPlainly) {
    const QLocale c = QLocale::c();
    EXPECT_EQ(ConfigNumberField::formatReal(10'000'000, c), QStringLiteral("10000000"));
    EXPECT_EQ(ConfigNumberField::formatReal(0.08, c), QStringLiteral("0.08"));
    EXPECT_EQ(ConfigNumberField::formatReal(2.5, c), QStringLiteral("2.5"));
    EXPECT_EQ(ConfigNumberField::parseReal(QStringLiteral(" 62.7 "), c), 62.7);
    for (const char* bad : {"nan", "NaN", "inf", "-inf", "abc", "", "1e400"})
        EXPECT_FALSE(ConfigNumberField::parseReal(QString::fromLatin1(bad), c)) << bad;
    EXPECT_EQ(ConfigNumberField::parseInt(QStringLiteral("9223372036854775807"), c),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ConfigNumberField::parseInt(QStringLiteral("-9223372036854775808"), c),
              std::numeric_limits<std::int64_t>::min());
    // The first entry is one more than the largest 64-bit integer. It is refused, not cut down to
    // the limit, and so is a fraction in a whole-number field.
    for (const char* bad : {"9223372036854775808", "1.5", "abc", ""})
        EXPECT_FALSE(ConfigNumberField::parseInt(QString::fromLatin1(bad), c)) << bad;
    // A lower bound above the upper one wins, as the clamp is written.
    EXPECT_EQ(ConfigNumberField::clamp(5.0, 10.0, 1.0), 10.0);
}

// The readout drops the fraction towards zero: 62.7 shows 62, -3.9 shows -3, and -0.5 shows 0
// without a sign. 1e19 lies beyond a 64-bit integer (about 9.2e18), so the text cannot come from a
// plain integer cast.
TEST(ConfigPanelInputs, SliderReadoutNeverOverflows) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {62.7, "62"},
        {-0.5, "0"},
        {-3.9, "-3"},
        {1e19, "10000000000000000000"},
        {-1e19, "-10000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfigSlider::readout(c.value), QString::fromLatin1(c.text)) << c.value;
    // Position 6270 over 0 to 100 is 62.7, so one step is 0.01 of the setting.
    EXPECT_EQ(ConfigSlider::valueAt(6270, 0, 100), 62.7);
    EXPECT_EQ(ConfigSlider::positionFor(1e300, 0, 100), ConfigSlider::kSteps);
    // NaN has no place on the scale and goes to the lower end, position 0.
    EXPECT_EQ(ConfigSlider::positionFor(std::numeric_limits<double>::quiet_NaN(), 20, 100), 0);
}

// Opens the panel over a bare host window instead of a chart pane, on a model from the base
// fixture. The fixture owns the panel, so a test can destroy it midway, and the host is wide
// enough for a panel of 1200.
class ConfigPanelTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        VelmoraApp::applyTheme();
        host_ = std::make_unique<QWidget>();
        host_->setAutoFillBackground(true);
        host_->resize(1300, 1000);
        host_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host_.get()));
    }

    // The panel goes before its host: the host is its parent widget and would delete it too,
    // leaving the fixture's pointer to free it a second time. Both go before the base takes down
    // what they use.
    void TearDown() override {
        panel_.reset();
        host_.reset();
        PaneTest::TearDown();
    }

    // The panel as the pane shows it, `width` wide when given.
    ConfigPanelView& open(AppModel& model, std::optional<double> width = std::nullopt) {
        // The saved frame is written before the panel is made, because that is when a width from
        // the defaults can take effect. Without a width the panel opens at its default 940.
        if (width) {
            FloatingPanel::ViewState state;
            state.pos = QPointF(10, 10);
            state.size = QSizeF(*width, 700);
            defaults_->setValue(QStringLiteral("vlm.panel.config"),
                                FloatingPanel::frameRecord(state, QSizeF(940, 600)));
        }
        panel_.reset(ConfigPanelView::makePanel(model, host_.get()));
        panel_->show();
        QCoreApplication::processEvents();
        auto* view = qobject_cast<ConfigPanelView*>(panel_->content());
        EXPECT_NE(view, nullptr);
        return *view;
    }

    std::unique_ptr<QWidget> host_;
    std::unique_ptr<FloatingPanel> panel_;
};

TEST_F(ConfigPanelTest, FrameIsTheSettingsPanel) {
    AppModel& model = makeModel();
    model.setConfigPanelOpen(true);
    ConfigPanelView& view = open(model);
    const FloatingPanel::Options& o = panel_->options();
    EXPECT_EQ(o.id, QStringLiteral("config"));
    EXPECT_EQ(o.title, QStringLiteral("Settings"));
    EXPECT_EQ(o.defaultSize, QSizeF(940, 600));
    EXPECT_EQ(o.minSize, QSizeF(340, 320));
    EXPECT_TRUE(o.autoFit);
    EXPECT_DOUBLE_EQ(o.bgOpacity, 0.8);
    EXPECT_EQ(view.font().family(), Font::saira(12).family());
    // 940 wide: three columns; the height follows the content down to the
    // container's bottom margin, below the top where the panel opened.
    EXPECT_EQ(view.columns().size(), 3u);
    // The content's height is known only after a layout has run, so the height check has to wait
    // for it.
    EXPECT_TRUE(waitFor([&] { return panel_->viewState().measuredContentH > 0; }));
    EXPECT_EQ(panel_->y(), 52);
    // Content plus 34 for the frame, but no more than the host leaves: 1000 - 8 - 52 = 940.
    EXPECT_NEAR(panel_->height(),
                std::min(panel_->viewState().measuredContentH + 34, 1000.0 - 8 - 52), 1);

    // The close button clears the model's flag; the panel does not merely hide itself.
    QTest::mouseClick(panel_->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !model.configPanelOpen(); }));
}

TEST_F(ConfigPanelTest, RowsShowTheDefaults) {
    AppModel& model = makeModel();
    // The expected texts below are those of a default configuration, so a changed starting point
    // fails here first.
    ASSERT_EQ(model.config(), GexConfig());
    ConfigPanelView& view = open(model);
    EXPECT_EQ(row<SairaMenuLabel>(view, QStringLiteral("candleTheme"))->text(), QStringLiteral("Mono"));
    EXPECT_EQ(row<SairaMenuLabel>(view, QStringLiteral("sessionStart"))->text(), QStringLiteral("18:00"));
    EXPECT_EQ(row<SairaMenuLabel>(view, QStringLiteral("vixMode"))->text(), QStringLiteral("30d"));
    EXPECT_EQ(row<SairaMenuLabel>(view, QStringLiteral("hfLateralMode"))->text(),
              QStringLiteral("Separated"));
    EXPECT_EQ(row<SairaMenuLabel>(view, QStringLiteral("gexSource"))->text(), QStringLiteral("ETF"));
    EXPECT_FALSE(row<QCheckBox>(view, QStringLiteral("ema1Enabled"))->isChecked());
    EXPECT_FALSE(row<QCheckBox>(view, QStringLiteral("ema2Enabled"))->isChecked());
    EXPECT_FALSE(row<QCheckBox>(view, QStringLiteral("simEnabled"))->isChecked());
    EXPECT_TRUE(row<QCheckBox>(view, QStringLiteral("gexEnabled"))->isChecked());
    const struct {
        const char* name;
        double value;
    } numbers[] = {{"ema1Period", 9},   {"ema2Period", 200}, {"simBalance", 50000},
                   {"simCommission", 2.5}, {"initialCandles", 200}, {"vixScale", 0.08},
                   {"vixSmooth", 5},    {"oscHeight", 200},  {"hfScale", 1}};
    for (const auto& n : numbers) {
        // Read through the user's locale, since the field may show a decimal comma. The check for
        // the letter e rules out an exponent.
        const QString text = row<QLineEdit>(view, QString::fromLatin1(n.name))->text();
        EXPECT_EQ(QLocale().toDouble(text), n.value) << n.name << " " << qPrintable(text);
        EXPECT_FALSE(text.contains(u'e')) << n.name;
    }
    EXPECT_EQ(row<QLabel>(view, QStringLiteral("oiOpacity.readout"))->text(), QStringLiteral("40"));
    EXPECT_EQ(row<QLabel>(view, QStringLiteral("lineOpacity.readout"))->text(), QStringLiteral("100"));
    // The line opacity slider starts at 20 and not at 0, so the same knob position means another
    // value here than on the other opacity rows.
    EXPECT_EQ(row<ConfigSlider>(view, QStringLiteral("lineOpacity"))->lower(), 20);
}

// Each row through its own control: exactly its own setting changes.
TEST_F(ConfigPanelTest, EveryRowWritesExactlyItsField) {
    // All rows work on one model, one after another, so every comparison is against the
    // configuration just before that row's input and not against the defaults.
    AppModel& model = makeModel();
    ConfigPanelView& view = open(model);
    enum class Kind { box, slider, menu, number, colour };
    // The control's name and the setting's key are listed apart because they can differ: the
    // hfScale row writes hfScaleBySymbol. Each input must differ from the value in force, or the
    // wait for a change runs out.
    const struct {
        const char* name;
        Kind kind;
        const char* input;  // a menu title or typed text
        const char* setting;
    } rows[] = {
        {"oiEnabled", Kind::box, "", "oiEnabled"},
        {"oiOpacity", Kind::slider, "", "oiOpacity"},
        {"wallsEnabled", Kind::box, "", "wallsEnabled"},
        {"sessionEnabled", Kind::box, "", "sessionEnabled"},
        {"levelsEnabled", Kind::box, "", "levelsEnabled"},
        {"vwapEnabled", Kind::box, "", "vwapEnabled"},
        {"vwapNyEnabled", Kind::box, "", "vwapNyEnabled"},
        {"lineRates", Kind::box, "", "lineRates"},
        {"showSecondary", Kind::box, "", "showSecondary"},
        {"candleTheme", Kind::menu, "Classic", "candleTheme"},
        {"initialCandles", Kind::number, "321", "initialCandles"},
        {"lineOpacity", Kind::slider, "", "lineOpacity"},
        {"sessionStart", Kind::menu, "09:30", "sessionStart"},
        {"showOpen", Kind::box, "", "showOpen"},
        {"showPrev", Kind::box, "", "showPrev"},
        {"showNyClock", Kind::box, "", "showNyClock"},
        {"showCountdown", Kind::box, "", "showCountdown"},
        {"vixEnabled", Kind::box, "", "vixEnabled"},
        {"vixMode", Kind::menu, "1d", "vixMode"},
        {"vixScale", Kind::number, "0.5", "vixScale"},
        {"vixSmooth", Kind::number, "12", "vixSmooth"},
        {"hfEnabled", Kind::box, "", "hfEnabled"},
        {"hfPressure", Kind::box, "", "hfPressure"},
        {"hfScale", Kind::number, "3", "hfScaleBySymbol"},
        {"hfLineOpacity", Kind::slider, "", "hfLineOpacity"},
        {"hfLateralEnabled", Kind::box, "", "hfLateralEnabled"},
        {"hfLateralOpacity", Kind::slider, "", "hfLateralOpacity"},
        {"hfLateralMode", Kind::menu, "Net", "hfLateralMode"},
        {"hfBubbles", Kind::box, "", "hfBubbles"},
        {"hfCallColor", Kind::colour, "", "hfCallColor"},
        {"hfPutColor", Kind::colour, "", "hfPutColor"},
        {"hfTriangleOpacity", Kind::slider, "", "hfTriangleOpacity"},
        {"ema1Enabled", Kind::box, "", "ema1Enabled"},
        {"ema1Color", Kind::colour, "", "ema1Color"},
        {"ema1Period", Kind::number, "21", "ema1Period"},
        {"ema2Enabled", Kind::box, "", "ema2Enabled"},
        {"ema2Color", Kind::colour, "", "ema2Color"},
        {"ema2Period", Kind::number, "-4", "ema2Period"},
        {"gexEnabled", Kind::box, "", "gexEnabled"},
        {"gexSource", Kind::menu, "Index", "gexSource"},
        {"gexLabels", Kind::box, "", "gexLabels"},
        {"gexOpacity", Kind::slider, "", "gexOpacity"},
        {"gexBubbles", Kind::box, "", "gexBubbles"},
        {"gexPosColor", Kind::colour, "", "gexPosColor"},
        {"gexNegColor", Kind::colour, "", "gexNegColor"},
        {"gexBubbleOpacity", Kind::slider, "", "gexBubbleOpacity"},
        {"dexEnabled", Kind::box, "", "dexEnabled"},
        {"dexLabels", Kind::box, "", "dexLabels"},
        {"oscEnabled", Kind::box, "", "oscEnabled"},
        {"oscHeight", Kind::number, "250", "oscHeight"},
        {"oscNq", Kind::box, "", "oscNq"},
        {"oscEs", Kind::box, "", "oscEs"},
        {"oscVix", Kind::box, "", "oscVix"},
        {"oscCall", Kind::box, "", "oscCall"},
        {"oscPut", Kind::box, "", "oscPut"},
        {"oscNet", Kind::box, "", "oscNet"},
        {"simEnabled", Kind::box, "", "simEnabled"},
        {"simBalance", Kind::number, "25000", "simBalance"},
        {"simCommission", Kind::number, "1.25", "simCommission"},
    };
    QSet<QString> covered;
    for (const auto& r : rows) {
        const QString name = QString::fromLatin1(r.name);
        SCOPED_TRACE(r.name);
        const GexConfig before = model.config();
        switch (r.kind) {
        case Kind::box:
            clickBox(view, row<QCheckBox>(view, name));
            break;
        case Kind::slider: {
            auto* s = row<ConfigSlider>(view, name);
            reveal(view, s);
            // One step down is enough to change the setting, as long as the slider does not
            // already stand at its lower end.
            QTest::keyClick(s, Qt::Key_Left);
            break;
        }
        case Kind::menu:
            EXPECT_TRUE(choose(view, row<SairaMenuLabel>(view, name), QString::fromLatin1(r.input)));
            break;
        case Kind::number:
            typeInto(view, row<QLineEdit>(view, name), QString::fromLatin1(r.input));
            break;
        case Kind::colour:
            pickColour(view, row<ColorWell>(view, name), QColor(12, 34, 56));
            break;
        }
        // Ends the test at the first row that writes nothing, since the comparison after it would
        // have nothing to show.
        ASSERT_TRUE(waitFor([&] { return model.config() != before; }, 5'000));
        // Comparing the set of changed keys also catches a row that writes its own setting and
        // disturbs another.
        EXPECT_EQ(changedKeys(before, model.config()), QSet<QString>{QString::fromLatin1(r.setting)});
        covered.insert(QString::fromLatin1(r.setting));
    }
    // Every setting has its row, except the HF scale of the older single value.
    QSet<QString> all;
    // The keys come from the configuration's own JSON, so a setting added there without a row in
    // the table fails this test.
    for (const QString& key : GexConfig().toJsonObject().keys()) all.insert(key);
    all.remove(QStringLiteral("hfScale"));
    EXPECT_EQ(covered, all);
    // What was written is what the model now saved.
    EXPECT_EQ(ConfigIO::load(*defaults_), model.config());
}

// Three outcomes per field: a value in range is stored, a value out of range is moved to the
// nearest bound, and text that is no number of the field's kind changes nothing. The cases share
// one model, so a refused entry is measured against what the case before it left: abc in oscHeight
// leaves the 100 that 50 was raised to.
TEST_F(ConfigPanelTest, TypedNumbersAreClampedOrRefused) {
    AppModel& model = makeModel();
    ConfigPanelView& view = open(model);
    const struct {
        const char* name;
        const char* text;
        double stored;  // NaN: unchanged
    } cases[] = {
        {"oscHeight", "5000", 400},
        {"oscHeight", "50", 100},
        {"oscHeight", "abc", NAN},
        {"oscHeight", "nan", NAN},
        {"oscHeight", "inf", NAN},
        {"oscHeight", "", NAN},
        {"oscHeight", "321.5", 321.5},
        {"initialCandles", "5000", 1000},
        {"initialCandles", "-7", 30},
        {"initialCandles", "12.5", NAN},
        {"vixScale", "0", 0.01},
        {"vixSmooth", "99", 50},
        {"simBalance", "10000000", 10'000'000},
        {"simCommission", "-1", 0},
        {"ema1Period", "9223372036854775807", 9223372036854775807.0},
        {"ema1Period", "99999999999999999999", NAN},
        {"ema2Period", "0", 0},
    };
    // Looks the setting up by its JSON key, so one helper serves the fields of differing types.
    const auto stored = [&](const QString& name) {
        return model.config().toJsonObject().value(name).toDouble();
    };
    // Builds the expected text from the stored value with the field's own formatter; whole numbers
    // take the integer one, which keeps all digits of a large period.
    const auto shown = [&](const QString& name) {
        const GexConfig& g = model.config();
        if (name == QStringLiteral("ema1Period")) return ConfigNumberField::formatInt(g.ema1Period);
        if (name == QStringLiteral("ema2Period")) return ConfigNumberField::formatInt(g.ema2Period);
        if (name == QStringLiteral("initialCandles"))
            return ConfigNumberField::formatInt(g.initialCandles);
        if (name == QStringLiteral("vixSmooth")) return ConfigNumberField::formatInt(g.vixSmooth);
        return ConfigNumberField::formatReal(stored(name));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- " + c.text);
        const QString name = QString::fromLatin1(c.name);
        const GexConfig before = model.config();
        auto* field = row<ConfigNumberField>(view, name);
        typeInto(view, field, QString::fromLatin1(c.text));
        QCoreApplication::processEvents();
        // NaN marks a refusal, and then the entire configuration must be as before.
        if (std::isnan(c.stored)) {
            EXPECT_EQ(model.config(), before);
        } else if (name.startsWith(QStringLiteral("ema"))) {
            // As doubles, since the table holds doubles: the largest 64-bit integer rounds to the
            // same double as the expected figure. The exact value is checked after the loop.
            EXPECT_EQ(double(name == QStringLiteral("ema1Period") ? model.config().ema1Period
                                                                   : model.config().ema2Period),
                      c.stored);
        } else {
            EXPECT_EQ(stored(name), c.stored);
        }
        // The field shows what is stored, never the refused text.
        EXPECT_EQ(field->text(), shown(name));
        EXPECT_FALSE(field->text().contains(u'e'));
    }
    // Still the maximum although a longer number was typed afterwards, because that one was
    // refused and not clamped. The integer comparison shows that no digit was lost on the way
    // through the field.
    EXPECT_EQ(model.config().ema1Period, std::numeric_limits<std::int64_t>::max());

    // Typing alone writes nothing; leaving the field commits.
    auto* height = row<ConfigNumberField>(view, QStringLiteral("oscHeight"));
    // The last argument leaves the text uncommitted. The setting must still be 321.5, the last
    // oscHeight the loop had accepted.
    typeInto(view, height, QStringLiteral("333"), false);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.config().oscHeight, 321.5);
    // Moving the focus to another field is what commits the 333; no Return key is sent.
    row<QLineEdit>(view, QStringLiteral("vixScale"))->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(waitFor([&] { return model.config().oscHeight == 333; }));
}

// A long value shows whole, from its first digit: 10,000,000 never reads
// "000,000" and the largest period fits too.
TEST_F(ConfigPanelTest, NumberFieldsShowTheirWholeValue) {
    AppModel& model = makeModel();
    ConfigPanelView& view = open(model);
    const struct {
        const char* name;
        const char* typed;
    } cases[] = {
        {"simBalance", "10000000"},
        {"simBalance", "999999999999"},
        {"ema1Period", "9223372036854775807"},
        {"oscHeight", "321.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- " + c.typed);
        auto* field = row<ConfigNumberField>(view, QString::fromLatin1(c.name));
        typeInto(view, field, QString::fromLatin1(c.typed));
        QCoreApplication::processEvents();
        // Moved off the field, as after any commit: nothing scrolls it.
        field->setCursorPosition(field->text().size());
        // The text's width in the field's own font has to fit the room the field reports for its
        // present width, so a field must grow with its value.
        const double advance = QFontMetricsF(field->font()).horizontalAdvance(field->text());
        EXPECT_LE(advance, field->textRoom(field->width())) << qPrintable(field->text());
        // Ink across the whole text, first digit included.
        QImage img(field->size(), QImage::Format_RGB32);
        // Painted on black with the field's children only and no window background, so bright
        // pixels come from the text.
        img.fill(Qt::black);
        field->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        // Starts with an empty span turned inside out: if no pixel counts as ink, last - first is
        // negative and the check below fails.
        int first = img.width();
        int last = -1;
        const QColor text = field->palette().color(QPalette::Text);
        // Leaves out 3 pixels at each edge so that the field's border is not taken for ink.
        for (int x = 3; x < img.width() - 3; ++x)
            for (int y = 3; y < img.height() - 3; ++y)
                if (qGray(img.pixel(x, y)) > 110) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        // The ink may fall a little short of the advance, which includes the blank space beside
        // the first and last digit; hence nine tenths. A value scrolled or cut off would fall much
        // shorter.
        EXPECT_GE(last - first + 2, 0.9 * advance) << qPrintable(field->text()) << " "
                                                   << qPrintable(text.name());
        // Growth has its limit: at most 116 pixels, even for 19 digits.
        EXPECT_LE(field->width(), 2 * 58);
    }
    saveSettingsShot(panel_->grab().toImage(), QStringLiteral("config-panel-long-numbers"));
}

// The setting keeps the fraction while the readout shows the whole part. The flow runs both ways:
// moving the knob writes the setting, and a setting changed elsewhere moves the knob without
// writing back.
TEST_F(ConfigPanelTest, SliderWritesFineValuesAndShowsTheWholePart) {
    AppModel& model = makeModel();
    ConfigPanelView& view = open(model);
    auto* s = row<ConfigSlider>(view, QStringLiteral("oiOpacity"));
    auto* readout = row<QLabel>(view, QStringLiteral("oiOpacity.readout"));
    s->setValue(6270);  // where a drag leaves the knob
    EXPECT_EQ(model.config().oiOpacity, 62.7);
    EXPECT_EQ(readout->text(), QStringLiteral("62"));

    // A drag with the mouse: the setting follows every move.
    reveal(view, s);
    // The slider's own way to fill this option is protected in Qt, so the fields that decide where
    // the handle lies are copied by hand.
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = opt.sliderValue = s->value();
    const QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
    const int y = handle.center().y();
    QTest::mousePress(s, Qt::LeftButton, {}, handle.center());
    // Confirms that the press took hold of the handle and did not land on the groove, which would
    // move the knob in another way.
    ASSERT_TRUE(s->isSliderDown());
    const double pressed = model.config().oiOpacity;
    // Runs past the left edge to about -8, so the knob reaches the low end wherever the handle was
    // gripped.
    for (int x = handle.center().x(); x >= -8; x -= 8) {
        // For a move no button caused the event, but the left one is held; the slider needs the
        // held button to keep dragging.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), s->mapToGlobal(QPointF(x, y)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(s, &move);
    }
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(2, y));
    EXPECT_LT(model.config().oiOpacity, pressed);
    EXPECT_LT(model.config().oiOpacity, 10);
    EXPECT_EQ(readout->text(), ConfigSlider::readout(model.config().oiOpacity));

    // Values from elsewhere (a template) that no slider position holds.
    model.updateConfig([](GexConfig& c) { c.oiOpacity = 1e300; });
    // 1e300 pins the knob to its last position, 100 on this scale. Had moving the knob counted as
    // input, the setting would now be 100.
    EXPECT_EQ(s->value(), ConfigSlider::kSteps);
    EXPECT_EQ(readout->text(), ConfigSlider::readout(1e300));
    EXPECT_EQ(model.config().oiOpacity, 1e300);  // shown, not rewritten
    model.updateConfig([](GexConfig& c) { c.oiOpacity = std::numeric_limits<double>::quiet_NaN(); });
    EXPECT_EQ(readout->text(), QStringLiteral("nan"));
    EXPECT_EQ(s->value(), 0);
}

TEST_F(ConfigPanelTest, ColourWellsShowAndWriteHexColours) {
    AppModel& model = makeModel();
    // Set before the panel opens, so the wells meet these texts when they are built. A text that
    // is not a hex colour of the expected form is drawn as white, and a colour's name is no
    // exception.
    model.updateConfig([](GexConfig& c) {
        c.hfCallColor = QStringLiteral("#12345");  // five digits
        c.hfPutColor = QStringLiteral("red");      // a name
    });
    ConfigPanelView& view = open(model);
    // Stored as typed until a colour is picked.
    EXPECT_EQ(model.config().ema1Color, QStringLiteral("#00E5FF"));
    auto* ema = row<ColorWell>(view, QStringLiteral("ema1Color"));
    // Samples the centre of the well, away from its border.
    const auto middle = [](ColorWell* w) {
        return w->grab().toImage().pixelColor(w->width() / 2, w->height() / 2);
    };
    EXPECT_EQ(middle(ema), QColor(0, 0xe5, 0xff));
    EXPECT_EQ(middle(row<ColorWell>(view, QStringLiteral("hfCallColor"))), QColor(Qt::white));
    EXPECT_EQ(middle(row<ColorWell>(view, QStringLiteral("hfPutColor"))), QColor(Qt::white));

    pickColour(view, ema, QColor(255, 0, 0));
    // A picked colour is written as lower-case hex, whereas the stored default above kept its
    // capitals.
    EXPECT_EQ(model.config().ema1Color, QStringLiteral("#ff0000"));
    EXPECT_EQ(middle(ema), QColor(255, 0, 0));

    // A picker left open goes with the panel and writes nothing afterwards.
    auto* well = row<ColorWell>(view, QStringLiteral("gexPosColor"));
    reveal(view, well);
    QTest::mouseClick(well, Qt::LeftButton, {}, QPoint(10, 8));
    // Goes null when the dialog is deleted, so it can be tested after the panel is gone.
    QPointer<QColorDialog> picker = well->picker();
    ASSERT_TRUE(picker);
    const GexConfig before = model.config();
    // Destroys the panel while its colour dialog is open. The dialog has to go with it, and
    // closing it this way must not count as a choice.
    panel_.reset();
    EXPECT_FALSE(picker);
    EXPECT_EQ(model.config(), before);
}

TEST_F(ConfigPanelTest, ChangesFromElsewhereShowWithoutDisturbingAnEdit) {
    AppModel& model = makeModel();
    ConfigPanelView& view = open(model);
    // One update from outside the panel touches one control of each kind, and each has to follow
    // without being operated. The session start is hours times 100 plus minutes, so 315 reads
    // 03:15, and 12.5 shows 12 because the readout drops the fraction.
    model.updateConfig([](GexConfig& c) {
        c.oiEnabled = true;  // as the O key does
        c.oscHeight = 321;
        c.candleTheme = QStringLiteral("classic");
        c.sessionStart = 315;
        c.gexBubbleOpacity = 12.5;
        c.gexNegColor = QStringLiteral("#0000ff");
    });
    EXPECT_TRUE(row<QCheckBox>(view, QStringLiteral("oiEnabled"))->isChecked());
    EXPECT_EQ(QLocale().toDouble(row<QLineEdit>(view, QStringLiteral("oscHeight"))->text()), 321);
    EXPECT_EQ(row<SairaMenuLabel>(view, QStringLiteral("candleTheme"))->text(), QStringLiteral("Classic"));
    EXPECT_EQ(row<SairaMenuLabel>(view, QStringLiteral("sessionStart"))->text(), QStringLiteral("03:15"));
    EXPECT_EQ(row<QLabel>(view, QStringLiteral("gexBubbleOpacity.readout"))->text(), QStringLiteral("12"));
    auto* well = row<ColorWell>(view, QStringLiteral("gexNegColor"));
    EXPECT_EQ(well->grab().toImage().pixelColor(17, 8), QColor(0, 0, 255));

    // Text being typed stays while the setting changes under it.
    auto* height = row<ConfigNumberField>(view, QStringLiteral("oscHeight"));
    typeInto(view, height, QStringLiteral("27"), false);
    // The rule depends on the focus, so the test first makes sure that the field has it.
    ASSERT_TRUE(height->hasFocus());
    model.updateConfig([](GexConfig& c) {
        c.oscHeight = 250;
        c.vixScale = 0.5;
    });
    // The field in use keeps its 27 although the setting became 250, while the vixScale field,
    // which is idle, takes its new value from the same update.
    EXPECT_EQ(height->text(), QStringLiteral("27"));
    EXPECT_EQ(QLocale().toDouble(row<QLineEdit>(view, QStringLiteral("vixScale"))->text()), 0.5);
    // The typed 27 now wins over the 250 and is raised to the lower bound, 100; the field then
    // shows 100, not what was typed.
    QTest::keyClick(height, Qt::Key_Return);
    EXPECT_EQ(model.config().oscHeight, 100);
    EXPECT_EQ(QLocale().toDouble(height->text()), 100);
}

TEST_F(ConfigPanelTest, ToolsAndAccountReset) {
    AppModel& model = makeModel();
    ConfigPanelView& view = open(model);

    // Templates (T) inverts the templates panel's flag, and back.
    auto* templates = row<QPushButton>(view, QStringLiteral("toolTemplates"));
    reveal(view, templates);
    QTest::mouseClick(templates, Qt::LeftButton);
    EXPECT_TRUE(model.templatesPanelOpen());
    QTest::mouseClick(templates, Qt::LeftButton);
    EXPECT_FALSE(model.templatesPanelOpen());

    // Reset Account takes the start balance shown at that moment.
    typeInto(view, row<QLineEdit>(view, QStringLiteral("simBalance")), QStringLiteral("25000"));
    // The balance has to be committed before the button is pressed, because the button takes the
    // configured value.
    ASSERT_EQ(model.config().simBalance, 25000);
    const double commission = model.config().simCommission;
    auto* resetAccount = row<QPushButton>(view, QStringLiteral("resetAccount"));
    reveal(view, resetAccount);
    QTest::mouseClick(resetAccount, Qt::LeftButton);
    // Both the current and the start balance take the 25000, and orders and fills are emptied. The
    // commission is a setting, not part of the account, and stays.
    EXPECT_EQ(sim_->balance(), 25000);
    EXPECT_EQ(sim_->startBalance(), 25000);
    EXPECT_TRUE(sim_->orders().isEmpty());
    EXPECT_TRUE(sim_->fills().isEmpty());
    EXPECT_EQ(model.config().simCommission, commission);

    // The tool Reset forgets the three keys and shows the defaults.
    defaults_->setValue(AppModel::kLastSymbolKey, QStringLiteral("ES"));
    // Puts something under the other keys the reset has to remove; the configuration's own record
    // already exists from the balance typed above.
    defaults_->setValue(AppModel::kTimeframeKey, 5);
    ASSERT_TRUE(defaults_->contains(QStringLiteral("gex-config")));
    auto* reset = row<QPushButton>(view, QStringLiteral("toolReset"));
    reveal(view, reset);
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(model.config(), GexConfig());
    EXPECT_EQ(QLocale().toDouble(row<QLineEdit>(view, QStringLiteral("simBalance"))->text()), 50000);
    EXPECT_FALSE(defaults_->contains(AppModel::kLastSymbolKey));
    EXPECT_FALSE(defaults_->contains(AppModel::kTimeframeKey));
    // The defaults differed from what was stored, so they are stored again.
    EXPECT_EQ(ConfigIO::load(*defaults_), GexConfig());

    // On defaults already: the stored record stays removed.
    QTest::mouseClick(reset, Qt::LeftButton);
    // The reset removes the record, and a configuration is saved only when it changes. The first
    // press went from 25000 back to 50000 and so stored it again; this one changes nothing and the
    // key stays absent.
    EXPECT_FALSE(defaults_->contains(QStringLiteral("gex-config")));
    EXPECT_EQ(model.config(), GexConfig());
}

// Reset Account on an account another Velmora holds (the program started
// twice): the account stays as it is and the button says why.
TEST_F(ConfigPanelTest, AResetOfAnAccountAnotherVelmoraUsesIsRefusedAtTheButton) {
    // Gives the account a balance that no default has and writes it to disk at once, so the second
    // engine can load the same figure.
    sim_->resetAccount(12345);
    sim_->flushPendingSave();
    // The pane's engine is the second on the account's folder.
    const std::unique_ptr<SimEngine> holder = std::move(sim_);
    SimEngine::Environment env;
    // Has to be the folder the first engine uses, since two engines on one folder are what this
    // test is about. The first stays alive in holder and keeps its hold.
    env.folder = dir_.filePath(QStringLiteral("sim"));
    sim_ = std::make_unique<SimEngine>(env);
    ASSERT_TRUE(sim_->heldElsewhere());
    // Made after the engines were exchanged, so the model works with the one that was refused the
    // folder.
    AppModel& model = makeModel();
    ConfigPanelView& view = open(model);
    auto* resetAccount = row<QPushButton>(view, QStringLiteral("resetAccount"));
    reveal(view, resetAccount);
    QTest::mouseClick(resetAccount, Qt::LeftButton);
    // Neither engine's balance may move: the refusal applies to the copy in memory too, not just
    // to the file.
    EXPECT_EQ(sim_->balance(), 12345);
    EXPECT_EQ(holder->balance(), 12345);
    // The reason appears as a tooltip, which may take a moment to show.
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000));
    EXPECT_EQ(QToolTip::text(), SimEngine::kHeldElsewhere);
}

TEST_F(ConfigPanelTest, FourColumnsAtTwelveHundredInTheirGreys) {
    AppModel& model = makeModel();
    ConfigPanelView& view = open(model, 1200);
    // Checks that the saved frame was taken up; at another width the column count below would say
    // nothing about 1200.
    ASSERT_EQ(panel_->width(), 1200);
    ASSERT_TRUE(waitFor([&] { return view.columns().size() == 4; }));
    EXPECT_EQ(view.columns(), ConfigPanelView::pack(1200));
    // Every card fits: no scrolling at this height.
    ASSERT_TRUE(waitFor([&] { return !view.scrollArea()->verticalScrollBar()->isVisible(); }));
    const QImage shot = panel_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    saveSettingsShot(shot, QStringLiteral("config-panel-1200"));

    // Equal columns, top-aligned: the first card of each column starts on one line.
    std::vector<QRect> firsts;
    for (const auto& column : view.columns()) {
        // Card positions are mapped to the panel, whose picture is sampled below with the same
        // coordinates.
        QWidget* card = view.card(column.front());
        firsts.push_back(QRect(card->mapTo(panel_.get(), QPoint(0, 0)), card->size()));
    }
    for (const QRect& r : firsts) {
        EXPECT_EQ(r.top(), firsts.front().top());
        // One pixel of tolerance, as the width may not divide evenly among four columns.
        EXPECT_NEAR(r.width(), firsts.front().width(), 1);
    }
    // The border: grey 0.11 on the card's left edge, mid-height.
    const QRect overlays = firsts.front();
    const QColor edge = shot.pixelColor(overlays.left(), overlays.center().y());
    // 0.11 of 255 is about 28. Equal red and blue make it a grey without a tint.
    EXPECT_NEAR(edge.red(), 28, 3) << qPrintable(edge.name());
    EXPECT_EQ(edge.red(), edge.blue());
    // The title: its brightest pixels are grey 0.42, no brighter.
    auto* title = view.card(S::overlays)->findChild<QLabel*>(QStringLiteral("cardTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("OVERLAYS"));
    const QRect titleRect(title->mapTo(panel_.get(), QPoint(0, 0)), title->size());
    // Smoothed edges of the letters are darker than the text colour, so the brightest pixel stands
    // for the colour itself: 0.42 of 255 is about 107.
    int brightest = 0;
    for (int y = titleRect.top(); y <= titleRect.bottom(); ++y)
        for (int x = titleRect.left(); x <= titleRect.right(); ++x)
            brightest = std::max(brightest, shot.pixelColor(x, y).red());
    EXPECT_NEAR(brightest, 107, 4);
    // Inside the card, the panel shows through the card's black 0.18.
    const QColor inside = shot.pixelColor(overlays.right() - 4, overlays.top() + 4);
    // Taken 4 pixels left of the card, where the bare panel shows; the card's black layer can only
    // make the inside as dark or darker.
    const QColor outside = shot.pixelColor(overlays.left() - 4, overlays.center().y());
    EXPECT_LE(inside.red(), outside.red());

    // Narrowing re-flows the cards.
    panel_->resize(650, panel_->height());
    // 650 lies between 600 and 900, so two columns remain. The wait allows for the layout to
    // follow the resize.
    EXPECT_TRUE(waitFor([&] { return view.columns().size() == 2; }));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
