// A session that the identity service turns down while the program runs
// takes the window back to the login screen, which says why.

#include "ShellTestSupport.h"

#include <QLabel>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class SessionRefused : public ShellTest {};

TEST_F(SessionRefused, RefusedRefreshReturnsToTheLoginScreenWithTheReason) {
    ContentView* w = app().openWindow();
    ASSERT_TRUE(waitFor([&] { return w->loginView() != nullptr; }));
    w->loginView()->emailField()->setText(kTrader.email);
    w->loginView()->passwordField()->setText(kTrader.password);
    w->loginView()->submit();
    ASSERT_TRUE(waitFor([&] { return w->mainView() != nullptr && w->model().connected(); }));
    EXPECT_FALSE(w->model().authError());

    // The user's sessions end on the service's side; the relay drops the
    // connection and refuses the old token; its renewal is refused too.
    identity_->revokeSessions(kTrader.uid);
    relay_.server.closeAll(4001);

    ASSERT_TRUE(waitFor([&] { return w->loginView() != nullptr; }));
    EXPECT_FALSE(w->model().isSignedIn());
    EXPECT_FALSE(auth_->hasSession());
    ASSERT_TRUE(waitFor([&] { return w->loginView()->errorLabel()->isVisible(); }));
    EXPECT_EQ(w->loginView()->errorLabel()->text(),
              QStringLiteral("Session expired — please sign in again."));
    shot(*w, QStringLiteral("login-session-expired"));

    // Signing in again clears the message.
    w->loginView()->passwordField()->setText(kTrader.password);
    w->loginView()->submit();
    ASSERT_TRUE(waitFor([&] { return w->mainView() != nullptr && w->model().connected(); }));
    EXPECT_FALSE(w->model().authError());
}

TEST_F(SessionRefused, SignOutByTheUserLeavesTheLoginScreenWithoutAMessage) {
    ContentView* w = app().openWindow();
    ASSERT_TRUE(waitFor([&] { return w->loginView() != nullptr; }));
    w->loginView()->emailField()->setText(kTrader.email);
    w->loginView()->passwordField()->setText(kTrader.password);
    w->loginView()->submit();
    ASSERT_TRUE(waitFor([&] { return w->mainView() != nullptr && w->model().connected(); }));

    w->model().signOut();
    ASSERT_TRUE(waitFor([&] { return w->loginView() != nullptr; }));
    EXPECT_FALSE(w->model().authError());
    EXPECT_FALSE(w->loginView()->errorLabel()->isVisible());
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
