// velmora-devstack: the stand-in services on loopback for the demo run, the
// end-to-end tests and the benchmarks.

#include "devstack/DevStack.h"
#include "devstack/smoke/SmokeRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

using namespace velmora;

namespace {

// What the command line asked for, already checked. An empty settingsFile means no INI file is
// written; a set smoke makes main do one smoke run instead of serving until stopped.
struct Settings {
    DevStack::Options stack;
    QString settingsFile;
    bool rememberEmail = false;
    std::optional<SmokeRequest> smoke;
};

// One buffered stream shared by all normal output, so whoever finishes a block of text must flush
// it, or a reader on a pipe may wait for it. Errors go to stderr directly.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// Checks only clear ok and parsing goes on, so every bad value ends in the same message and an
// empty result, which main turns into exit code 2.
std::optional<Settings> parseArguments(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velmora stand-in services on loopback"));
    parser.addHelpOption();
    const QCommandLineOption relayPort(QStringLiteral("relay-port"),
                                       QStringLiteral("Relay WebSocket port (0: any free port)."),
                                       QStringLiteral("port"), QStringLiteral("8787"));
    const QCommandLineOption identityPort(QStringLiteral("identity-port"),
                                          QStringLiteral("Identity (sign-in and token) port."),
                                          QStringLiteral("port"), QStringLiteral("8788"));
    const QCommandLineOption cloudPort(
        QStringLiteral("cloud-port"),
        QStringLiteral("Document database, cloud functions and web site (update manifest) port."),
        QStringLiteral("port"), QStringLiteral("8789"));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("Demo account e-mail."),
                                   QStringLiteral("address"), QStringLiteral("demo@velmora.local"));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("Demo account password."),
                                      QStringLiteral("password"), QStringLiteral("demo-password"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the simulated market."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption speed(QStringLiteral("speed"),
                                   QStringLiteral("Market clock speed, 1 = real time."),
                                   QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption start(
        QStringLiteral("start"),
        QStringLiteral("Market start time, ISO 8601 UTC or epoch seconds (default: now)."),
        QStringLiteral("time"));
    const QCommandLineOption writeSettings(
        QStringLiteral("write-settings"),
        QStringLiteral("Write the installation settings (install/*) into this INI file."),
        QStringLiteral("file"));
    const QCommandLineOption remember(
        QStringLiteral("remember-email"),
        QStringLiteral("With --write-settings: also store the demo e-mail as the sign-in "
                       "address the login screen remembers (vlm.lastEmail)."));
    const QCommandLineOption smoke(
        QStringLiteral("smoke"),
        QStringLiteral("Sign in, subscribe a chart through a relay client, print what arrived "
                       "once every channel answered and live messages came, or after these "
                       "seconds, then exit (non-zero when something is missing). "
                       "Ports not given are picked free."),
        QStringLiteral("seconds"));
    const QCommandLineOption symbol(QStringLiteral("symbol"),
                                    QStringLiteral("Chart symbol of the smoke run."),
                                    QStringLiteral("symbol"), QStringLiteral("NQ"));
    const QCommandLineOption gex(QStringLiteral("gex-source"),
                                 QStringLiteral("GEX source of the smoke run: ETF, INDEX or BOTH."),
                                 QStringLiteral("source"), QStringLiteral("ETF"));
    parser.addOptions({relayPort, identityPort, cloudPort, email, password, seed, speed, start,
                       writeSettings, remember, smoke, symbol, gex});
    // Ends the process itself after --help or an unknown option, so the code below sees only
    // options declared above.
    parser.process(app);

    Settings s;
    DevStack::Options& o = s.stack;
    bool ok = true;
    const bool smokeRun = parser.isSet(smoke);
    // In a smoke run a port that was not given becomes 0 instead of its default, so the run does
    // not collide with a stack already holding 8787 to 8789. A port given explicitly is kept in
    // both modes. A value such as 70000 parses as a number but fails the range check; its
    // truncated cast is never used, because the whole parse is then refused.
    auto port = [&](const QCommandLineOption& option) {
        if (smokeRun && !parser.isSet(option)) return quint16(0);
        bool good = false;
        const uint v = parser.value(option).toUInt(&good);
        if (!good || v > 65535) ok = false;
        return static_cast<quint16>(v);
    };
    o.relayPort = port(relayPort);
    o.identityPort = port(identityPort);
    o.cloudPort = port(cloudPort);
    o.email = parser.value(email);
    o.password = parser.value(password);
    ok = ok && !o.email.isEmpty() && !o.password.isEmpty();
    bool good = false;
    o.seed = parser.value(seed).toULongLong(&good);
    ok = ok && good;
    o.speed = parser.value(speed).toDouble(&good);
    ok = ok && good && o.speed > 0 && o.speed <= 10000;
    o.startMs = QDateTime::currentMSecsSinceEpoch();
    if (parser.isSet(start)) {
        const QString text = parser.value(start);
        // The number form is tried first: 1700000000 becomes 1700000000000 ms, while
        // 2024-03-01T14:30:00Z is no integer and goes to the ISO branch. A bare year such as 2024
        // counts as seconds, so it lands in 1970 and the range check below refuses it.
        const qlonglong secs = text.toLongLong(&good);
        if (good) {
            o.startMs = secs * 1000;
        } else {
            const QDateTime t = QDateTime::fromString(text, Qt::ISODate);
            if (!t.isValid()) ok = false;
            o.startMs = t.toMSecsSinceEpoch();
        }
    }
    // The market's calendar is meant for this century.
    if (o.startMs < 946684800000LL || o.startMs > 4102444800000LL) ok = false;
    s.settingsFile = parser.value(writeSettings);
    s.rememberEmail = parser.isSet(remember);
    // Remembering the e-mail is part of writing the settings file, so asking for it without a file
    // is an error rather than silently ignored.
    ok = ok && (!s.rememberEmail || !s.settingsFile.isEmpty());
    if (smokeRun) {
        // Only the seconds are checked here, 1 to 3600. The symbol passes through as typed, and
        // runSmoke reports one it has no channels for.
        SmokeRequest r;
        r.seconds = parser.value(smoke).toInt(&good);
        ok = ok && good && r.seconds > 0 && r.seconds <= 3600;
        r.symbol = parser.value(symbol);
        r.gexSource = parser.value(gex);
        s.smoke = r;
    }
    if (!ok) {
        std::fprintf(stderr, "velmora-devstack: invalid option value (see --help)\n");
        return std::nullopt;
    }
    return s;
}

// Call it once the stack has started: the addresses are asked of the running services, since a
// requested port of 0 does not tell which port was picked.
void printWhereItListens(DevStack& s) {
    const DevStack::Options& o = s.options();
    out() << "relay:     " << s.relay().endpoint() << "\n"
          << "identity:  " << s.identity().baseUrl().toString() << " (demo account " << o.email
          << ")\n"
          << "documents: " << s.cloud().documentsEndpoint() << " (project " << s.cloud().projectId()
          << ")\n"
          << "functions: " << s.cloud().functionsEndpoint() << "\n"
          << "site:      " << s.cloud().webSite() << "/downloads/version.json\n"
          << "market:    seed " << o.seed << ", speed " << o.speed << "x, start "
          << QDateTime::fromMSecsSinceEpoch(o.startMs, Qt::UTC).toString(Qt::ISODate) << "\n"
          << "installation settings:\n";
    for (const DevStack::Setting& setting : s.installSettings())
        out() << "  " << setting.first << "=" << setting.second << "\n";
    out().flush();
}

// Faults a person trying the program can cause by signal: SIGUSR1 switches
// the relay's answers to pings off and on again (its feed runs on), SIGUSR2
// restarts every service on another market (the next seed). A handler may
// only note the signal; the event loop acts on it.
std::atomic<int> pendingPongToggles{0};
// A count, not a flag, so two restarts noted between two polls are both carried out. For the ping
// counter, two noted signals switch off and on again and so cancel out.
std::atomic<int> pendingMarketRestarts{0};

// Can interrupt the program at any instruction, even inside an allocation or with a lock held, so
// it touches nothing but the two atomics; printing or calling Qt here could deadlock.
void noteSignal(int signal) {
    if (signal == SIGUSR1) ++pendingPongToggles;
    if (signal == SIGUSR2) ++pendingMarketRestarts;
}

// Installs the handlers and a timer, owned by owner, that carries out what they noted. The timer's
// lambda refers to stack, so stack must live as long as the event loop runs. Until this call
// SIGUSR1 and SIGUSR2 keep their default action, which ends the process.
void serveFaultSignals(DevStack& stack, QObject* owner) {
    std::signal(SIGUSR1, noteSignal);
    std::signal(SIGUSR2, noteSignal);
    auto* poll = new QTimer(owner);
    // Shared state that outlives this function with the lambda. It starts true to match the relay,
    // which answers pings by default.
    auto answering = std::make_shared<bool>(true);
    QObject::connect(poll, &QTimer::timeout, owner, [&stack, answering] {
        // Counts down by one after each pass instead of resetting to zero, so a signal arriving
        // while the body runs is kept and handled too.
        for (; pendingPongToggles > 0; --pendingPongToggles) {
            *answering = !*answering;
            stack.relay().setAnswerPings(*answering);
            out() << "relay: " << (*answering ? "answers pings again" : "answers no ping (feed runs on)")
                  << "\n";
        }
        for (; pendingMarketRestarts > 0; --pendingMarketRestarts) {
            // Read before the stack is stopped. A stack running on seed 1 comes back on seed 2.
            const std::uint64_t seed = stack.options().seed + 1;
            stack.stop();
            QString error;
            if (stack.restart(&error, seed)) {
                out() << "restarted on another market: seed " << seed << "\n";
            } else {
                // A failed restart is only reported; the event loop and this timer go on, so
                // another SIGUSR2 can try again.
                out() << "restart failed: " << error << "\n";
            }
        }
        out().flush();
    });
    // A signal waits up to about 100 ms before it takes effect, longer when the event loop is
    // busy.
    poll->start(100);
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 when the services do not start, the settings file cannot
// be written or the smoke run fails.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-devstack"));
    const auto settings = parseArguments(app);
    if (!settings) return 2;

    // Declared after app, so it is destroyed before it: Qt's sockets and timers need the
    // application object for as long as they are in use.
    DevStack stack(settings->stack);
    QString error;
    if (!stack.start(&error)) {
        std::fprintf(stderr, "velmora-devstack: %s\n", qPrintable(error));
        return 1;
    }
    printWhereItListens(stack);
    // Comes after a successful start, when the services already have their ports, and before the
    // smoke run, so --write-settings works together with --smoke.
    if (!settings->settingsFile.isEmpty()) {
        if (!stack.writeInstallSettings(settings->settingsFile, settings->rememberEmail)) {
            std::fprintf(stderr, "velmora-devstack: cannot write %s\n",
                         qPrintable(settings->settingsFile));
            return 1;
        }
        out() << "installation settings written to " << settings->settingsFile << "\n";
        out().flush();
    }
    // A smoke run returns from here with its own exit code, without the signal handlers or the
    // endless event loop.
    if (settings->smoke) return runSmoke(stack, *settings->smoke, out());
    serveFaultSignals(stack, &app);
    return app.exec();
}
