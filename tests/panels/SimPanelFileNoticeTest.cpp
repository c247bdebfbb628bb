// The account file's trouble, told where the trader looks: the simulator
// panel, made in a real pane by the factory the program registers, says where
// an unreadable account file went and that a save is failing, marks the
// fills no save took, and the save goes through by itself once the disk
// takes it again; a file another program changed is told with where this
// run's account went.

#include "panels/SimOrdersCard.h"
#include "panels/SimPanel.h"
#include "panels/SimPillButton.h"
#include "panels/SimPositionsCard.h"
#include "panels/SimRowCanvas.h"
#include "panels/SimTicket.h"
#include "shell/FloatingPanel.h"
#include "shell/PaneViewTestSupport.h"
#include "support/PriceFeeds.h"
#include "support/ReadOnlyFolder.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>

#include <csignal>
#include <cstring>

#include <sys/resource.h>

namespace velmora::test {
namespace {
namespace VELMORA_UNITY_ID {

class SimPanelFileNotice : public PaneViewTest {
protected:
    void SetUp() override {
        PaneViewTest::SetUp();
        folder = dir_.filePath(QStringLiteral("sim-notice"));
        ASSERT_TRUE(QDir().mkpath(folder));
        // The trader's own copies beside an account file that cannot be read.
        for (const char* name : {"sim-account.json.backup", "sim-account.json.old123"}) {
            QFile f(QDir(folder).filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(R"({"balance": 1})");
        }
        QFile broken(QDir(folder).filePath(SimEngine::kFileName));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("{\"balance\": 61000, \"startBalance\"");
        broken.close();

        useAccountIn(folder);
        // As the program registers it.
        PanelFactories f;
        f.simPanel = [](AppModel& model, MainView& pane) -> QWidget* {
            return SimPanel::makePanel(model, &pane);
        };
        PanelRegistry::set(f);
    }

    // The engine the pane uses, on the account file in `in`, saving and
    // trying again within moments.
    void useAccountIn(const QString& in, bool marketAlwaysOpen = false) {
        SimEngine::Environment env;
        env.folder = in;
        if (marketAlwaysOpen) env.futuresMarketOpen = [](std::int64_t) { return true; };
        sim_ = std::make_unique<SimEngine>(env);
        sim_->setSaveDelayMs(50);
        sim_->setSaveRetryMs(300, 600);
    }

    // The simulator panel of a live pane, opened as the trader opens it;
    // null when it does not open.
    SimPanel* openPanel(MainView& pane) {
        AppModel& model = *pane.model();
        model.updateConfig([](GexConfig& c) { c.simEnabled = true; });
        model.setSimPanelOpen(true);
        SimPanel* panel = nullptr;
        return waitLong([&] { return (panel = pane.findChild<SimPanel*>()) != nullptr; }) ? panel
                                                                                          : nullptr;
    }

    // The same, once it shows the account file's notice; null when it does
    // not.
    SimPanel* panelWithNotice(MainView& pane) {
        SimPanel* panel = openPanel(pane);
        return panel && waitLong([&] { return panel->fileNotice()->isVisible(); }) ? panel
                                                                                   : nullptr;
    }

    // The engine the pane uses, as useAccountIn makes it with an always
    // open market, in the test's folder `name`; that folder's path.
    QString useOpenMarketAccountIn(const QString& name) {
        const QString in = QFileInfo(dir_.path()).canonicalFilePath() + QLatin1Char('/') + name;
        useAccountIn(in, true);
        return in;
    }

    QString folder;
};

TEST_F(SimPanelFileNotice, TellsWhereTheOldFileWentAndThatASaveFailsUntilItSucceeds) {
    ASSERT_TRUE(sim_->setAside());
    const QString keptAs = sim_->setAside()->keptAs;
    ASSERT_FALSE(keptAs.isEmpty());
    for (const char* name : {"sim-account.json.backup", "sim-account.json.old123"})
        EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QString::fromLatin1(name)))) << name;

