#pragma once

#include "cloud/CloudHttp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>

#include <algorithm>

namespace velmora::test {

// The process-wide network manager after a test: every request still on its
// way is let finish (the test's stand-in server still answers), then the
// manager goes with its kept-alive connections. Nothing of one test's traffic
// then outlives its server or reaches the next test, which gets a fresh one.
inline void drainSharedNetwork() {
    QPointer<QNetworkAccessManager> manager = CloudHttp::sharedNetworkAccess();
    const bool drained = QTest::qWaitFor([&] {
        const auto replies = manager->findChildren<QNetworkReply*>();
        return std::all_of(replies.begin(), replies.end(),
                           [](const QNetworkReply* r) { return r->isFinished(); });
    }, 15000);
    EXPECT_TRUE(drained) << "requests of the test still on their way";
    // Lets the clients' finished handlers and deferred deletions run first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    delete manager.data();
}

}  // namespace velmora::test
