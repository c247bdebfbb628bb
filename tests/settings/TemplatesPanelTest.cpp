/*
 * Drives the templates panel through clicks against a test cloud that records requests and can be
 * given canned replies. The fixture opens the panel in a plain container, and the tests then wait
 * on the panel's own state (a list present, not busy, a status set) before reading rows, because
 * lists and saves are answered asynchronously. What went over the wire is checked separately, from
 * the recorded requests and the cloud's stored templates. Date formatting is tested without the
 * fixture, and the last test reaches the panel through the chart pane instead.
 */
#include "CloudPanelTestSupport.h"

#include "chart/ChartViewState.h"
#include "settings/GlyphView.h"
#include "shell/Theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;

// These paths serve both to plant replies and to look up recorded requests, so the two uses cannot
// drift apart.
const QString kLoadPath = CloudServices::functionPath(u"loadChartTemplates"_s);
const QString kSavePath = CloudServices::functionPath(u"saveChartTemplate"_s);

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Holds the panel under test and reads back what the cloud received. Request counts cover the
// whole test, so a check on one click compares the count before and after it.
class TemplatesPanelTest : public CloudPanelTest {
protected:
    // The panel floating in a plain window, shown, with its first list in.
    TemplatesPanel* openPanel(AppModel& model) {
        QWidget& container = makeContainer();
        // The container becomes the parent, and the caller gets only the inner TemplatesPanel. The
        // floating frame around it stays reachable through panel_.
        panel_ = TemplatesPanel::make(model, &container);
        panel_->show();
        TemplatesPanel* content = templatesOf(panel_);
        EXPECT_NE(content, nullptr);
        return content;
    }

    int loadRequests() const { return stack_->cloud().requestsTo(kLoadPath).size(); }

    // Waits for the next list answer after `before` requests.
    static bool settled(TemplatesPanel* p) { return !p->busy(); }

    // Returns the "data" object inside the newest save request's body. With no save yet it returns
    // an empty object, so lookups on it give defaults instead of failing.
    QJsonObject lastSaveData() const {
        const QList<CloudServices::Request> saves = stack_->cloud().requestsTo(kSavePath);
        if (saves.isEmpty()) return {};
        return QJsonDocument::fromJson(saves.last().body).object().value(u"data"_s).toObject();
    }

    // A QPointer because one test deletes the panel midway; it then reads as null instead of
    // dangling.
    QPointer<FloatingPanel> panel_;
};

TEST(TemplatesPanelDates, FmtDateTakesOnlyInternetTimes) {
    // In UTC, so the local time reads as written.
    const QByteArray oldTz = qgetenv("TZ");
    // The C library keeps its own parsed copy of the zone, so tzset must follow each change of TZ.
    qputenv("TZ", "UTC");
    tzset();
    struct Case {
        const char* text;
        const char* shown;
    };
    // Only text with a date, a time and a zone is reformatted: 15:05:09+01:00 becomes 14:05 in
    // UTC. Month and day lose their leading zeros while the hour keeps its own. Text lacking a
    // zone or a time, or in another layout, comes back unchanged, and empty text stays empty.
    const Case cases[] = {
        {"2026-03-07T14:05:09.123Z", "saved 3/7 14:05"},
        {"2026-03-07T14:05:09Z", "saved 3/7 14:05"},
        {"2026-03-07T15:05:09+01:00", "saved 3/7 14:05"},
        {"2026-12-25T09:00:00Z", "saved 12/25 09:00"},
        {"07.03.2026", "07.03.2026"},
        {"2026-03-07", "2026-03-07"},
        {"2026-03-07T14:05:09", "2026-03-07T14:05:09"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TemplatesPanel::fmtDate(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown));
    }
    // A null value means TZ was not set at all, which differs from set but empty, so it is removed
    // rather than written back as an empty string.
    if (oldTz.isNull()) qunsetenv("TZ");
    else qputenv("TZ", oldTz);
    tzset();
}

