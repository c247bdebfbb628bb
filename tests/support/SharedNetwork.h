#pragma once

#include "cloud/CloudHttp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringList>
#include <QTest>

namespace velmora::test {

// The process-wide network manager after a test: every request still on its
// way is let finish (the test's stand-in server still answers), then the
// manager goes with its kept-alive connections. Nothing of one test's traffic
// then outlives its server or reaches the next test, which gets a fresh one.
inline void drainSharedNetwork() {
    QPointer<QNetworkAccessManager> manager = CloudHttp::sharedNetworkAccess();
    const auto onTheirWay = [&] {
        QStringList urls;
        for (const QNetworkReply* r : manager->findChildren<QNetworkReply*>())
            if (!r->isFinished()) urls << r->url().toString();
        return urls;
    };
    // The stand-ins answer on a thread that a sanitizer build on a crowded
    // machine keeps busy for many seconds; a request still waits on them
    // then, it is not lost. None outlives its own time-out.
    const bool drained = QTest::qWaitFor([&] { return onTheirWay().isEmpty(); },
                                         CloudHttp::requestTimeoutMs + 15'000);
    EXPECT_TRUE(drained) << "requests of the test still on their way: "
                         << qPrintable(onTheirWay().join(QStringLiteral(", ")));
    // Lets the clients' finished handlers and deferred deletions run first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    delete manager.data();
}

}  // namespace velmora::test
