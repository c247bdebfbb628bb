#pragma once

// The program's smoke run: a real relay client, signed in against the
// identity stand-in with the demo account, subscribes one chart's channels on
// a running stack and reports what arrives in its first seconds.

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

// Runs the event loop for the request's seconds and prints a summary to out.
// Returns 0 when every channel answered with a snapshot and live events
// arrived, 1 otherwise.
int runSmoke(DevStack& stack, const SmokeRequest& request, QTextStream& out);

}  // namespace velmora