TEST_F(TemplatesPanelTest, RowsFollowTheList) {
    AppModel& model = chartModel();
    // Covers three slot states in one answer: slot 1 has a time, slot 2 is absent, and slot 3 has
    // a configuration but no time and is the preferred one.
    const QJsonObject result{
        {u"slot_1"_s, QJsonObject{{u"config"_s, QJsonObject{{u"ema1Enabled"_s, true}}},
                                  {u"savedAt"_s, u"2026-03-07T14:05:09.123Z"_s}}},
        {u"slot_3"_s, QJsonObject{{u"config"_s, QJsonObject{{u"candleTheme"_s, u"classic"_s}}}}},
        {u"preferred"_s, u"slot_3"_s},
    };
    // Must come before openPanel, since the panel asks for its first list without any click from
    // the test.
    stack_->cloud().setRawReply(kLoadPath,
                                CloudServices::RawReply(200, json({{u"result"_s, result}})));
    TemplatesPanel* p = openPanel(model);
    ASSERT_TRUE(waitLong([&] { return p->list().has_value(); }));
    EXPECT_EQ(panel_->options().title, u"Templates — "_s + model.symbolSource());
    EXPECT_EQ(panel_->options().id, u"templates"_s);

    struct Expect {
        QString saved;
        bool loadable;
        bool preferred;
    };
    // Indexed like the rows. The expected time goes through fmtDate because its text depends on
    // the machine's time zone.
    const Expect expected[] = {
        {TemplatesPanel::fmtDate(u"2026-03-07T14:05:09.123Z"_s), true, false},
        {u"empty"_s, false, false},  // no entry
        {u"empty"_s, true, true},    // an entry without a time
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TemplatesPanel::SlotRow& row = p->row(i);
        EXPECT_EQ(row.name->text(), u"Slot "_s + QString::number(i + 1));
        EXPECT_EQ(row.saved->text(), expected[i].saved);
        // fmtDate hands back text it cannot read, so the comparison above would also pass on a raw
        // timestamp. The prefix shows that it was really parsed.
        EXPECT_TRUE(expected[i].saved == u"empty"_s || row.saved->text().startsWith(u"saved "_s));
        EXPECT_EQ(row.load->isEnabled(), expected[i].loadable);
        EXPECT_TRUE(row.save->isEnabled());
        EXPECT_EQ(row.star->glyph(), expected[i].preferred ? u"star.fill"_s : u"star"_s);
        EXPECT_EQ(row.star->color(), expected[i].preferred ? QColor::fromRgbF(1.0f, 0.843f, 0.0f)
                                                           : Color::grey(0.3));
        EXPECT_EQ(row.star->toolTip(),
                  expected[i].preferred ? TemplatesPanel::kPreferredTip : TemplatesPanel::kOtherTip);
    }
    EXPECT_FALSE(p->status());
    QTest::qWait(50);
    const QImage shot = panel_->grab().toImage();
    savePicture(shot, u"templates-panel"_s);
    // The preferred star's gold is on the third row.
    const QRect star = p->row(2).star->geometry().translated(
        p->row(2).star->parentWidget()->mapTo(panel_, QPoint(0, 0)));
    // The star's geometry is relative to its parent widget, so it was shifted by the parent's
    // place in the panel to match coordinates in the grabbed picture. The target colour is the
    // glyph's own: 0.843 × 255 is about 215.
    int gold = 0;
    for (int y = star.top(); y <= star.bottom(); ++y)
        for (int x = star.left(); x <= star.right(); ++x)
            if (nearColor(shot.pixelColor(x, y), QColor(255, 215, 0), 40)) ++gold;
    EXPECT_GT(gold, 8);

    // Load applies the slot at once; nothing goes to the server.
    const int saves = stack_->cloud().requestsTo(kSavePath).size();
    // No wait follows the click: the slot's configuration came with the list, so status and model
    // must have changed by the time the click returns.
    click(p->row(0).load);
    EXPECT_EQ(p->status(), u"Applied slot 1."_s);
    EXPECT_TRUE(model.config().ema1Enabled);
    EXPECT_FALSE(p->busy());
    // Slot 1 has to be loaded first. It turned ema1Enabled on, so finding it off after slot 3
    // shows that a load replaces the configuration instead of merging into it.
    click(p->row(2).load);
    EXPECT_EQ(p->status(), u"Applied slot 3."_s);
    EXPECT_EQ(model.config().candleTheme, u"classic"_s);
    EXPECT_FALSE(model.config().ema1Enabled);  // absent settings take their defaults
    EXPECT_EQ(stack_->cloud().requestsTo(kSavePath).size(), saves);
    EXPECT_TRUE(p->statusLabel()->isVisible());
    EXPECT_EQ(p->statusLabel()->text(), u"Applied slot 3."_s);
}