    MainView& pane = livePane({1400, 900});
    SimPanel* panel = panelWithNotice(pane);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->fileNoticeLabel()->text().contains(QStringLiteral("kept as ") + keptAs))
        << panel->fileNoticeLabel()->text().toStdString();
    EXPECT_TRUE(panel->fileNoticeDismiss()->isVisible());
    QTest::qWait(600);  // the panel's fade-in
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-file-kept-aside"));

    QTest::mouseClick(panel->fileNoticeDismiss(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !panel->fileNotice()->isVisible(); }));
    EXPECT_FALSE(sim_->setAside());

    // A full disk, as far as this process can tell: no file may grow.
    QSignalSpy failed(sim_.get(), &SimEngine::saveFailed);
    QSignalSpy saved(sim_.get(), &SimEngine::saved);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    sim_->resetAccount(73000);
    const bool toldFailure = failed.wait(10000);
    const bool shown = toldFailure && waitFor([&] { return panel->fileNotice()->isVisible(); });
    QTest::qWait(100);
    const QImage failing = pane.grab().toImage();  // written once files may grow again
    const QString noticeText = panel->fileNoticeLabel()->text();
    const bool dismissable = panel->fileNoticeDismiss()->isVisible();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    saveShot(failing, QStringLiteral("sim-panel-file-save-failing"));

    ASSERT_TRUE(toldFailure);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(noticeText.startsWith(QStringLiteral("Account not saved to ") + sim_->filePath()))
        << noticeText.toStdString();
    EXPECT_TRUE(noticeText.contains(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << noticeText.toStdString();
    EXPECT_FALSE(dismissable);

    // Room again, and no further change: the retry saves and the notice goes.
    ASSERT_TRUE(saved.wait(10000));
    ASSERT_TRUE(waitFor([&] { return !panel->fileNotice()->isVisible(); }));
    QFile file(sim_->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::optional<SimEngine::Snapshot> onDisk = SimEngine::decodeSnapshot(file.readAll());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->balance, 73000);
    for (const char* name : {"sim-account.json.backup", "sim-account.json.old123"})
        EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QString::fromLatin1(name)))) << name;
}

// An account file that is a link to a file that is not there (a synced
// folder not mounted yet) is told like an unreadable one, and the link is
// never replaced nor saved through: not even once its folder is there (a
// drive not mounted leaves an empty mount point), and the notice stays.
TEST_F(SimPanelFileNotice, ALinkToAMissingAccountIsToldAndKept) {
    const QString linkFolder = dir_.filePath(QStringLiteral("sim-linked"));
    const QString mounted = dir_.filePath(QStringLiteral("not-mounted"));
    const QString target = mounted + QStringLiteral("/account.json");
    ASSERT_TRUE(QDir().mkpath(linkFolder));
    const QString link = QDir(linkFolder).filePath(SimEngine::kFileName);
    ASSERT_TRUE(QFile::link(target, link));
    useAccountIn(linkFolder);

    MainView& pane = livePane({1400, 900});
    SimPanel* panel = panelWithNotice(pane);
    ASSERT_NE(panel, nullptr);
    const QString told = panel->fileNoticeLabel()->text();
    EXPECT_TRUE(told.contains(QStringLiteral("could not be read (it links to ") + target +
                              QStringLiteral(", which is missing)")))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("nothing is saved through it"))) << told.toStdString();
    EXPECT_FALSE(panel->fileNoticeDismiss()->isVisible());
    QTest::qWait(600);  // the panel's fade-in
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-file-dangling-link"));

    // A change is not saved over the link while it leads nowhere.
    QSignalSpy failed(sim_.get(), &SimEngine::saveFailed);
    sim_->resetAccount(64000);
    ASSERT_TRUE(failed.wait(10000));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_TRUE(panel->fileNoticeLabel()->text().contains(QStringLiteral("Account not saved")))
        << panel->fileNoticeLabel()->text().toStdString();

    // The folder is there, empty, as a mount point is: the next tries write
    // nothing through the link, and the panel still says why.
    QSignalSpy saved(sim_.get(), &SimEngine::saved);
    const qsizetype failures = failed.count();
    ASSERT_TRUE(QDir().mkpath(mounted));
    ASSERT_TRUE(waitLong([&] { return failed.count() > failures + 1; }));
    EXPECT_EQ(saved.count(), 0);
    EXPECT_TRUE(panel->fileNotice()->isVisible());
    EXPECT_TRUE(panel->fileNoticeLabel()->text().contains(QStringLiteral("which is missing")))
        << panel->fileNoticeLabel()->text().toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_TRUE(
        QDir(mounted)
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
            .isEmpty());
}

