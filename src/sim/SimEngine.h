#pragma once

// The paper-trading account: orders filled against the live trades and quotes
// of futures roots, positions, protective orders, round trips and statistics;
// its store (SimAccountStore) keeps the account in its file. One engine
// serves the whole process (shared()); tests and benchmarks build their own
// with an injected clock, market-hours rule and folder. Main thread only:
// nothing here is locked.

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include "sim/MarketJudges.h"
#include "sim/SimAccountStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace velmora {

class SimEngine : public QObject {
    Q_OBJECT

public:
    // An instant as seconds (with fraction) since 2001-01-01 00:00:00 UTC: the
    // account file's reference, kept as is so a load and save change nothing.
    using Date = double;
    static constexpr double kEpochTo2001 = 978307200.0;

    enum class Side { buy, sell };
    enum class OrderType { market, limit, stop, stopLimit };
    enum class OrderState { working, filled, cancelled };

    struct BracketSpec {
        std::optional<int> slTicks;
        std::optional<int> tpTicks;
        bool operator==(const BracketSpec&) const = default;
    };

    struct Spec {
        double tick = 0;
        double tickValue = 0;
    };

    struct Order {
        QUuid id;
        QString sym;
        Side side = Side::buy;
        OrderType type = OrderType::market;
        int qty = 0;
        std::optional<double> limitPrice;
        std::optional<double> stopPrice;
        OrderState state = OrderState::working;
        Date createdAt = 0;
        std::optional<Date> filledAt;
        std::optional<double> fillPrice;
        std::optional<QUuid> ocoId;
        std::optional<BracketSpec> bracket;
        QString tag;
        bool operator==(const Order&) const = default;
    };

    struct Fill {
        QUuid id;
        QString sym;
        Side side = Side::buy;
        int qty = 0;
        double price = 0;
        double commission = 0;
        Date ts = 0;
        QString tag;
        bool operator==(const Fill&) const = default;
    };

    struct Trade {
        QUuid id;
        QString sym;
        Side side = Side::buy;
        int qty = 0;
        double entry = 0;
        double exit = 0;
        double pnl = 0;
        double fees = 0;
        Date openedAt = 0;
        Date closedAt = 0;
        QString exitTag;
        bool operator==(const Trade&) const = default;
    };

    struct OpenTrade {
        Side side = Side::buy;
        int maxQty = 0;
        double entryAvg = 0;
        Date openedAt = 0;
        double realizedStart = 0;
        double fees = 0;
        int exitQty = 0;
        double exitNotional = 0;
        bool operator==(const OpenTrade&) const = default;
    };

    struct Position {
        int qty = 0;
        double avg = 0;
        double realized = 0;
        bool operator==(const Position&) const = default;
    };

    struct Stats {
        int count = 0;
        int wins = 0;
        double winRate = 0;
        double net = 0;
        double fees = 0;
        double profitFactor = 0;
        double avgWin = 0;
        double avgLoss = 0;
        double payoff = 0;
        double expectancy = 0;
        double maxDrawdown = 0;
        double best = 0;
        double worst = 0;
        double avgDurationSec = 0;
        int slExits = 0;
        int tpExits = 0;
        int manualExits = 0;
        QList<double> curve;
    };

    // The fields of the account file (everything saved).
    struct Snapshot {
        double balance = 50000;
        double startBalance = 50000;
        QMap<QString, Position> positions;
        QList<Order> orders;
        QList<Fill> fills;
        double commission = 2.5;
        QList<Trade> trades;
        QMap<QString, OpenTrade> openTrades;
    };

    struct Book {
        double bid = 0;
        double ask = 0;
    };

    struct ProjectedBracket {
        std::optional<double> sl;
        std::optional<double> tp;
    };

