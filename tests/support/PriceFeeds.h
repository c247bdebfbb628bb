#pragma once

// Stands in for the chart panes that feed a simulator engine its prices. A
// test that hands an engine trades and quotes itself says, through the
// engine's own feed registration, that a live pane feeds each root it
// trades: the engine trades a root only while one does.

#include "sim/SimEngine.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <map>
#include <memory>

namespace velmora::test {

class PriceFeeds {
public:
    static QStringList builtInRoots() {
        return {QStringLiteral("NQ"), QStringLiteral("ES"), QStringLiteral("RTY"),
                QStringLiteral("YM"), QStringLiteral("GC"), QStringLiteral("CL")};
    }

    // A live feed of each root, its contract named after the root.
    explicit PriceFeeds(SimEngine& engine, const QStringList& roots = builtInRoots())
        : engine_(&engine) {
        for (const QString& root : roots) add(root);
    }

    void add(const QString& root, const QString& contract = {}) {
        Source& s = sources_[root];
        if (!s.object) s.object = std::make_unique<QObject>();
        s.feed.root = root;
        s.feed.contract = contract.isEmpty() ? root : contract;
        s.feed.live = true;
        push(s);
    }
    void setLive(const QString& root, bool live) { change(root, [&](SimEngine::Feed& f) { f.live = live; }); }
    void reconnect(const QString& root) { change(root, [](SimEngine::Feed& f) { ++f.connection; }); }
    void setContract(const QString& root, const QString& contract) {
        change(root, [&](SimEngine::Feed& f) { f.contract = contract; });
    }
    // The pane that fed the root goes.
    void close(const QString& root) { sources_.erase(root); }

private:
    struct Source {
        std::unique_ptr<QObject> object;
        SimEngine::Feed feed;
    };
    template <typename Change>
    void change(const QString& root, Change c) {
        const auto it = sources_.find(root);
        if (it == sources_.end()) return;
        c(it->second.feed);
        push(it->second);
    }
    void push(const Source& s) {
        if (engine_) engine_->setFeed(s.object.get(), s.feed);
    }

    QPointer<SimEngine> engine_;
    std::map<QString, Source> sources_;
};

}  // namespace velmora::test
