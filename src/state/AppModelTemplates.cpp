// Chart templates in the pane: the preferred template of a symbol and source,
// applied once per model.

#include "state/AppModel.h"

namespace velmora {

void AppModel::autoApplyPreferredTemplate() {}

}  // namespace velmora