    // What the engine needs from the outside world; empty members take the
    // real thing.
    struct Environment {
        std::function<double()> wallClock;                    // epoch seconds, with fraction
        std::function<bool(std::int64_t)> futuresMarketOpen;  // whole epoch seconds
        QString folder;                                       // holds the account file
        // Calls fire once, ms from now (the save delay); empty takes a
        // single-shot timer that goes with the engine.
        std::function<void(int ms, std::function<void()> fire)> startTimer;
        // A monotonic clock in ms: when a price handed to onTrade / onQuote
        // arrived. Empty takes the steady clock the relay stamps arrivals with.
        std::function<double()> arrivalMs;
    };

    // Far above any real order; the bound keeps a position's arithmetic
    // inside its integer.
    static constexpr int kMaxOrderQty = 1'000'000;
    static constexpr int kMaxFills = 300;
    static constexpr int kMaxTrades = 500;
    static inline const QString kStopLossTag = QStringLiteral("SL");
    static inline const QString kTakeProfitTag = QStringLiteral("TP");
    static inline const QString& kFileName = SimAccountStore::kFileName;
    static inline const QString& kTemporaryMarker = SimAccountStore::kTemporaryMarker;

    // Reads the account file of env.folder (or the application data folder).
    explicit SimEngine(Environment env = {}, QObject* parent = nullptr);
    ~SimEngine() override;

    // The process-wide engine, created on first use; writes a pending save
    // when the application quits and goes with the application object.
    static SimEngine& shared();

    // Enumeration texts; parsing accepts only the exact texts.
    static QString toText(Side side);
    static QString toText(OrderType type);
    static QString toText(OrderState state);
    static std::optional<Side> sideFromText(QStringView text);
    static std::optional<OrderType> orderTypeFromText(QStringView text);
    static std::optional<OrderState> orderStateFromText(QStringView text);

    // Contract table shared by all engines; starts with the built-in roots.
    static const QHash<QString, Spec>& specs();
    static std::optional<Spec> spec(const QString& sym);
    // Inserts or overwrites entries; an entry whose tick or tick value is not a
    // finite number above 0 is skipped, since every price and money figure
    // divides by the tick.
    static void updateSpecs(const QHash<QString, Spec>& entries);

    // Published state.
    double balance() const { return balance_; }
    double startBalance() const { return startBalance_; }
    const QMap<QString, Position>& positions() const { return positions_; }
    const QList<Order>& orders() const { return orders_; }
    const QList<Fill>& fills() const { return fills_; }
    const QList<Trade>& trades() const { return trades_; }
    const QMap<QString, OpenTrade>& openTrades() const { return openTrades_; }

    double commission() const { return commission_; }
    void setCommission(double dollarsPerContract);
    int ticketQty() const { return ticketQty_; }
    void setTicketQty(int qty) { ticketQty_ = qty; }
    const std::optional<BracketSpec>& ticketBracket() const { return ticketBracket_; }
    void setTicketBracket(std::optional<BracketSpec> bracket) { ticketBracket_ = bracket; }

    // ---- The market: one judge per contract
    //
    // Every pane of a contract and the engine read one MarketJudge, fed each
    // live quote and trade of the contract once, on arrival, by one pane:
    // the first that joined it; when it goes, the next takes over. The
    // others only read what it decided (judged()). A root's book is the
    // judge of the contract its feeds show.
    using JudgeId = MarketJudges::Id;
    // One decision as the panes draw it, or a print that waits for one.
    struct Judged {
        JudgeDecision decision;
        // A trade's own stamp (feed clock, ms), for the bar it belongs to.
        double stampMs = 0;
        // A quote's prices (its decision carries the middle).
        double bid = 0;
        double ask = 0;
        // Not decided: the print waits (decision.price, decision.atMs).
        bool waits = false;
    };
    // `pane` opens `contract` (leaving any other it had open): its judge's
    // id, made on first sight.
    JudgeId joinJudge(const QObject* pane, const QString& contract, MarketJudge::Kind kind,
                      double tick);
    void leaveJudge(const QObject* pane);
    bool feedsJudge(const QObject* pane, JudgeId id) const;
    const MarketJudge& judge(JudgeId id) const { return judges_[id]; }
    const MarketJudges& judges() const { return judges_; }
    // A live or snapshot message of the judge's contract as it arrived
    // (`arrivalMs` on the relay's steady clock). Only the pane that feeds
    // the judge is heard.
    void judgeTrade(const QObject* pane, JudgeId id, const JudgeTrade& trade, double arrivalMs);
    void judgeQuote(const QObject* pane, JudgeId id, const JudgeQuote& quote, double arrivalMs);
    // Time passes without a message (about every 250 ms).
    void judgeAdvance(const QObject* pane, JudgeId id, double arrivalMs);