TEST_F(TemplatesPanelTest, SaveSendsTheTemplateAndMovesTheStar) {
    AppModel& model = chartModel();
    ChartViewState renderer;
    QObject owner;
    model.setRendererBridge(&renderer, &owner);
    TemplatesPanel* p = openPanel(model);
    ASSERT_TRUE(waitLong([&] { return p->list().has_value(); }));

    struct Case {
        QString slot;
        double visible;
        double sent;
    };
    // The bar count is sent twice: as atmOffset, limited to 0–200, and unlimited as _view.bs. So
    // 350 goes out as 200 and 350, and -4 as 0 and -4. Slot 3 must stay last, because the stored
    // preferred slot is checked after the loop.
    const Case cases[] = {
        {u"slot_2"_s, 350, 200},
        {u"slot_1"_s, 57.5, 57.5},
        {u"slot_3"_s, -4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.slot));
        renderer.visibleCount = c.visible;
        const int index = int(TemplatesService::slotNames().indexOf(c.slot));
        const int loadsBefore = loadRequests();
        click(p->row(index).save);
        EXPECT_TRUE(p->busy());
        // A save locks all three rows, not just the clicked one.
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(p->row(i).save->isEnabled());
            EXPECT_FALSE(p->row(i).load->isEnabled());
        }
        // Busy lasts through the save and the list request that follows it, so once it clears, the
        // rows and the preferred slot already come from the new list.
        ASSERT_TRUE(waitLong([&] { return !p->busy(); }));
        EXPECT_EQ(p->status(), u"Saved to slot "_s + c.slot.right(1) + u" (now preferred)."_s);
        EXPECT_EQ(loadRequests(), loadsBefore + 1);  // the reload
        const QJsonObject data = lastSaveData();
        EXPECT_EQ(data.value(u"symbolSource"_s).toString(), model.symbolSource());
        EXPECT_EQ(data.value(u"slot"_s).toString(), c.slot);
        EXPECT_EQ(data.value(u"atmOffset"_s).toDouble(), c.sent);
        const QJsonObject config = data.value(u"config"_s).toObject();
        EXPECT_EQ(config.value(u"_view"_s).toObject().value(u"bs"_s).toDouble(), c.visible);
        EXPECT_EQ(config.value(u"gexSource"_s).toString(), model.config().gexSource);
        EXPECT_EQ(p->list()->preferred, c.slot);
        EXPECT_EQ(p->row(index).star->glyph(), u"star.fill"_s);
        EXPECT_TRUE(p->row(index).saved->text().startsWith(u"saved "_s));
        EXPECT_TRUE(p->row(index).load->isEnabled());
    }
    // Stored for this user and source.
    const QJsonObject stored =
        stack_->cloud().templates(stack_->options().uid, model.symbolSource());
    EXPECT_EQ(stored.value(u"preferred"_s).toString(), u"slot_3"_s);
    EXPECT_TRUE(stored.value(u"slot_1"_s).isObject());
    savePicture(panel_->grab().toImage(), u"templates-panel-saved"_s);

    // Without a renderer the bar count is 0.
    model.setRendererBridge(nullptr, nullptr);
    click(p->row(0).save);
    ASSERT_TRUE(waitLong([&] { return !p->busy(); }));
    EXPECT_EQ(lastSaveData().value(u"atmOffset"_s).toDouble(), 0.0);
    // The view entry is left out altogether, not sent with a zero count.
    EXPECT_FALSE(lastSaveData().value(u"config"_s).toObject().contains(u"_view"_s));
}