// An account file that is a chain of links to a drive not mounted: the
// panel says where the links lead and what to do, the notice stays (saving
// waits on it), and no save replaces a link, neither while the drive is out
// nor once it is back with the account this run never read.
TEST_F(SimPanelFileNotice, AChainOfLinksToADriveNotMountedIsToldAndEveryLinkKept) {
    const QString root = QFileInfo(dir_.path()).canonicalFilePath();
    const QString linkFolder = root + QStringLiteral("/sim-chain");
    const QString middle = root + QStringLiteral("/chain-mid/link2.json");
    const QString drive = root + QStringLiteral("/chain-usb/velmora");
    const QString end = drive + QStringLiteral("/sim-account.json");
    ASSERT_TRUE(QDir().mkpath(linkFolder));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(middle).absolutePath()));
    const QString link = QDir(linkFolder).filePath(SimEngine::kFileName);
    ASSERT_TRUE(QFile::link(middle, link));
    ASSERT_TRUE(QFile::link(end, middle));
    useAccountIn(linkFolder);

    MainView& pane = livePane({1400, 900});
    SimPanel* panel = panelWithNotice(pane);
    ASSERT_NE(panel, nullptr);
    const QString told = panel->fileNoticeLabel()->text();
    for (const QString& part :
         {QString(QStringLiteral("The paper account file ") + link +
                  QStringLiteral(" could not be read (it links to ") + middle +
                  QStringLiteral(" → ") + end + QStringLiteral(", which is missing)")),
          QStringLiteral("The link stays as it is"),
          QStringLiteral("connect it and start Velmora again to use it")})
        EXPECT_TRUE(told.contains(part)) << told.toStdString() << "\nlacks\n" << part.toStdString();
    EXPECT_FALSE(panel->fileNoticeDismiss()->isVisible());
    QTest::qWait(600);  // the panel's fade-in
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-file-chain-not-mounted"));

    // A change is saved neither through nor over the links.
    QSignalSpy failed(sim_.get(), &SimEngine::saveFailed);
    sim_->resetAccount(64000);
    ASSERT_TRUE(failed.wait(10000));
    ASSERT_TRUE(waitFor([&] {
        return panel->fileNoticeLabel()->text().contains(QStringLiteral("Account not saved"));
    }));
    EXPECT_TRUE(panel->fileNotice()->isVisible());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), middle);
    EXPECT_TRUE(QFileInfo(middle).isSymLink());
    EXPECT_EQ(QFile::symLinkTarget(middle), end);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/chain-usb")));

    // The drive is back with the trader's account: it is not saved over (the
    // next start reads it) and the panel still says so.
    const qsizetype failures = failed.count();
    ASSERT_TRUE(QDir().mkpath(drive));
    {
        QFile f(end);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"balance": 51000.5})");
    }
    ASSERT_TRUE(waitLong([&] { return failed.count() > failures; }));
    EXPECT_TRUE(panel->fileNotice()->isVisible());
    EXPECT_TRUE(QFileInfo(middle).isSymLink());
    QFile f(end);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray(R"({"balance": 51000.5})"));
}

