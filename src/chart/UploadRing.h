#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmora {

// The per-frame upload ring's arithmetic: three slots, one per frame in turn,
// so the slot written now was last read by the GPU three frames ago. Each
// frame's lists are placed at 256-byte aligned offsets of the current slot;
// the GL side keeps one buffer per slot at least `capacity` bytes long and
// copies each list to its offset.
class UploadRing {
public:
    static constexpr int kSlots = 3;
    static constexpr std::size_t kAlignment = 256;
    static constexpr std::size_t kMinBuffer = 65536;

    struct Slot {
        std::size_t capacity = 0;      // 0: no buffer yet
        std::uint64_t generation = 0;  // bumped each time the buffer is replaced
    };

    struct Placement {
        int slot = 0;
        std::size_t offset = 0;
        std::size_t bytes = 0;
    };

    // Moves to the next slot and starts it empty.
    void beginFrame() {
        arenaIdx_ = (arenaIdx_ + 1) % kSlots;
        arenaOffset_ = 0;
    }

    // Places `bytes` bytes at the next aligned offset, growing the slot (to
    // twice what this frame needs, at least 64 KiB) when it is too short.
    // Offsets never depend on growth: a slot replaced mid-frame only needs to
    // be as long as its final capacity.
    std::optional<Placement> place(std::size_t bytes) {
        if (bytes == 0) return std::nullopt;
        const std::size_t offset = (arenaOffset_ + kAlignment - 1) / kAlignment * kAlignment;
        const std::size_t end = offset + bytes;
        Slot& slot = slots_[arenaIdx_];
        if (slot.capacity == 0 || slot.capacity < end) {
            slot.capacity = std::max(2 * end, kMinBuffer);
            ++slot.generation;
        }
        arenaOffset_ = end;
        return Placement{arenaIdx_, offset, bytes};
    }

    int arenaIdx() const { return arenaIdx_; }
    std::size_t arenaOffset() const { return arenaOffset_; }
    const Slot& slot(int i) const { return slots_[static_cast<std::size_t>(i)]; }

private:
    std::array<Slot, kSlots> slots_{};
    int arenaIdx_ = 0;
    std::size_t arenaOffset_ = 0;
};

}  // namespace velmora