    // Prices handed in directly (benchmarks, tests): the root's judge hears
    // them as unstamped live messages arriving now (Environment::arrivalMs).
    // While no live feed of the root stands behind them they are only kept
    // as the root's stored prices.
    void onTrade(const QString& sym, double price);
    enum class QuoteKind { live, snapshot };
    void onQuote(const QString& sym, double bid, double ask, QuoteKind kind = QuoteKind::live);
    void seedLast(const QString& sym, double price);
    std::optional<double> lastPrice(const QString& sym) const;
    std::optional<Book> book(const QString& sym) const;
    // The judge's standing live quote, the book resting orders fill at;
    // none while the trades alone are the market.
    std::optional<Book> standingQuote(const QString& sym) const;
    // What the market offers a market order of `side` now: the judge's
    // offer (the trader's bad side of every price the market may be at).
    // None while the root's book may not be traded.
    std::optional<double> offered(const QString& sym, Side side) const;
    // The price an open position of `qty` is valued at: the judge's mark.
    // None while no live market stands behind the root's prices.
    std::optional<double> markPrice(const QString& sym, int qty) const;
    static double roundTick(const QString& sym, double price);
    // ---- Whether a root's book may be traded now
    //
    // One place answers it, and every command that fills or places an order
    // asks it. A price is only as good as the feed behind it: a root trades
    // while at least one chart pane feeds it, every pane that feeds it says
    // its feed is live and shows one contract, and the judge of that
    // contract has heard a live message since the panes' last
    // (re)connection. While prints are undecided or the quote is stale it
    // still trades, at the judge's offer. A root that no pane feeds has no
    // market behind its stored prices, however recent they look.

    // What one source of prices (a chart pane) says about what it feeds.
    struct Feed {
        QString root;      // the futures root whose trades and quotes it passes on; empty: none
        QString contract;  // the contract those prices are of ("NQH7")
        bool live = false;  // its connection is up and its chart loaded
        // Another value than before: the feed (re)connected since, so what
        // came before is no price of the market as it is now.
        std::uint64_t connection = 0;
        bool operator==(const Feed&) const = default;
    };
    // `source` feeds this now; an empty root ends its say, as does its
    // destruction. Another contract than the stored book's starts a new
    // book (no price of the old contract is kept); a reconnection, an
    // outage or the last feed of a root going makes the stored prices stale
    // until a new quote (and, for what a trade triggers, a new trade).
    void setFeed(const QObject* source, const Feed& feed);

    enum class BookStatus {
        live,          // trades now
        waits,         // a pane feeds it, but its prices are not live now
        unfed,         // no pane feeds it
        marketClosed,  // the futures market is closed
        unknown,       // no contract terms (tick, point value) known
    };
    struct BookState {
        BookStatus status = BookStatus::unknown;
        // Why it does not trade; empty when it does.
        QString reason;
    };
    // The authority: whether the root's book may be traded now, and why not.
    BookState bookState(const QString& sym) const;
    bool bookLive(const QString& sym) const { return bookState(sym).status == BookStatus::live; }
    // Whether a live market stands behind the root's prices, market hours
    // aside: what the figures of its position may be read from.
    bool pricesLive(const QString& sym) const;
    // Whether the futures market is open now, by the engine's clock and
    // market-hours rule.
    bool marketOpen() const;

    // Why an order, or a change of one, did not go in.
    struct Refusal {
        QString reason;
        bool marketClosed = false;
        bool operator==(const Refusal&) const = default;
    };

