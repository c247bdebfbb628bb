#pragma once

// A pane model of a benchmark's own: signed out (it never connects: its relay
// is a closed port and it has no functions endpoint), with a settings file, a
// secret-store name and a simulator folder in a temporary folder, and a wall
// clock half a minute after the benchmark's last bar. Its data arrives as the
// relay's snapshots would, through `feed`.

#include "cloud/FirebaseRESTAuth.h"
#include "feed/JsonRef.h"
#include "sim/SimEngine.h"
#include "state/AppModel.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace velmora::bench {

// A number as the relay's JSON writes it.
inline QByteArray num(double v) { return QByteArray::number(v, 'g', 17); }

// One snapshot of `channel`, handed to the model as the relay delivers it.
inline void feed(AppModel& model, const QString& channel, const QByteArray& json) {
    const JsonRef payload = JsonRef::parse(std::string_view(json.constData(), std::size_t(json.size())));
    model.onChannelMessage(channel, payload, QStringLiteral("snapshot"));
}

struct BenchPaneModel {
    QTemporaryDir dir;
    std::unique_ptr<QSettings> defaults;
    std::unique_ptr<FirebaseRESTAuth> auth;
    std::unique_ptr<SimEngine> sim;
    std::unique_ptr<AppModel> model;

    // `store`: the start of the secret-store name (a fresh id follows);
    // `adjust` may change the environment before the model is made.
    BenchPaneModel(const QString& store, std::int64_t lastBarSec,
                   const std::function<void(AppModel::Environment&)>& adjust = {}) {
        defaults = std::make_unique<QSettings>(dir.filePath(QStringLiteral("defaults.ini")),
                                               QSettings::IniFormat);
        FirebaseRESTAuth::Options o;
        o.secretService = store + QUuid::createUuid().toString();
        o.userDefaults = defaults.get();
        auth = std::make_unique<FirebaseRESTAuth>(o);
        SimEngine::Environment simEnv;
        simEnv.folder = dir.filePath(QStringLiteral("sim"));
        sim = std::make_unique<SimEngine>(simEnv);
        AppModel::Environment env;
        env.auth = auth.get();
        env.sim = sim.get();
        env.userDefaults = defaults.get();
        env.relayEndpoint = QStringLiteral("ws://127.0.0.1:9");
        env.functionsEndpoint = QString();
        env.wallClockMs = [lastBarSec] { return lastBarSec * 1000 + 30'000; };
        if (adjust) adjust(env);
        model = std::make_unique<AppModel>(std::nullopt, env);
    }
    BenchPaneModel(const BenchPaneModel&) = delete;
    BenchPaneModel& operator=(const BenchPaneModel&) = delete;
    // The model goes first: it holds the others.
    ~BenchPaneModel() { model.reset(); }
};

}  // namespace velmora::bench
