#include "CloudPanelTestSupport.h"

#include "settings/ValueLabel.h"
#include "shell/Theme.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

using namespace Qt::StringLiterals;

class AccountCardTest : public CloudPanelTest {
protected:
    // A signed-in pane whose card is open; waits for nothing more.
    AccountPanel* openCard(MainView& pane) {
        // The pane builds its card while the flag's change is delivered, so the card can be read
        // back at once. Waiting here could let the load finish, and the tests that check the
        // loading body would miss it.
        pane.model()->setAccountPanelOpen(true);
        return card(pane);
    }

    // Accepts null, so it can serve as a wait condition on a card that may not exist.
    static bool profileShown(AccountPanel* c) {
        return c && c->body() == AccountPanel::Body::profile;
    }

    // The card as the pane shows it, faded in, over the pane.
    static QImage cardPicture(MainView& pane, AccountPanel* c) {
        // Grabs the pane and not the card, so the picture holds what lies beneath and beside it.
        // The geometry is already in the pane's coordinates, and 8 pixels on each side make a 340
        // wide card 356 wide.
        return pane.grab().toImage().copy(c->geometry().adjusted(-8, -8, 8, 8));
    }

    // Counts what reached the identity service, which shows whether a press was swallowed before
    // sending.
    int resetRequests() const {
        return stack_->identity().requestCount(QString::fromLatin1(IdentityService::kResetPath));
    }
};

TEST_F(AccountCardTest, SpinnerThenTheProfileRowsInOrder) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    AccountPanel* c = openCard(pane);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->body(), AccountPanel::Body::loading);
    EXPECT_TRUE(c->spinner()->isVisible());
    // Right margin 10, card width 340: in a pane 1200 wide the card starts at x = 850.
    EXPECT_EQ(c->geometry().topLeft(), QPoint(pane.width() - 10 - 340, 42));
    EXPECT_EQ(c->width(), 340);

    ASSERT_TRUE(waitLong([&] { return profileShown(c); }));
    EXPECT_FALSE(c->spinner()->isVisible());
    EXPECT_EQ(c->rowLabels(), (QStringList{u"Email"_s, u"Member Since"_s, u"Name"_s, u"User ID"_s}));
    const QString since = QLocale().toString(QDate(2025, 1, 6), QStringLiteral("MMM d, yyyy"));
    const QStringList values = c->rowValues();
    ASSERT_EQ(values.size(), 4);
    EXPECT_EQ(values[0], u"demo@velmora.local"_s);
    EXPECT_TRUE(values[1].contains(u"2025"_s)) << qPrintable(values[1]);
    // The month's name and the order of the parts depend on the locale, so the exact text is
    // compared under en_US alone; elsewhere the year has to do.
    if (QLocale().name() == u"en_US"_s) {
        EXPECT_EQ(values[1], since);
    }
    EXPECT_EQ(values[2], u"Demo Trader"_s);
    EXPECT_EQ(values[3], u"demo-user"_s);
    EXPECT_EQ(c->resetButton()->text(), u"Reset Password"_s);
    EXPECT_TRUE(c->resetButton()->isEnabled());
    // The card grew to its rows and keeps its top-right place.
    EXPECT_EQ(c->geometry().right(), pane.width() - 10 - 1);
    EXPECT_GT(c->height(), 150);

    // The value copies whole.
    QWidget* uid = c->rowValue(u"User ID"_s);
    // Nothing is selected by hand: one click and the copy key must be enough to put the whole
    // value on the clipboard.
    click(uid);
    QTest::keyClick(uid, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"demo-user"_s);

    // Faded in: a fixed wait falls short when the machine is busy.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // No effect on the card counts as fully faded in, as does an opacity of 1.
            const auto* fade = qobject_cast<QGraphicsOpacityEffect*>(c->graphicsEffect());
            return fade == nullptr || fade->opacity() >= 1.0;
        },
        10'000));
    QTest::qWait(50);  // and painted so
    // The whole pane is grabbed, so the card's geometry can index the picture directly.
    const QImage shot = pane.grab().toImage();
    savePicture(shot, u"account-card"_s);
    const QRect r = c->geometry();
    // Inside the padding, down the whole card: its own grey, nothing of the
    // chart beneath showing through.
    for (int y = r.top() + 12; y < r.bottom() - 12; y += 6)
        EXPECT_TRUE(nearColor(shot.pixelColor(r.left() + 6, y), Color::grey(0.066), 2))
            << y - r.top() << " " << qPrintable(shot.pixelColor(r.left() + 6, y).name());
    // The border, grey 0.16, along the left edge.
    EXPECT_TRUE(nearColor(shot.pixelColor(r.left(), r.center().y()), Color::grey(0.16), 14))
        << qPrintable(shot.pixelColor(r.left(), r.center().y()).name());
}

