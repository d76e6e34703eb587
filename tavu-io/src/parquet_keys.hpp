// The key-value metadata of a profile in the columnar form: its version, clock and tiles.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavu_io::detail {

struct ProfileKeys {
  std::uint64_t clock_hz = 0;
  std::vector<std::uint32_t> tiles;  // every tile's physical number, in the profile's order
};

// The profile's keys among a file's `key_values`. Throws DecodeFailure when one is missing or
// given twice, or holds what it cannot (a version other than 1, a clock that is not a decimal
// number, tiles that are not a JSON array of 32-bit numbers).
ProfileKeys read_profile_keys(const std::vector<std::pair<std::string, std::string>>& key_values);

}  // namespace tavu_io::detail
