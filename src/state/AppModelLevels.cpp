// What the levels channel's merged fields become: walls and levels, strike
// rows, totals, the gamma flip and the expirations offered.

#include "state/AppModel.h"

namespace velmora {

void AppModel::updateExpirations() {}

void AppModel::reparseDerived() {}

void AppModel::reparseSecondary() {}

}  // namespace velmora
