#pragma once

// How a connection or a service call gets the identity token: asynchronously,
// because the identity client may have to refresh it over the network first.

#include <QString>

#include <functional>

namespace velmora {

struct TokenResult {
    QString token;  // the identity token; empty on failure
    QString error;  // a readable reason when there is no token

    bool ok() const { return !token.isEmpty(); }
};

using TokenCallback = std::function<void(const TokenResult&)>;

// Called on the main thread; calls its callback exactly once, on the main
// thread. Callers that live on another thread hop back to it themselves.
using TokenProvider = std::function<void(TokenCallback)>;

// Asked instead of the provider once a service has refused `refused`: a token
// other than that one, refreshed from the identity service unless a newer one
// is already held (another pane may have refreshed meanwhile). Same threading
// rule as TokenProvider.
using TokenRenewer = std::function<void(const QString& refused, TokenCallback)>;

}  // namespace velmora
