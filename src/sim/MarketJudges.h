#pragma once

// One MarketJudge per contract a pane has open. A contract's name is looked
// up once, when a pane opens it; every print after that reaches its judge by
// a dense id (a vector index), never by a string.

#include "sim/MarketJudge.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora {

class MarketJudges {
public:
    using Id = std::uint32_t;

    // The contract's id, making it (and its judge) on first sight. Judges
    // stay where they are: references to them outlive later interning.
    Id intern(std::string_view contract);
    std::optional<Id> find(std::string_view contract) const;

    MarketJudge& operator[](Id id) { return judges_[id]; }
    const MarketJudge& operator[](Id id) const { return judges_[id]; }
    const std::string& name(Id id) const { return names_[id]; }
    std::size_t size() const { return judges_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, Id, Hash, std::equal_to<>> ids_;
    std::deque<std::string> names_;
    std::deque<MarketJudge> judges_;
};

}  // namespace velmora
