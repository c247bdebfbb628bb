// A program with one simulator engine on the account file in the folder it
// is given, for the tests of two programs on one account: it reads commands
// on standard input, one a line, and answers each on one line of standard
// output.
//
//   (at start)              started held=<0|1> balance=<b> fills=<n>
//   fill <buy|sell> <qty> <price>
//                           filled <price> | refused <reason>
//   save                    saved | not-saved <problem> | nothing
//   state                   state held=<0|1> balance=<b> fills=<n>
//   quit                    quit <1|0> (the save at quit went through), then ends
//
// A fill is a market order on NQ against a one-price quote; the market is
// always open. Nothing is saved but by "save" and "quit" (no event loop runs
// the engine's save timer), so each test says when each program saves.

#include "sim/SimEngine.h"
#include "support/PriceFeeds.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: sim_account_holder FOLDER\n", stderr);
        return 2;
    }
    using velmora::SimEngine;
    SimEngine::Environment env;
    env.folder = QString::fromLocal8Bit(argv[1]);
    env.futuresMarketOpen = [](std::int64_t) { return true; };
    SimEngine engine(env);
    const velmora::test::PriceFeeds panes(engine, {QStringLiteral("NQ")});
    bool saved = false;
    QObject::connect(&engine, &SimEngine::saved, [&saved] { saved = true; });
    answer(QStringLiteral("started ") + state(engine));

    std::string raw;
    while (std::getline(std::cin, raw)) {
        const QStringList words =
            QString::fromStdString(raw).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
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
        } else if (command == QLatin1String("save")) {
            saved = false;
            engine.flushPendingSave();
            if (saved)
                answer(QStringLiteral("saved"));
            else if (!engine.saveProblem().isEmpty())
                answer(QStringLiteral("not-saved ") + engine.saveProblem());
            else
                answer(QStringLiteral("nothing"));
        } else if (command == QLatin1String("state")) {
            answer(QStringLiteral("state ") + state(engine));
        } else if (command == QLatin1String("quit")) {
            answer(QStringLiteral("quit ") +
                   (engine.saveBeforeQuit(500) ? QLatin1Char('1') : QLatin1Char('0')));
            return 0;
        } else {
            answer(QStringLiteral("unknown ") + command);
        }
    }
    return 0;
}