// A refused request and a successful reply without the expected content both end in the failure
// body, each with its own text. One pane serves both cases, so the card must be gone before the
// next round opens a fresh one with its own load.
TEST_F(AccountCardTest, LoadFailuresShowTheirDescription) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString text;
    };
    const Case cases[] = {
        {"404", 404, R"({"error":{"code":404}})", u"Could not load account: Firestore HTTP 404"_s},
        {"empty object", 200, "{}", u"Could not load account: Malformed Firestore response."_s},
    };
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Set before the card opens, because opening it starts the request.
        stack_->cloud().setRawReply(profilePath(), CloudServices::RawReply(t.status, t.body));
        AccountPanel* c = openCard(pane);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(waitLong([&] { return c->body() == AccountPanel::Body::failure; }));
        EXPECT_TRUE(c->errorLabel()->isVisible());
        EXPECT_EQ(c->errorLabel()->text(), t.text);
        EXPECT_EQ(c->errorLabel()->palette().color(QPalette::WindowText), AccountPanel::red());
        // Plain text keeps anything in the message from being read as markup.
        EXPECT_EQ(c->errorLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(c->rowLabels().isEmpty());
        model.setAccountPanelOpen(false);
        ASSERT_TRUE(waitLong([&] { return card(pane) == nullptr; }));
    }
}

// Without a session the card reaches its failure body on its own; the document service must see no
// request for the profile.
TEST_F(AccountCardTest, SignedOutSendsNothing) {
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    AccountPanel* c = openCard(pane);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(waitLong([&] { return c->body() == AccountPanel::Body::failure; }));
    EXPECT_EQ(c->errorLabel()->text(), u"Could not load account: Not signed in."_s);
    EXPECT_TRUE(stack_->cloud().requestsTo(profilePath()).isEmpty());
    // Waits past the fade, then checks that the same card still stands: a failed load does not
    // close it.
    QTest::qWait(MainView::kAccountFadeMs + 150);
    ASSERT_EQ(card(pane), c);
    savePicture(cardPicture(pane, c), u"account-card-error"_s);
}

TEST_F(AccountCardTest, ResetSendsOnceAndReopeningStartsAfresh) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    AccountPanel* c = openCard(pane);
    ASSERT_TRUE(waitLong([&] { return profileShown(c); }));

    click(c->resetButton());
    // On its way: a second press sends no second e-mail.
    EXPECT_FALSE(c->resetButton()->isEnabled());
    // The button is disabled while the request runs, so this click has no effect; the count of 1
    // below confirms it.
    click(c->resetButton());
    ASSERT_TRUE(waitLong([&] { return c->resetSent(); }));
    EXPECT_EQ(c->resetButton()->text(), u"Reset email sent ✓"_s);
    EXPECT_FALSE(c->resetButton()->isEnabled());
    EXPECT_EQ(stack_->identity().passwordResetEmails(), QStringList{u"demo@velmora.local"_s});
    EXPECT_EQ(resetRequests(), 1);
    QTest::qWait(MainView::kAccountFadeMs + 150);
    savePicture(cardPicture(pane, c), u"account-card-reset"_s);

    click(c->closeButton());
    ASSERT_TRUE(waitLong([&] { return !model.accountPanelOpen() && card(pane) == nullptr; }));
    // A reopened card is a new widget: it loads again and forgets that an e-mail was sent, hence
    // the two profile requests at the end.
    AccountPanel* again = openCard(pane);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, c);
    EXPECT_EQ(again->body(), AccountPanel::Body::loading);
    EXPECT_EQ(again->resetButton()->text(), u"Reset Password"_s);
    EXPECT_TRUE(again->resetButton()->isEnabled());
    ASSERT_TRUE(waitLong([&] { return profileShown(again); }));
    EXPECT_EQ(stack_->cloud().requestsTo(profilePath()).size(), 2);
}

