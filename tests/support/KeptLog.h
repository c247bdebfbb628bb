#pragma once

#include "state/AppModel.h"

#include <QStringList>

namespace velmora::test {

// Keeps in `into` every line `model` holds and logs from now on: the model's
// own log keeps only its last 500 (which a slow machine's snapshots fill) and
// a sign-out empties it. `into` must outlive the model.
inline void keepLog(AppModel& model, QStringList& into) {
    for (const AppModel::LogLine& l : model.logLines()) into << l.text;
    QObject::connect(&model, &AppModel::logChanged, &model, [&into, &model] {
        if (!model.logLines().empty()) into << model.logLines().back().text;
    });
}

}  // namespace velmora::test