    // Orders. submit returns the accepted order (filled or working); when
    // it refuses, `refused` (when given) says why. The commands return why
    // they changed nothing, none when they went through or found nothing
    // to do (an id that matches no order, a flat position). Cancelling
    // trades at no price: only an account another program holds refuses it.
    std::optional<Order> submit(const QString& sym, Side side, OrderType type, int qty,
                                std::optional<double> limitPrice = std::nullopt,
                                std::optional<double> stopPrice = std::nullopt,
                                std::optional<BracketSpec> bracket = std::nullopt,
                                Refusal* refused = nullptr);
    std::optional<Refusal> cancel(const QUuid& id);
    std::optional<Refusal> cancelAll(const QString& sym);
    std::optional<Refusal> modify(const QUuid& id, double price);
    std::optional<Refusal> modifyProjectedLeg(const QUuid& id, const QString& leg, double price);
    std::optional<Refusal> setProtective(const QString& sym, const QString& kind, double price);
    std::optional<Refusal> flatten(const QString& sym);
    static ProjectedBracket projectedBracket(const Order& order);
    // The protective leg ("SL" or "TP") that an entry with this bracket
    // would get at or below 0, where it could never fire; empty when both
    // legs are usable. The entry is priced as submit would fill it now (the
    // book for a market or marketable limit order, else its own price).
    QString unusableLeg(const QString& sym, Side side, OrderType type,
                        std::optional<double> limitPrice, std::optional<double> stopPrice,
                        const std::optional<BracketSpec>& bracket) const;
    static bool isPendingEntry(const Order& order);
    // Why a bracket asks for a leg it would not place (a count below 1):
    // the order would go in without the protection the trader set. Empty
    // when every leg it names is placed.
    static QString bracketProblem(const std::optional<BracketSpec>& bracket);
    // The one rule for a protective distance, whichever door sets it (the
    // ticket's bracket, the positions card's "+ SL" / "+ TP"): why a
    // stop-loss or take-profit `ticks` from its entry cannot be placed;
    // empty when it can. At 0 a stop-loss fires on the next trade and a
    // take-profit closes at once; below 0 each stands on the wrong side.
    static QString distanceProblem(const QString& kind, int ticks);
    // The one rule for where a protective order of the root's position may
    // stand, whichever door sets or moves it (the positions card, the
    // chart's menu, a dragged line): why a stop-loss or take-profit at
    // `price` cannot be placed; empty when it can, or when there is no
    // position to protect. A stop-loss at or through the market would close
    // the position on the click, and so would a take-profit at or through
    // it: both are refused, naming the market. The market is the root's
    // book: the bid for a long, the ask for a short (or the last trade,
    // where it already reached a stop). Without a live book the order
    // cannot be judged and is refused with the book's reason; while the
    // futures market is closed the book it closed on is the judge.
    QString protectiveProblem(const QString& sym, const QString& kind, double price) const;
    // Why the root's position lacks a leg its entry's bracket asked for
    // (the leg would have stood on the wrong side of the market at the
    // fill); empty when nothing is missing. Lasts until the position is
    // flat or reversed, or the trader sets that protection.
    QString legNote(const QString& sym) const { return legNotes_.value(sym); }
    std::optional<Refusal> resetAccount(double balance);

    // Figures.
    double unrealized(const QString& sym) const;
    double totalUnrealized() const;
    // Today's closed trades net, plus the open P&L. While the futures market
    // is closed, "today" is the calendar day it closed on.
    double dayPnL() const;
    // The last second the futures market was open, epoch seconds; none
    // while it is open.
    std::optional<double> lastMarketClose() const;
    static Stats stats(const QList<Trade>& trades);

