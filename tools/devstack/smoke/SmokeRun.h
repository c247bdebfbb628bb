#pragma once

// The program's smoke run: a real relay client, signed in against the
// identity stand-in with the demo account, subscribes one chart's channels on
// a running stack and reports what arrived once every channel has answered and
// live messages came, or once its seconds are up.

#include <QString>

class QTextStream;

namespace velmora {

class DevStack;

struct SmokeRequest {
    QString symbol = QStringLiteral("NQ");
    QString gexSource = QStringLiteral("ETF");  // "ETF", "INDEX" or "BOTH"
    QString vixMode = QStringLiteral("30d");
    int seconds = 5;
};

// Runs the event loop until the chart is complete and live, for the request's
// seconds at most, and prints a summary to out.
// Returns 0 when every channel answered with a snapshot and live events
// arrived, 1 otherwise.
int runSmoke(DevStack& stack, const SmokeRequest& request, QTextStream& out);

}  // namespace velmora
