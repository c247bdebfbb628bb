#pragma once

// The simulator's open P&L as last read, one reading for every view of an
// engine: the chart's position pills, the panel's position rows and its
// account bar take their figures from here, never from the engine at a
// moment of their own. A reading is taken on every change the engine
// publishes, whenever whether a book is live may have changed, and on each
// whole second of the shared beat (the engine does not publish new last
// prices); the views repaint on `changed`, all in the same pass, so one
// screen never shows two P&Ls for one position.
//
// A reading says for each open position whether a live market stands behind
// its price (the engine's authority, SimEngine::pricesLive). A root that is
// not live has no figure anywhere: its row and its pill say so, and the
// account's equity and day P&L, which would include it, say so too rather
// than show a sum with a price of no market in it.
//
// While the futures market is closed nothing is wrong with a price that no
// longer moves: each open root keeps the last figure read while its market
// was live (or, with none read this run, the figure at its stored last
// trade), marked as the close's (atClose()). An outage while the market is
// open is still no live price. Main thread only.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora {

class SimEngine;

class SimReadings : public QObject {
    Q_OBJECT

public:
    // The readings of `engine`, made on first use and gone with it.
    static SimReadings& of(SimEngine& engine);

    // The unrealised P&L of `sym` at the last reading; 0 without a position.
    // Of a root that is not live it is no figure to show (live()).
    double unrealized(const QString& sym) const { return open_.value(sym, 0.0); }
    // Whether the figure of `sym` stands on a live price; a root without an
    // open position has nothing to stand on and counts as live.
    bool live(const QString& sym) const { return !notLive_.contains(sym); }
    // The open roots whose price is not live, in order; empty when every
    // figure of the account may be shown.
    QStringList notLive() const;
    // Whether the figure of `sym` is the one the market closed on: the
    // futures market is closed and its last live figure stands in.
    bool atClose(const QString& sym) const { return atClose_.contains(sym); }
    // Whether any open root shows its figure at the close.
    bool anyAtClose() const { return !atClose_.isEmpty(); }
    int readings() const { return readings_; }

Q_SIGNALS:
    // A new reading was taken.
    void changed();

private:
    explicit SimReadings(SimEngine& engine);
    void read();

    QPointer<SimEngine> engine_;
    QHash<QString, double> open_;
    QSet<QString> notLive_;
    QSet<QString> atClose_;
    // The last figure read on a live market, by root, with the position it
    // was the figure of.
    struct Kept {
        double value = 0;
        int qty = 0;
        double avg = 0;
    };
    QHash<QString, Kept> lastLive_;
    int readings_ = 0;
};

}  // namespace velmora
