// Numbers the distinct states of a chain as they are found: open addressing
// over the keys themselves, which keeps a million states in a few flat
// arrays instead of a node allocation each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace odds {

// A double as hash and equality see it: -0.0 and 0.0 behave alike in
// every rule, so they are one state.
inline std::uint64_t bits_of(double x) noexcept {
    const double y = x == 0.0 ? 0.0 : x;
    std::uint64_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    return bits;
}

inline std::uint64_t mix(std::uint64_t h) noexcept {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

// `Key` has `std::uint64_t hash() const` and `==`. The callers bound the
// number of keys. A slot keeps the key's number beside the high half of its
// hash, so that most probes settle without touching the key itself.
template <class Key>
class Interner {
public:
    Interner() { rehash(64); }

    // The number of `key`, and whether it was new.
    std::pair<std::int32_t, bool> intern(const Key& key) {
        const std::uint64_t h = key.hash();
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        std::size_t slot = static_cast<std::size_t>(h) & mask_;
        while (slots_[slot].number >= 0) {
            const Slot& at = slots_[slot];
            if (at.tag == tag && keys_[static_cast<std::size_t>(at.number)] == key) return {at.number, false};
            slot = (slot + 1) & mask_;
        }
        const auto number = static_cast<std::int32_t>(keys_.size());
        keys_.push_back(key);
        slots_[slot] = Slot{number, tag};
        if (2 * keys_.size() > slots_.size()) rehash(2 * slots_.size());
        return {number, true};
    }

    const Key& operator[](std::size_t number) const noexcept { return keys_[number]; }
    std::size_t size() const noexcept { return keys_.size(); }

private:
    struct Slot {
        std::int32_t number;
        std::uint32_t tag;
    };

    void rehash(std::size_t slots) {
        slots_.assign(slots, Slot{-1, 0});
        mask_ = slots - 1;
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            const std::uint64_t h = keys_[k].hash();
            std::size_t slot = static_cast<std::size_t>(h) & mask_;
            while (slots_[slot].number >= 0) slot = (slot + 1) & mask_;
            slots_[slot] = Slot{static_cast<std::int32_t>(k), static_cast<std::uint32_t>(h >> 32)};
        }
    }

    std::vector<Key> keys_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

}  // namespace odds
