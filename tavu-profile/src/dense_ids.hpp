// Dense numbers for 64-bit keys.
#pragma once

#include <cstdint>
#include <utility>

#include <tavu_package/detail/hash_table.hpp>

namespace tavu_profile::detail {

// Numbers 64-bit keys 0, 1, 2, ... in the order in which they are first inserted.
class DenseIds {
 public:
  // The number of `key`, and whether this insertion saw it first. Throws std::overflow_error if
  // 2^32 - 1 keys are numbered already.
  std::pair<std::uint32_t, bool> insert(std::uint64_t key) {
    // The key is its own hash, so equal hashes are equal keys.
    return table_.find_or_add(key, [](std::uint32_t) { return true; });
  }

 private:
  tavu_package::detail::HashTable<std::uint64_t> table_;
};

}  // namespace tavu_profile::detail