    // Account file: its store's, as the engine's callers have always asked.
    SimAccountStore& store() { return *store_; }
    const SimAccountStore& store() const { return *store_; }
    static QString defaultFolder() { return SimAccountStore::defaultFolder(); }
    QString filePath() const { return store_->filePath(); }
    void persist() { store_->persist(); }
    // Writes a scheduled (or earlier failed) save now; the application calls
    // it on quit so the last second of changes is not lost.
    void flushPendingSave() { store_->flushPendingSave(); }
    // The save at quit: writes what is not on disk yet and, while the disk
    // refuses, tries again until about budgetMs have passed. True when
    // nothing is left unsaved.
    static constexpr int kQuitSaveBudgetMs = 2000;
    bool saveBeforeQuit(int budgetMs = kQuitSaveBudgetMs) {
        return store_->saveBeforeQuit(budgetMs);
    }
    bool savePending() const { return store_->savePending(); }
    // The debounce of persist(); tests shorten it.
    int saveDelayMs() const { return store_->saveDelayMs(); }
    void setSaveDelayMs(int ms) { store_->setSaveDelayMs(ms); }
    void setSaveRetryMs(int firstMs, int maxMs) { store_->setSaveRetryMs(firstMs, maxMs); }
    int nextRetryMs() const { return store_->nextRetryMs(); }

    // What the user must be told about the account file (SimAccountStore).
    using SetAside = SimAccountStore::SetAside;
    using Holder = SimAccountStore::Holder;
    using LockTrouble = SimAccountStore::LockTrouble;
    const QString& saveProblem() const { return store_->saveProblem(); }
    const std::optional<SetAside>& setAside() const { return store_->setAside(); }
    bool canDismissSetAside() const { return store_->canDismissSetAside(); }
    void dismissSetAside() { store_->dismissSetAside(); }
    // One program at a time on an account file. Another that holds it (the
    // program started twice, another engine of this process on the folder)
    // is told at start: this engine then shows the account as it read it and
    // changes nothing in it, by no command and no fill. A lock that cannot
    // be made, or one lost while the run held it, leaves the account this
    // run's to watch but not to save: its working orders go on matching and
    // what closes or protects a position is taken; nothing that opens new
    // risk is.
    const std::optional<Holder>& heldElsewhere() const { return store_->heldElsewhere(); }
    const std::optional<LockTrouble>& lockTrouble() const { return store_->lockTrouble(); }
    static QString whereHeld(const Holder& holder) { return SimAccountStore::whereHeld(holder); }
    static inline const QString& kHeldElsewhere = SimAccountStore::kHeldElsewhere;
    // The source (a chart pane) that logs a refusal of the root: the first
    // that feeds it, else any; none without sources.
    const QObject* refusalWitness(const QString& sym) const;
    // Why no change may be made to the account now; none when it may.
    std::optional<Refusal> accountRefusal() const;
    // Why a change may not be made now: one that opens risk (an entry, a
    // move, a reset, a protection taken away) as accountRefusal() says; one
    // that closes or protects a position only on an account another program
    // holds.
    std::optional<Refusal> accountRefusal(bool opensRisk) const;
    // The account's working orders are watched here but their fills are not
    // saved where the account is: the lock is lost (they go to the kept
    // file) or could not be made (they are kept nowhere).
    bool watchedNotSaved() const { return !heldElsewhere() && lockTrouble().has_value(); }
    // Fills in no file while the account cannot be written (no lock at
    // start, a save or keep failing): those made since the last write.
    // None once a write goes through.
    QSet<QUuid> unsavedFills() const;
    // The account file was changed by another program: this run's account
    // is kept beside it (SimAccountStore).
    using ChangedElsewhere = SimAccountStore::ChangedElsewhere;
    const std::optional<ChangedElsewhere>& changedElsewhere() const {
        return store_->changedElsewhere();
    }

    Snapshot snapshot() const;
    static QByteArray encodeSnapshot(const Snapshot& snapshot, bool* ok = nullptr);
    static std::optional<Snapshot> decodeSnapshot(const QByteArray& json, QString* error = nullptr);