TEST_F(AccountCardTest, FailedResetShowsBeforeAndBesideTheProfile) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model);

    // Before a profile: the reset's failure takes the load failure's place.
    stack_->cloud().setRawReply(profilePath(), CloudServices::RawReply(503, "{}"));
    AccountPanel* c = openCard(pane);
    ASSERT_TRUE(waitLong([&] { return c->body() == AccountPanel::Body::failure; }));
    // Meant for the next identity request alone, so it is set just before the click. The label
    // shows the status, 400, and not the message in the body.
    stack_->identity().replyNextWith(400, R"({"error":{"code":400,"message":"TOO_MANY_ATTEMPTS"}})");
    click(c->resetButton());
    ASSERT_TRUE(waitLong([&] { return c->errorLabel()->text() == u"Reset failed: HTTP 400"_s; }));
    EXPECT_FALSE(c->resetSent());
    EXPECT_TRUE(c->resetButton()->isEnabled());
    EXPECT_EQ(c->resetButton()->text(), u"Reset Password"_s);
    model.setAccountPanelOpen(false);
    ASSERT_TRUE(waitLong([&] { return card(pane) == nullptr; }));

    // With the profile shown: under the buttons, the rows stay.
    stack_->cloud().clearRawReply(profilePath());
    c = openCard(pane);
    ASSERT_TRUE(waitLong([&] { return profileShown(c); }));
    stack_->identity().replyNextWith(400, R"({"error":{"code":400,"message":"TOO_MANY_ATTEMPTS"}})");
    click(c->resetButton());
    // With rows on show the failure has a label of its own, and the load's error label stays
    // hidden.
    ASSERT_TRUE(waitLong([&] { return c->resetErrorLabel()->isVisible(); }));
    EXPECT_EQ(c->resetErrorLabel()->text(), u"Reset failed: HTTP 400"_s);
    EXPECT_EQ(c->rowLabels().size(), 4);
    EXPECT_FALSE(c->errorLabel()->isVisible());
    QTest::qWait(MainView::kAccountFadeMs + 150);
    savePicture(cardPicture(pane, c), u"account-card-reset-failed"_s);
}

TEST_F(AccountCardTest, LogoutClosesTheCardThenSignsOut) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    // Makes sure the model was signed in, or the signed-out check after the logout would prove
    // nothing.
    ASSERT_TRUE(waitLong([&] { return model.isSignedIn(); }));
    AccountPanel* c = openCard(pane);
    ASSERT_TRUE(waitLong([&] { return profileShown(c); }));

    click(c->logoutButton());
    ASSERT_TRUE(waitLong([&] { return card(pane) == nullptr; }));
    EXPECT_FALSE(model.accountPanelOpen());
    EXPECT_FALSE(model.isSignedIn());
    EXPECT_FALSE(auth_->hasSession());
    // Logging out neither asks for a reset nor loads the profile a second time.
    EXPECT_EQ(resetRequests(), 0);
    EXPECT_EQ(stack_->cloud().requestsTo(profilePath()).size(), 1);
}

TEST_F(AccountCardTest, ClosingWhileLoadingDropsTheAnswer) {
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    int served = 0;
    stack_->cloud().connect(&CloudServices::requestServed, [&](const QString& path) {
        if (path == profilePath()) ++served;
    });
    ASSERT_NE(openCard(pane), nullptr);
    model.setAccountPanelOpen(false);
    // Waits for both: the card has gone and the service has still answered, so the reply arrives
    // with no card to take it.
    ASSERT_TRUE(waitLong([&] { return card(pane) == nullptr && served == 1; }));
    // And a pane that goes with its card while the load is under way.
    ASSERT_NE(openCard(pane), nullptr);
    // Destroys the window with its pane and card while the second load may still be running; the
    // wait after it leaves time for a late answer.
    windows_.clear();
    QTest::qWait(300);
    // At most 2, since the second request may be dropped before it is served.
    EXPECT_LE(served, 2);
}

TEST_F(AccountCardTest, LongUserIdShortensInTheMiddle) {
    DevStack::Options o;
    // 4 + 120 + 5 = 129 characters, far too long for one line of the card, with a distinct start
    // and end to recognise after shortening.
    o.uid = u"uid-"_s + QString(u'x').repeated(120) + u"-tail"_s;
    // The user id is an option of the stack, so the stack has to start anew before signing in.
    restart(o);
    signIn();
    AppModel& model = makeModel();
    MainView& pane = makePane(model);
    AccountPanel* c = openCard(pane);
    ASSERT_TRUE(waitLong([&] { return profileShown(c); }));
    auto* value = qobject_cast<ValueLabel*>(c->rowValue(u"User ID"_s));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->value(), o.uid);
    EXPECT_TRUE(value->text().contains(u'…'));
    EXPECT_TRUE(value->text().startsWith(u"uid-"_s));
    EXPECT_TRUE(value->text().endsWith(u"-tail"_s));
    EXPECT_FALSE(value->text().contains(u'\n'));
    // Less than two line heights means the value did not wrap.
    EXPECT_LT(value->height(), 2 * value->fontMetrics().lineSpacing());
    EXPECT_NEAR(value->palette().color(QPalette::WindowText).alphaF(), 0.5, 0.01);
    click(value);
    QTest::keyClick(value, Qt::Key_C, Qt::ControlModifier);
    // The copy gives the full id, not the shortened text on show.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), o.uid);
    QTest::qWait(MainView::kAccountFadeMs + 150);
    savePicture(cardPicture(pane, c), u"account-card-long-uid"_s);
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
