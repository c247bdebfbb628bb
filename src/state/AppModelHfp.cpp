// HF-pressure samples: once a second, the chain's call and put flow and the
// flow of the strikes around the money.

#include "state/AppModel.h"

namespace velmora {

void AppModel::hfpSample() {}

}  // namespace velmora
