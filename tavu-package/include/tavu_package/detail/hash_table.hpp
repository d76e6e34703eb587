// The one hash table of the package model and the analysis: open addressing with linear probing
// over a power-of-two array of slots, at most half full, that numbers its entries 0, 1, 2, ... in
// the order in which they are added. A slot holds an entry's hash and number, nothing else: the
// caller keeps what the numbers stand for in lists of its own, indexed by number, and tells the
// table whether an entry is the one sought. So a lookup never allocates, a slot costs 8 bytes with
// 32-bit hashes and 16 with 64-bit ones, and the table serves keys that are numbers (the hash is
// the key) as well as texts (the hash rejects most mismatches before the texts are compared).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavu_package::detail {

template <class Hash>
class HashTable {
  static_assert(std::is_same_v<Hash, std::uint32_t> || std::is_same_v<Hash, std::uint64_t>);

 public:
  // The number of the entry whose hash is `hash` and that `is_entry(number)` accepts, and whether
  // it was added by this call: when no entry matches, one is added with the next number.
  // `is_entry` is asked only about entries of the same hash. Throws std::overflow_error if
  // 2^32 - 1 entries exist already. Amortised constant time.
  template <class IsEntry>
  std::pair<std::uint32_t, bool> find_or_add(Hash hash, IsEntry&& is_entry) {
    if (2 * (std::size_t{count_} + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = home(hash);; index = (index + 1) & mask) {
      Slot& slot = slots_[index];
      if (slot.number == kEmpty) {
        if (count_ == kEmpty) throw_overflow();
        slot = {hash, count_++};
        return {slot.number, true};
      }
      if (slot.hash == hash && is_entry(slot.number)) return {slot.number, false};
    }
  }

  // The number of entries.
  [[nodiscard]] std::uint32_t size() const noexcept { return count_; }

  // Forgets every entry and frees the slots.
  void clear() noexcept { *this = HashTable{}; }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFF'FFFF;
  struct Slot {
    Hash hash = 0;
    std::uint32_t number = kEmpty;
  };

  // Fibonacci hashing: the top bits of the hash times 2^64 / golden ratio, so that hashes that
  // differ only in their high or only in their low bits still spread.
  [[nodiscard]] std::size_t home(Hash hash) const noexcept {
    return static_cast<std::size_t>((std::uint64_t{hash} * 0x9E37'79B9'7F4A'7C15ULL) >> shift_);
  }

  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, 2 * slots_.size())));
    shift_ = static_cast<unsigned>(64 - std::countr_zero(slots_.size()));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number == kEmpty) continue;
      std::size_t index = home(slot.hash);
      while (slots_[index].number != kEmpty)
        index = (index + 1) & mask;
      slots_[index] = slot;
    }
  }

  [[noreturn]] static void throw_overflow() {
    throw std::overflow_error("tavu_profile: count overflow");
  }

  std::vector<Slot> slots_;
  unsigned shift_ = 64;
  std::uint32_t count_ = 0;
};

}  // namespace tavu_package::detail