// The program started a second time on an account another Velmora holds:
// its panel says so at once, shows the account as saved, and every click
// that would change it says why in the ticket's status line, where the
// trader looks after a click; nothing changes, in the engine or on disk.
TEST_F(SimPanelFileNotice, AnAccountAnotherVelmoraUsesIsShownAndEveryChangeRefused) {
    const QString heldFolder = dir_.filePath(QStringLiteral("sim-held"));
    SimEngine::Environment env;
    env.folder = heldFolder;
    env.futuresMarketOpen = [](std::int64_t) { return true; };
    SimEngine holder(env);
    const QString es = QStringLiteral("ES");
    {
        const PriceFeeds panes(holder, {es});
        holder.onQuote(es, 5000, 5000.25);
        ASSERT_TRUE(holder.submit(es, SimEngine::Side::buy, SimEngine::OrderType::market, 2));
        ASSERT_TRUE(holder.submit(es, SimEngine::Side::buy, SimEngine::OrderType::limit, 1, 4900));
    }
    holder.flushPendingSave();
    QFile file(QDir(heldFolder).filePath(SimEngine::kFileName));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    sim_ = std::make_unique<SimEngine>(env);
    ASSERT_TRUE(sim_->heldElsewhere());

    MainView& pane = livePane({1400, 900});
    SimPanel* panel = panelWithNotice(pane);
    ASSERT_NE(panel, nullptr);
    const QString told = panel->fileNoticeLabel()->text();
    EXPECT_TRUE(told.startsWith(QStringLiteral("Another Velmora (process ") +
                                QString::number(QCoreApplication::applicationPid()) +
                                QStringLiteral(" on this computer) is using the paper account ") +
                                sim_->filePath() + QLatin1Char('.')))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Quit the other Velmora, then start this one again")))
        << told.toStdString();
    EXPECT_FALSE(panel->fileNoticeDismiss()->isVisible());

    // The account as the holder saved it.
    ASSERT_TRUE(waitLong([&] { return panel->positionsCard()->row(es) != nullptr; }));
    ASSERT_EQ(panel->ordersCard()->rows()->rows().size(), 1u);
    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));

    struct Click {
        const char* what;
        std::function<void()> click;
        // Where the refusal shows: the ticket's status line, or the
        // position row's own line under the button pressed.
        bool onRow = false;
    };
    const Click clicks[] = {
        {"BUY MKT",
         [&] { QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton); }},
        {"FLAT",
         [&] {
             QTest::mouseClick(panel->positionsCard()->button(es, QStringLiteral("FLAT")),
                               Qt::LeftButton);
         },
         true},
        {"+ SL",
         [&] {
             QTest::mouseClick(panel->positionsCard()->button(es, QStringLiteral("+ SL")),
                               Qt::LeftButton);
         },
         true},
        {"the order's cross",
         [&] {
             SimRowCanvas* rows = panel->ordersCard()->rows();
             const std::size_t cross = rows->rows().front().items.size() - 1;
             QTest::mouseClick(rows, Qt::LeftButton, {},
                               rows->itemRect(0, cross).center().toPoint());
         }},
        {"CANCEL ALL",
         [&] { QTest::mouseClick(panel->ordersCard()->cancelAll(), Qt::LeftButton); }},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.what);
        ticket->setStatus(QString());
        c.click();
        QLabel* said = c.onRow ? panel->positionsCard()->refusalLabel(es) : ticket->statusLine();
        EXPECT_EQ(said->text(), SimEngine::kHeldElsewhere);
        QTest::qWait(50);  // a redraw, and the next quotes
        EXPECT_EQ(said->text(), SimEngine::kHeldElsewhere);
        EXPECT_TRUE(said->isVisible());
        EXPECT_EQ(SimEngine::encodeSnapshot(sim_->snapshot()), saved);
    }
    QTest::qWait(600);  // the panel's fade-in
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-file-held-elsewhere"));
    sim_->flushPendingSave();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), saved);
}

