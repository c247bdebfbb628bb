// Quitting never loses the paper account silently: a save the disk refuses
// at quit is asked about in a dialog naming the file, whose "Retry" and
// "Quit anyway" do what they say; and the signals a logout, a kill or Ctrl+C
// send reach the event loop as an orderly quit.

#include "shell/QuitSignals.h"
#include "shell/VelmoraApp.h"
#include "sim/SimEngine.h"
#include "support/PriceFeeds.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <sys/resource.h>

namespace velmora {
namespace {
namespace VELMORA_UNITY_ID {

// A full disk for this process while it lives: writes past 4 KiB fail.
class FullDisk {
public:
    FullDisk() {
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FullDisk() { freeUp(); }
    void freeUp() {
        if (freed_) return;
        freed_ = true;
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }

private:
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
    bool freed_ = false;
};

QMessageBox* openMessageBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box != nullptr && box->isVisible()) return box;
    }
    return nullptr;
}

QAbstractButton* buttonOf(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons())
        if (b->text() == text) return b;
    return nullptr;
}

class QuitSave : public ::testing::Test {
protected:
    // An engine whose account is too large for the full disk, with changes
    // still to be saved.
    std::unique_ptr<SimEngine> engineWithChanges() {
        SimEngine::Environment env;
        env.folder = dir_.filePath(QStringLiteral("account"));
        env.futuresMarketOpen = [](std::int64_t) { return true; };
        auto e = std::make_unique<SimEngine>(env);
        const test::PriceFeeds panes(*e);  // a pane shows NQ while the orders go in
        e->resetAccount(777);
        e->flushPendingSave();
        e->onTrade(QStringLiteral("NQ"), 100);
        for (int i = 0; i < 100; ++i)
            e->submit(QStringLiteral("NQ"), SimEngine::Side::buy, SimEngine::OrderType::limit, 1,
                      90 - i * 0.25);
        return e;
    }

    // Answers the dialog, once it is up, with `answer`; what it showed is
    // kept in `shown`.
    void answerWhenAsked(const std::function<void(QMessageBox&)>& answer) {
        auto* poll = new QTimer(&context_);
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, answer] {
            QMessageBox* box = openMessageBox();
            if (box == nullptr) return;
            shown_ = box->text() + QLatin1Char('\n') + box->informativeText();
            ++asked_;
            answer(*box);
            poll->deleteLater();
        });
        poll->start();
    }

    std::optional<SimEngine::Snapshot> stored(const SimEngine& e) const {
        QFile f(e.filePath());
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return SimEngine::decodeSnapshot(f.readAll());
    }

    QTemporaryDir dir_;
    // Owns the dialog's watcher, so that it ends with the test.
    QObject context_;
    QString shown_;
    int asked_ = 0;
};

TEST_F(QuitSave, RetryWritesTheAccountOnceTheDiskAllows) {
    auto e = engineWithChanges();
    auto disk = std::make_unique<FullDisk>();
    answerWhenAsked([&](QMessageBox& box) {
        disk->freeUp();
        QAbstractButton* retry = buttonOf(box, QStringLiteral("Retry"));
        ASSERT_NE(retry, nullptr);
        retry->click();
    });
    EXPECT_TRUE(VelmoraApp::saveAccountBeforeQuit(*e, 100));
    EXPECT_EQ(asked_, 1);
    EXPECT_TRUE(shown_.contains(e->filePath())) << shown_.toStdString();
    const auto s = stored(*e);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->orders.size(), 100);
    EXPECT_EQ(openMessageBox(), nullptr);
}

TEST_F(QuitSave, QuitAnywayLeavesTheLastSavedAccount) {
    auto e = engineWithChanges();
    FullDisk disk;
    answerWhenAsked([](QMessageBox& box) {
        QAbstractButton* quit = buttonOf(box, QStringLiteral("Quit anyway"));
        ASSERT_NE(quit, nullptr);
        quit->click();
    });
    EXPECT_FALSE(VelmoraApp::saveAccountBeforeQuit(*e, 100));
    EXPECT_EQ(asked_, 1);
    EXPECT_TRUE(shown_.contains(e->filePath())) << shown_.toStdString();
    disk.freeUp();
    const auto s = stored(*e);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->balance, 777);
    EXPECT_TRUE(s->orders.isEmpty());
}

// The question comes where the program asks it: while the application
// quits, after its event loop has ended.
TEST_F(QuitSave, TheDialogShowsWhileTheApplicationQuits) {
    auto e = engineWithChanges();
    FullDisk disk;
    std::optional<bool> result;
    QObject hook;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &hook,
                     [&] { result = VelmoraApp::saveAccountBeforeQuit(*e, 100); });
    answerWhenAsked([](QMessageBox& box) {
        QAbstractButton* quit = buttonOf(box, QStringLiteral("Quit anyway"));
        ASSERT_NE(quit, nullptr);
        quit->click();
    });
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(asked_, 1);
    EXPECT_EQ(result, false);
    EXPECT_TRUE(shown_.contains(e->filePath())) << shown_.toStdString();
}

TEST_F(QuitSave, NothingToSaveAsksNothing) {
    auto e = engineWithChanges();
    e->flushPendingSave();
    answerWhenAsked([](QMessageBox& box) { box.reject(); });
    EXPECT_TRUE(VelmoraApp::saveAccountBeforeQuit(*e, 100));
    QTest::qWait(60);
    EXPECT_EQ(asked_, 0);
}

TEST(QuitSignalsTest, TermHupAndIntArriveOnTheEventLoop) {
    QObject owner;
    std::vector<int> received;
    ASSERT_TRUE(QuitSignals::install(&owner, [&](int s) { received.push_back(s); }));
    for (const int s : {SIGTERM, SIGHUP, SIGINT}) ASSERT_EQ(std::raise(s), 0);
    // Nothing runs inside the handler; the loop delivers them in order.
    EXPECT_TRUE(received.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 5000));
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora
