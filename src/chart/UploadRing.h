#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace velmora {

// The per-frame upload ring: three slots, one per frame in turn, so the slot
// written now was last read by the GPU three frames ago. Each frame's lists
// are packed at 256-byte aligned offsets into a staging copy of the current
// slot; the GL side sizes its buffer for the slot to `capacity` and uploads
// `used` bytes of `staging` once per frame.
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

    // place() plus a copy of the list into the staging bytes of this frame.
    template <typename T>
    std::optional<Placement> upload(const std::vector<T>& list) {
        const auto placed = place(list.size() * sizeof(T));
        if (!placed) return placed;
        if (staging_.size() < arenaOffset_) {
            // Grow to the slot's capacity so later frames of this size never
            // reallocate the staging copy.
            staging_.resize(std::max(arenaOffset_, slots_[arenaIdx_].capacity));
        }
        std::memcpy(staging_.data() + placed->offset, list.data(), placed->bytes);
        return placed;
    }

    int arenaIdx() const { return arenaIdx_; }
    std::size_t arenaOffset() const { return arenaOffset_; }
    const Slot& slot(int i) const { return slots_[static_cast<std::size_t>(i)]; }
    const std::byte* staging() const { return staging_.data(); }

private:
    std::array<Slot, kSlots> slots_{};
    int arenaIdx_ = 0;
    std::size_t arenaOffset_ = 0;
    std::vector<std::byte> staging_;
};

}  // namespace velmora
