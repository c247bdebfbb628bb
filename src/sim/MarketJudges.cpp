/*
 * Hands out ids in order of first sight, each the shared index of a contract's entries in names_
 * and judges_, which must grow together.
 */
#include "sim/MarketJudges.h"

namespace velmora {

MarketJudges::Id MarketJudges::intern(std::string_view contract) {
    if (const auto it = ids_.find(contract); it != ids_.end()) return it->second;
    // Read before the append: with two judges held, the new one gets id 2.
    const auto id = static_cast<Id>(judges_.size());
    names_.emplace_back(contract);
    judges_.emplace_back();
    ids_.emplace(names_.back(), id);
    return id;
}

std::optional<MarketJudges::Id> MarketJudges::find(std::string_view contract) const {
    if (const auto it = ids_.find(contract); it != ids_.end()) return it->second;
    return std::nullopt;
}

}  // namespace velmora