    Date now() const;

Q_SIGNALS:
    void balanceChanged();
    void startBalanceChanged();
    void positionsChanged();
    void ordersChanged();
    void fillsChanged();
    void tradesChanged();
    // The account file was written / could not be written.
    void saved();
    void saveFailed();
    // saveProblem() or setAside() changed.
    void fileStatusChanged();
    // What bookState() or pricesLive() says of some root may have changed.
    void booksChanged();
    // An order or command of the root was refused: what ("BUY MKT 1",
    // "FLAT") and why. Each is logged once, by refusalWitness().
    void refused(const QString& sym, const QString& what, const QString& reason);
    // What the judge `id` decided of the messages just fed to it (and of the
    // prints that waited), in order; every pane of the contract draws it.
    void judged(velmora::MarketJudges::Id id, const std::vector<velmora::SimEngine::Judged>& list);

private:
    enum Change : unsigned {
        BalanceChange = 1,
        StartBalanceChange = 2,
        PositionsChange = 4,
        OrdersChange = 8,
        FillsChange = 16,
        TradesChange = 32,
    };

    void match(const QString& sym);
    // The price at which an order placed or moved just now meets the market:
    // a limit at or through the book trades at the book, a stop the last
    // trade has reached trades as a triggered stop. None when it waits.
    // `staleToo` judges by a stale last trade as well: whether the order
    // would meet the market as far as anything stored tells.
    std::optional<double> executionOnEntry(const Order& order, bool staleToo = false) const;
    // Where an order of `side` meets the market now (offered(), else the
    // stored book), no worse for it than `limit`.
    double atBook(const QString& sym, Side side, std::optional<double> limit) const;
    // "BUY MKT 1", "SELL LMT 2 @ 21500.25": an order as the log names it.
    static QString orderText(Side side, OrderType type, int qty, std::optional<double> price);
    // Fills the order at index idx at once when executionOnEntry says so.
    void fillOnEntry(qsizetype idx);
    bool fill(Order& order, double price);
    // Whether a trade or quote price could be booked: one order of the
    // largest size at it has a finite value.
    bool usableMarketPrice(const QString& sym, double price) const;
    void reconcileBrackets(const QString& sym, int newQty);
    void relinkOco(const QString& sym);
    void placeBracketLegs(const Order& order, double price, const Spec& spec, int newQty);
    // Why a bracket leg of a root's position was not placed at its fill.
    QHash<QString, QString> legNotes_;
    // The last close found, and the second it was looked for at: a close
    // stands while the market stays shut, and the account bar asks each
    // second.
    struct CloseMemo {
        std::int64_t at = 0;
        double close = 0;
        bool valid = false;
    };
    mutable CloseMemo closeMemo_;
    // How many of the newest fills no write of the account holds yet.
    int unwrittenFills_ = 0;
    void closeTrip(const QString& sym, OpenTrade trip, const Order& order, double price,
                   double realized, int newQty);
    qsizetype indexOf(const QUuid& id) const;
    // Removes orders of the root with the given tag, or both protective tags
    // when tag is empty; true when any went.
    bool removeTagged(const QString& sym, const QString& tag);
    Order newOrder(const QString& sym, Side side, OrderType type, int qty) const;

    void adopt(Snapshot&& snapshot);

    void touch(unsigned changes) { changed_ |= changes; }
    void publish();