TEST_F(TemplatesPanelTest, ServiceFailuresShowAsTheStatus) {
    AppModel& model = chartModel();
    TemplatesPanel* p = openPanel(model);
    ASSERT_TRUE(waitLong([&] { return p->list().has_value(); }));
    struct Case {
        const char* name;
        CloudServices::RawReply reply;
        QString status;
    };
    // Both replies have HTTP status 200, so the failure is recognised by the "error" object in the
    // body. Its message is shown if there is one; otherwise a general text is used, and the
    // "INTERNAL" code does not appear.
    const Case cases[] = {
        {"error without message", CloudServices::RawReply(200, R"({"error":{"status":"INTERNAL"}})"),
         u"Template service error"_s},
        {"error with message",
         CloudServices::RawReply(200, R"({"error":{"message":"Quota exceeded"}})"),
         u"Quota exceeded"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stack_->cloud().setRawReply(kSavePath, c.reply);
        const int loadsBefore = loadRequests();
        click(p->row(0).save);
        ASSERT_TRUE(waitLong([&] { return !p->busy(); }));
        EXPECT_EQ(p->status(), c.status);
        EXPECT_EQ(loadRequests(), loadsBefore);  // no reload after a failed save
        // The button must work again after a failure; the second case relies on this when it
        // clicks the same one.
        EXPECT_TRUE(p->row(0).save->isEnabled());
    }
    savePicture(panel_->grab().toImage(), u"templates-panel-error"_s);
}

TEST_F(TemplatesPanelTest, AConfigurationJsonCannotCarryIsNotSaved) {
    AppModel& model = chartModel();
    TemplatesPanel* p = openPanel(model);
    ASSERT_TRUE(waitLong([&] { return p->list().has_value(); }));
    // JSON has no way to write infinity, so the model yields no template to send.
    model.updateConfig([](GexConfig& c) { c.vixScale = std::numeric_limits<double>::infinity(); });
    ASSERT_FALSE(model.captureTemplateConfig());
    click(p->row(1).save);
    // Checked straight after the click: the refusal happens locally, before any request starts.
    EXPECT_FALSE(p->busy());
    EXPECT_EQ(p->status(), u"The chart settings cannot be saved as a template."_s);
    // Gives a request sent by mistake time to arrive, so that the empty list below means
    // something.
    QTest::qWait(50);
    EXPECT_TRUE(stack_->cloud().requestsTo(kSavePath).isEmpty());
}

TEST_F(TemplatesPanelTest, ASwitchRetitlesAtOnceAndShowsOnlyTheNewList) {
    AppModel& model = chartModel();
    ChartViewState renderer;
    QObject owner;
    model.setRendererBridge(&renderer, &owner);
    TemplatesPanel* p = openPanel(model);
    ASSERT_TRUE(waitLong([&] { return p->list().has_value(); }));
    const QString first = model.symbolSource();
    // Gives the first source a loadable slot. Without it, the disabled Load buttons after the
    // switch would prove nothing.
    click(p->row(0).save);
    ASSERT_TRUE(waitLong([&] { return !p->busy() && p->row(0).load->isEnabled(); }));

    model.switchSymbol(u"AAPL"_s);
    EXPECT_EQ(panel_->options().title, u"Templates — AAPL"_s);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(p->row(i).load->isEnabled());
    // This wait works only because the switch drops the old list at once; otherwise it would end
    // immediately on the first source's list.
    ASSERT_TRUE(waitLong([&] { return p->list().has_value(); }));
    const QJsonObject asked = QJsonDocument::fromJson(stack_->cloud().requestsTo(kLoadPath).last().body)
                                  .object()
                                  .value(u"data"_s)
                                  .toObject();
    EXPECT_EQ(asked.value(u"symbolSource"_s).toString(), u"AAPL"_s);
    // Templates are kept per source, so the slot saved above does not show up here.
    EXPECT_TRUE(p->list()->slots.empty());
    EXPECT_EQ(p->row(0).saved->text(), u"empty"_s);

    // Back to the first source with the list service failing: the status
    // says so, and the first source's slot is not offered meanwhile either.
    stack_->cloud().setRawReply(kLoadPath, CloudServices::RawReply(500, "oops", "text/plain"));
    model.switchSymbol(u"NQ"_s);
    EXPECT_EQ(panel_->options().title, u"Templates — "_s + first);
    // The status left by the earlier save must be gone by now, or this wait would end on the old
    // text and the next check would fail.
    ASSERT_TRUE(waitLong([&] { return p->status().has_value(); }));
    EXPECT_EQ(p->status(), u"Template service HTTP 500"_s);
    EXPECT_FALSE(p->list().has_value());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(p->row(i).load->isEnabled());
}

TEST_F(TemplatesPanelTest, ASaveUnderWayOutlivesThePanel) {
    AppModel& model = chartModel();
    TemplatesPanel* p = openPanel(model);
    ASSERT_TRUE(waitLong([&] { return p->list().has_value(); }));
    // Read before the panel goes, as the store is looked up by user and source.
    const QString source = model.symbolSource();
    click(p->row(1).save);
    // Deleted while the save is still unanswered. From here p dangles, so the rest looks only at
    // the cloud's store.
    delete panel_.data();
    ASSERT_TRUE(waitLong([&] {
        return stack_->cloud().templates(stack_->options().uid, source).contains(u"slot_2"_s);
    }));
    QTest::qWait(100);  // the late answers find no panel
}

TEST_F(TemplatesPanelTest, ThePanePlugsItInAndItsCloseButtonDropsTheFlag) {
    AppModel& model = chartModel();
    MainView& pane = makePane(model);
    // The pane must create the panel during this call, because the next line fetches it without
    // waiting.
    model.setTemplatesPanelOpen(true);
    auto* panel = qobject_cast<FloatingPanel*>(pane.templatesPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), &pane);
    EXPECT_EQ(panel->options().title, u"Templates — "_s + model.symbolSource());
    EXPECT_EQ(panel->size(), QSize(460, 250));
    TemplatesPanel* p = templatesOf(panel);
    ASSERT_TRUE(waitLong([&] { return p->list().has_value(); }));
    QTest::qWait(100);
    savePicture(pane.grab().toImage(), u"templates-panel-in-pane"_s);

    click(panel->closeButton());
    // The pane lets go of the panel some time after the click, so the test waits for it. Neither
    // panel nor p may be used past this point.
    ASSERT_TRUE(waitLong([&] { return pane.templatesPanel() == nullptr; }));
    EXPECT_FALSE(model.templatesPanelOpen());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
