// A program with one simulator engine on the account file in the folder it
// is given, for the tests of two programs on one account: it reads commands
// on standard input, one a line, and answers each on one line of standard
// output.
//
//   (at start)              started held=<0|1> balance=<b> fills=<n>
//   fill <buy|sell> <qty> <price>
//                           filled <price> | refused <reason>
//   stop <price>            set | refused <reason>   (the position's stop-loss)
//   trade <price>           traded qty=<position> fills=<n>   (a one-price quote
//                           and a trade there)
//   flat                    flat | refused <reason>
//   save                    saved | unsynced <problem> | not-saved <problem> | nothing
//                           | kept <path> (the file was changed by another program:
//                           this run's account is written there instead)
//   state                   state held=<0|1> balance=<b> fills=<n>
//   lock                    lock ours | lock none | lock elsewhere <who>
//                           | lock cannot <reason> | <fix>
//                           | lock lost <what> | kept=<path>
//   fail-syncs <n>          failing (the next n folder syncs fail with EIO)
//   quit                    quit <1|0> (the save at quit went through), then ends
//
// Options before the folder: --lock-check-ms <ms> (how often the held lock
// is looked at; the engine's own interval otherwise).
//
// A fill is a market order on NQ against a one-price quote; the market is
// always open. Commands are read as the event loop runs (so the store's
// look at its lock comes round), but nothing is saved but by "save" and
// "quit": the save delay and its retries are a day long, so each test says
// when each program saves.

#include "sim/SimEngine.h"
#include "support/PriceFeeds.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace {

void answer(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString state(const velmora::SimEngine& e) {
    return QStringLiteral("held=") + (e.heldElsewhere() ? QLatin1Char('1') : QLatin1Char('0')) +
           QStringLiteral(" balance=") + QString::number(e.balance(), 'f', 2) +
           QStringLiteral(" fills=") + QString::number(e.fills().size());
}

QString lock(const velmora::SimEngine& e) {
    using Kind = velmora::SimEngine::LockTrouble::Kind;
    if (const auto& holder = e.heldElsewhere())
        return QStringLiteral("lock elsewhere ") + velmora::SimEngine::whereHeld(*holder);
    if (const auto& trouble = e.lockTrouble()) {
        if (trouble->kind == Kind::cannotLock)
            return QStringLiteral("lock cannot ") + trouble->reason + QStringLiteral(" | ") +
                   trouble->fix;
        return QStringLiteral("lock lost ") + trouble->reason + QStringLiteral(" | kept=") +
               trouble->keptAs;
    }
    const QString path = e.filePath() + QStringLiteral(".lock");
    return ::access(QFile::encodeName(path).constData(), F_OK) == 0 ? QStringLiteral("lock ours")
                                                                    : QStringLiteral("lock none");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int lockCheckMs = 0;
    if (args.size() == 3 && args.front() == QLatin1String("--lock-check-ms")) {
        lockCheckMs = args.at(1).toInt();
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fputs("usage: sim_account_holder [--lock-check-ms MS] FOLDER\n", stderr);
        return 2;
    }
    using velmora::SimEngine;
    SimEngine::Environment env;
    env.folder = args.front();
    env.futuresMarketOpen = [](std::int64_t) { return true; };
    SimEngine engine(env);
    constexpr int kDayMs = 24 * 3600 * 1000;
    engine.setSaveDelayMs(kDayMs);
    engine.setSaveRetryMs(kDayMs, kDayMs);
    if (lockCheckMs > 0) engine.store().setLockCheckMs(lockCheckMs);
    const velmora::test::PriceFeeds panes(engine, {QStringLiteral("NQ")});
    bool saved = false;
    QObject::connect(&engine, &SimEngine::saved, [&saved] { saved = true; });
    answer(QStringLiteral("started ") + state(engine));

    QByteArray pending;
    bool quitting = false;
    const auto run = [&](const QString& line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty()) return;
        const QString command = words.front();
        if (command == QLatin1String("fill") && words.size() == 4) {
            const double price = words[3].toDouble();
            engine.onQuote(QStringLiteral("NQ"), price, price);
            SimEngine::Refusal refusal;
            const auto order = engine.submit(
                QStringLiteral("NQ"),
                words[1] == QLatin1String("buy") ? SimEngine::Side::buy : SimEngine::Side::sell,
                SimEngine::OrderType::market, words[2].toInt(), std::nullopt, std::nullopt,
                std::nullopt, &refusal);
            answer(order ? QStringLiteral("filled ") + QString::number(*order->fillPrice)
                         : QStringLiteral("refused ") + refusal.reason);
        } else if (command == QLatin1String("stop") && words.size() == 2) {
            const auto refusal = engine.setProtective(QStringLiteral("NQ"),
                                                      SimEngine::kStopLossTag, words[1].toDouble());
            answer(refusal ? QStringLiteral("refused ") + refusal->reason : QStringLiteral("set"));
        } else if (command == QLatin1String("trade") && words.size() == 2) {
            const double price = words[1].toDouble();
            engine.onQuote(QStringLiteral("NQ"), price, price);
            engine.onTrade(QStringLiteral("NQ"), price);
            answer(QStringLiteral("traded qty=") +
                   QString::number(engine.positions().value(QStringLiteral("NQ")).qty) +
                   QStringLiteral(" fills=") + QString::number(engine.fills().size()));
        } else if (command == QLatin1String("flat")) {
            const auto refusal = engine.flatten(QStringLiteral("NQ"));
            answer(refusal ? QStringLiteral("refused ") + refusal->reason : QStringLiteral("flat"));
        } else if (command == QLatin1String("save")) {
            saved = false;
            engine.flushPendingSave();
            if (saved)
                answer(QStringLiteral("saved"));
            else if (engine.changedElsewhere() && engine.saveProblem().isEmpty())
                answer(QStringLiteral("kept ") + engine.changedElsewhere()->keptAs);
            else if (engine.store().savedUnsynced())
                answer(QStringLiteral("unsynced ") + engine.saveProblem());
            else if (!engine.saveProblem().isEmpty())
                answer(QStringLiteral("not-saved ") + engine.saveProblem());
            else
                answer(QStringLiteral("nothing"));
        } else if (command == QLatin1String("state")) {
            answer(QStringLiteral("state ") + state(engine));
        } else if (command == QLatin1String("lock")) {
            answer(lock(engine));
        } else if (command == QLatin1String("fail-syncs") && words.size() == 2) {
            velmora::AccountDisk::failFolderSyncs(words[1].toInt(), EIO);
            answer(QStringLiteral("failing"));
        } else if (command == QLatin1String("quit")) {
            answer(QStringLiteral("quit ") +
                   (engine.saveBeforeQuit(500) ? QLatin1Char('1') : QLatin1Char('0')));
            quitting = true;
            app.exit(0);
        } else {
            answer(QStringLiteral("unknown ") + command);
        }
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            quitting = true;
            app.exit(0);
        }
        if (quitting) {
            input.setEnabled(false);
            return;
        }
        pending.append(buf, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            run(QString::fromUtf8(line));
            if (quitting) {
                input.setEnabled(false);
                return;
            }
        }
    });
    return app.exec();
}