    Environment env_;
    double balance_ = 50000;
    double startBalance_ = 50000;
    QMap<QString, Position> positions_;
    QList<Order> orders_;
    QList<Fill> fills_;
    QList<Trade> trades_;
    QMap<QString, OpenTrade> openTrades_;
    double commission_ = 2.5;
    int ticketQty_ = 1;
    std::optional<BracketSpec> ticketBracket_ = BracketSpec{40, 80};
    // Prices kept while no live judge stands behind them (seeds, prices
    // handed in while the feed is out); the judge's, when one is live.
    QHash<QString, std::pair<double, double>> quotes_;
    QHash<QString, double> lasts_;
    // -- the authority (SimEngineBooks.cpp)
    // What the engine keeps of each judge, by its id.
    struct Room {
        QString root;  // the futures root whose book it is; empty: none
        std::vector<const QObject*> panes;  // joined, oldest first: the first feeds
        // A taken trade since the judge last lost the market: what triggers.
        bool tradeSince = false;
        // The judge time of the newest of those trades.
        double lastTakenMs = 0;
        // Only a snapshot came since the judge last lost the market.
        bool snapshotOnly = false;
        // The last live quote that stood: the book the figures and the
        // chart's menu read while the judge has lost the market.
        std::optional<std::pair<double, double>> quote;
        // The stamps of the prints that wait, to draw them in their minute.
        struct Stamp {
            double atMs = 0;
            double price = 0;
            double stampMs = 0;
        };
        std::vector<Stamp> stamps;
    };
    std::vector<Room> rooms_;
    MarketJudges judges_;
    // The judge of the contract a root's feeds show.
    QHash<QString, JudgeId> rootJudge_;
    std::vector<JudgeDecision> decisions_;
    std::vector<Judged> judgedList_;
    Room& room(JudgeId id);
    const MarketJudge* judgeOf(const QString& sym) const;
    MarketJudge* judgeOf(const QString& sym);
    // The root's judge: the one of `contract`, its tick the root's.
    JudgeId bindRoot(const QString& sym, const QString& contract);
    // Hands the judge's decisions to the panes, keeps what the engine
    // needs of them and runs the root's matching pass.
    void afterJudge(JudgeId id, bool wasLive, double price, double stampMs, double bid,
                    double ask, bool isTrade, double arrivalMs, std::size_t pendingBefore);
    double arrivalNowMs() const;
    // The live last trade of the root: none while the judge has taken none
    // since it last lost the market.
    std::optional<double> liveLast(const QString& sym) const;
    // The feed part of bookState: market hours and the contract table aside.
    BookState feedState(const QString& sym) const;
    // Every source feeds the root now, each says it is live, and all show
    // one contract; empty when none feeds it.
    bool feedsLive(const QString& sym) const;
    void relistLive(const QString& sym);
    QList<Feed> feedsOf(const QString& sym) const;
    void staleBook(const QString& sym);
    void newBook(const QString& sym, const QString& contract);
    // Whether the root's resting orders meet the market now: a live judge,
    // in market hours.
    bool matchable(const QString& sym) const;
    // Tells the views of a refused order or command.
    void tellRefused(const QString& sym, const QString& what, const QString& reason);
    // Tells of `refusal`, when there is one, and hands it on.
    std::optional<Refusal> told(const QString& sym, const QString& what,
                                std::optional<Refusal> refusal);
    // The root of the order `id`; empty when no order has it.
    QString symOf(const QUuid& id) const;
    // The commands themselves; the public ones tell of their refusals.
    std::optional<Refusal> cancelNow(const QUuid& id);
    std::optional<Refusal> cancelAllNow(const QString& sym);
    std::optional<Refusal> modifyNow(const QUuid& id, double price);
    std::optional<Refusal> modifyProjectedLegNow(const QUuid& id, const QString& leg, double price);
    std::optional<Refusal> setProtectiveNow(const QString& sym, const QString& kind, double price);
    std::optional<Refusal> flattenNow(const QString& sym);
    std::optional<Refusal> resetAccountNow(double balance);
    // Set while a command places an order of its own: the command tells.
    bool quietRefusals_ = false;
    QHash<const QObject*, Feed> feeds_;
    QSet<QString> liveRoots_;  // roots whose feeds are all live, of one contract
    QSet<const QObject*> watchedFeeds_;
    // The judge each pane has joined.
    QHash<const QObject*, JudgeId> paneJudges_;
    // Watches a source's destruction once: a pane that goes says nothing more.
    void watch(const QObject* source);
    // The contract whose prices the root's judge holds, by root.
    QHash<QString, QString> bookContract_;
    std::unique_ptr<SimAccountStore> store_;
    unsigned changed_ = 0;
};

}  // namespace velmora