// A save whose folder could not be synced is in the file: the panel says it
// was saved and what is left to do, never "not saved", and the retry that
// syncs takes the notice away.
TEST_F(SimPanelFileNotice, ASaveWhoseFolderSyncFailedIsToldAsSavedAndSyncedAgain) {
    useAccountIn(dir_.filePath(QStringLiteral("sim-sync")));
    QSignalSpy failed(sim_.get(), &SimEngine::saveFailed);
    QSignalSpy saved(sim_.get(), &SimEngine::saved);
    AccountDisk::failFolderSyncs(1, EIO);
    sim_->resetAccount(71000);
    ASSERT_TRUE(failed.wait(10000));
    QFile file(sim_->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(SimEngine::decodeSnapshot(file.readAll())->balance, 71000);
    file.close();

    // Held off until the panel is open, so the picture shows it.
    AccountDisk::failFolderSyncs(1000, EIO);
    MainView& pane = livePane({1400, 900});
    SimPanel* panel = panelWithNotice(pane);
    ASSERT_NE(panel, nullptr);
    const QString told = panel->fileNoticeLabel()->text();
    EXPECT_EQ(told, QStringLiteral("Account saved to ") + sim_->filePath() +
                        QStringLiteral(", but its folder could not be synced (") +
                        QString::fromLocal8Bit(std::strerror(EIO)) +
                        QStringLiteral("), so a crash before the next save may bring back the "
                                       "one before. Syncing again by itself."));
    QTest::qWait(600);  // the panel's fade-in
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-file-save-unsynced"));

    AccountDisk::failFolderSyncs(0, 0);
    ASSERT_TRUE(saved.wait(10000));
    ASSERT_TRUE(waitFor([&] { return !panel->fileNotice()->isVisible(); }));
}

// The lock this program held deleted under it: the panel says so, says
// where the run's account went, marks the working orders as watched but not
// saved, and every click that would open new risk is refused with the
// reason.
TEST_F(SimPanelFileNotice, ALostLockIsToldWithWhereTheRunsAccountWent) {
    const QString lostFolder =
        QFileInfo(dir_.path()).canonicalFilePath() + QStringLiteral("/sim-lost");
    SimEngine::Environment env;
    env.folder = lostFolder;
    env.futuresMarketOpen = [](std::int64_t) { return true; };
    sim_ = std::make_unique<SimEngine>(env);
    sim_->store().setLockCheckMs(100);
    const QString es = QStringLiteral("ES");
    {
        const PriceFeeds panes(*sim_, {es});
        sim_->onQuote(es, 5000, 5000.25);
        ASSERT_TRUE(sim_->submit(es, SimEngine::Side::buy, SimEngine::OrderType::market, 2));
        sim_->flushPendingSave();
        ASSERT_TRUE(sim_->submit(es, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
        ASSERT_FALSE(sim_->setProtective(es, SimEngine::kStopLossTag, 4990));
    }
    const QString lock = sim_->filePath() + QStringLiteral(".lock");
    ASSERT_TRUE(QFile::remove(lock));

    MainView& pane = livePane({1400, 900});
    SimPanel* panel = panelWithNotice(pane);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(sim_->lockTrouble());
    const QString keptAs = sim_->lockTrouble()->keptAs;
    ASSERT_FALSE(keptAs.isEmpty());
    QFile kept(keptAs);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(SimEngine::decodeSnapshot(kept.readAll())->positions.value(es).qty, 3);
    const QString told = panel->fileNoticeLabel()->text();
    for (const QString& part :
         {QString(QStringLiteral("The lock this Velmora held on the paper account ") +
                  sim_->filePath() + QStringLiteral(" is gone: ") + lock +
                  QStringLiteral(" was deleted while it ran.")),
          QString(QStringLiteral("was written to ") + keptAs),
          QString(QStringLiteral("put that file in place of ") + sim_->filePath())})
        EXPECT_TRUE(told.contains(part)) << told.toStdString() << "\nlacks\n" << part.toStdString();

    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    EXPECT_EQ(ticket->statusLine()->text(), SimAccountStore::kLockLost);
    EXPECT_EQ(sim_->positions().value(es).qty, 3);
    QLabel* watched = panel->ordersCard()->watchedLabel();
    EXPECT_TRUE(watched->isVisible());
    EXPECT_EQ(watched->text(), QStringLiteral("watched, not saved"));
    EXPECT_TRUE(watched->toolTip().contains(keptAs)) << watched->toolTip().toStdString();
    QTest::qWait(600);  // the panel's fade-in
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-file-lock-lost"));
}

// An account in a folder that takes no lock: said at start with the lock's
// path, why and what to do; the account shows, and nothing is traded.
TEST_F(SimPanelFileNotice, AnAccountThatCannotBeLockedIsToldAtStartAndNothingIsTraded) {
    const QString lockedOut =
        QFileInfo(dir_.path()).canonicalFilePath() + QStringLiteral("/sim-read-only");
    SimEngine::Environment env;
    env.folder = lockedOut;
    env.futuresMarketOpen = [](std::int64_t) { return true; };
    {
        SimEngine first(env);
        first.resetAccount(52000);
    }
    const ReadOnlyFolder readOnly(lockedOut);
    if (!readOnly.made()) GTEST_SKIP() << readOnly.why();
    sim_ = std::make_unique<SimEngine>(env);
    ASSERT_TRUE(sim_->lockTrouble());
    EXPECT_EQ(sim_->balance(), 52000);

    MainView& pane = livePane({1400, 900});
    SimPanel* panel = panelWithNotice(pane);
    ASSERT_NE(panel, nullptr);
    const QString told = panel->fileNoticeLabel()->text();
    for (const QString& part :
         {QString(QStringLiteral("Velmora could not lock the paper account ") + sim_->filePath() +
                  QStringLiteral(": its lock ") + sim_->filePath() +
                  QStringLiteral(".lock could not be made (") +
                  QString::fromLocal8Bit(std::strerror(ReadOnlyFolder::error())) +
                  QStringLiteral(").")),
          QStringLiteral("new orders, moves and resets are refused here"),
          QString(QStringLiteral("Velmora may not create files in ") + lockedOut)})
        EXPECT_TRUE(told.contains(part)) << told.toStdString() << "\nlacks\n" << part.toStdString();
    EXPECT_FALSE(panel->fileNoticeDismiss()->isVisible());

    SimTicket* ticket = panel->ticketView();
    ASSERT_TRUE(waitLong([&] { return ticket->isVisible(); }));
    QTest::mouseClick(ticket->button(QStringLiteral("BUY MKT")), Qt::LeftButton);
    EXPECT_EQ(ticket->statusLine()->text(), SimAccountStore::kCannotLock);
    EXPECT_TRUE(sim_->positions().isEmpty());
    QTest::qWait(600);  // the panel's fade-in
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-file-cannot-lock"));
}

// Fills made while the account's folder takes no file (its lock held, every
// save failing) are marked "not saved" in the panel's fills, and only they;
// the mark goes once a save goes through again.
TEST_F(SimPanelFileNotice, AFillTheFolderCouldNotTakeIsMarkedNotSavedUntilASaveGoesThrough) {
    const QString unsaved = useOpenMarketAccountIn(QStringLiteral("sim-unsaved"));
    const QString es = QStringLiteral("ES");
    const PriceFeeds panes(*sim_, {es});
    sim_->onQuote(es, 5000, 5000.25);
    ASSERT_TRUE(sim_->submit(es, SimEngine::Side::buy, SimEngine::OrderType::market, 1));
    ASSERT_FALSE(sim_->setProtective(es, SimEngine::kStopLossTag, 4990));
    sim_->flushPendingSave();
    ASSERT_TRUE(sim_->saveProblem().isEmpty()) << sim_->saveProblem().toStdString();

    MainView& pane = livePane({1400, 900});
    SimPanel* panel = openPanel(pane);
    ASSERT_NE(panel, nullptr);
    SimRowCanvas* rows = panel->fillsCard()->rows();
    ASSERT_TRUE(waitFor([&] { return rows->rows().size() == 1; }));
    const QString notSaved = QStringLiteral("not saved");
    EXPECT_FALSE(rows->texts(0).contains(notSaved)) << rows->texts(0).join(u' ').toStdString();

    auto readOnly = std::make_unique<ReadOnlyFolder>(unsaved);
    if (!readOnly->made()) GTEST_SKIP() << readOnly->why();
    QSignalSpy failed(sim_.get(), &SimEngine::saveFailed);
    // The market trades through the resting stop-loss.
    sim_->onQuote(es, 4989, 4989);
    sim_->onTrade(es, 4989);
    ASSERT_EQ(sim_->positions().value(es).qty, 0);
    ASSERT_TRUE(failed.wait(10000));
    const bool marked =
        waitFor([&] { return rows->rows().size() == 2 && rows->texts(0).contains(notSaved); });
    QTest::qWait(600);  // the panel's fade-in
    panel->scrollArea()->ensureWidgetVisible(panel->fillsCard());
    QCoreApplication::processEvents();
    const QImage shot = pane.grab().toImage();
    const QStringList stopRow = rows->texts(0);
    const QStringList earlierRow = rows->texts(1);
    const QString told = panel->fileNoticeLabel()->text();
    readOnly.reset();
    saveShot(shot, QStringLiteral("sim-panel-fill-not-saved"));
    ASSERT_TRUE(marked) << stopRow.join(u' ').toStdString();
    EXPECT_TRUE(stopRow.contains(SimEngine::kStopLossTag)) << stopRow.join(u' ').toStdString();
    EXPECT_FALSE(earlierRow.contains(notSaved)) << earlierRow.join(u' ').toStdString();
    EXPECT_TRUE(told.startsWith(QStringLiteral("Account not saved to ") + sim_->filePath()))
        << told.toStdString();

    // The folder takes files again: the retry saves both fills and the mark goes.
    ASSERT_TRUE(waitLong([&] { return sim_->saveProblem().isEmpty(); }));
    EXPECT_TRUE(waitFor([&] { return !rows->texts(0).contains(notSaved); }))
        << rows->texts(0).join(u' ').toStdString();
    QFile file(sim_->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::optional<SimEngine::Snapshot> onDisk = SimEngine::decodeSnapshot(file.readAll());
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->fills.size(), 2);
}

// The account file rewritten by another program while this one runs (a
// sync, an editor): the panel says so and names the file this run's account
// is kept in, which holds every trade of the run.
TEST_F(SimPanelFileNotice, AFileChangedByAnotherProgramIsToldWithWhereTheRunsAccountIsKept) {
    const QString changed = useOpenMarketAccountIn(QStringLiteral("sim-changed"));
    const QString es = QStringLiteral("ES");
    const PriceFeeds panes(*sim_, {es});
    sim_->onQuote(es, 5000, 5000.25);
    ASSERT_TRUE(sim_->submit(es, SimEngine::Side::buy, SimEngine::OrderType::market, 2));
    sim_->flushPendingSave();
    ASSERT_TRUE(sim_->saveProblem().isEmpty()) << sim_->saveProblem().toStdString();
    SimEngine::Snapshot other;
    other.balance = 77777;
    const QByteArray theirs = SimEngine::encodeSnapshot(other);
    {
        QFile file(sim_->filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(theirs), theirs.size());
    }
    ASSERT_TRUE(sim_->submit(es, SimEngine::Side::buy, SimEngine::OrderType::market, 1));

    MainView& pane = livePane({1400, 900});
    SimPanel* panel = panelWithNotice(pane);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitFor(
        [&] { return sim_->changedElsewhere() && !sim_->changedElsewhere()->keptAs.isEmpty(); }));
    const QString keptAs = sim_->changedElsewhere()->keptAs;
    EXPECT_EQ(QFileInfo(keptAs).absolutePath(), changed);
    QFile kept(keptAs);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const std::optional<SimEngine::Snapshot> keptAccount =
        SimEngine::decodeSnapshot(kept.readAll());
    ASSERT_TRUE(keptAccount);
    EXPECT_EQ(keptAccount->positions.value(es).qty, 3);
    EXPECT_EQ(keptAccount->balance, sim_->balance());
    QFile file(sim_->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), theirs);

    ASSERT_TRUE(waitFor([&] { return panel->fileNoticeLabel()->text().contains(keptAs); }));
    const QString told = panel->fileNoticeLabel()->text();
    for (const QString& part :
         {QString(QStringLiteral("The paper account file ") + sim_->filePath() +
                  QStringLiteral(" was changed by another program while this Velmora ran.")),
          QString(QStringLiteral("This run's account, with every trade in it, was written to ") +
                  keptAs),
          QString(QStringLiteral("put that file in place of ") + sim_->filePath())})
        EXPECT_TRUE(told.contains(part)) << told.toStdString() << "\nlacks\n" << part.toStdString();
    QTest::qWait(600);  // the panel's fade-in
    saveShot(pane.grab().toImage(), QStringLiteral("sim-panel-file-changed-elsewhere"));
}

}  // namespace VELMORA_UNITY_ID
}  // namespace
}  // namespace velmora::test
