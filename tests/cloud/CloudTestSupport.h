#pragma once

// What the cloud client tests share: a stand-in server on loopback that knows
// two users' tokens, token providers that succeed, fail or answer late, and a
// wait on a condition that keeps the event loop turning.

#include "cloud/CloudHttp.h"
#include "devstack/CloudServices.h"
#include "support/RefusingPort.h"
#include "support/SharedNetwork.h"
#include "feed/TokenProvider.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace velmora::test {

inline const QString kAliceToken = QStringLiteral("tok-alice");
inline const QString kBobToken = QStringLiteral("tok-bob");

inline std::unique_ptr<CloudServices> startCloud() {
    auto cloud = std::make_unique<CloudServices>(QStringLiteral("velmora-test"));
    cloud->setTokenVerifier([](const QString& token) -> std::optional<QString> {
        if (token == kAliceToken) return QStringLiteral("alice");
        if (token == kBobToken) return QStringLiteral("bob");
        return std::nullopt;
    });
    EXPECT_TRUE(cloud->listen());
    return cloud;
}

// Hands out token, counting how often it was asked.
inline TokenProvider tokenProvider(QString token, std::shared_ptr<int> calls = {}) {
    return [token, calls](TokenCallback done) {
        if (calls) ++*calls;
        done(TokenResult{token, {}});
    };
}

// Signed out: every request fails with the identity client's reason.
inline TokenProvider noTokenProvider(std::shared_ptr<int> calls = {}) {
    return [calls](TokenCallback done) {
        if (calls) ++*calls;
        done(TokenResult{{}, QStringLiteral("Not signed in.")});
    };
}

// Answers from the event loop, as a provider that refreshes first would.
inline TokenProvider lateTokenProvider(QString token) {
    return [token](TokenCallback done) {
        QTimer::singleShot(0, QCoreApplication::instance(), [token, done] {
            done(TokenResult{token, {}});
        });
    };
}

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

}  // namespace velmora::test
