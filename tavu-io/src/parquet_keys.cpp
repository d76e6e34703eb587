/*
 * Picks the profile's three required keys out of the file's key-value pairs and converts their
 * texts to numbers. It first makes sure that all three are there, so that the later steps can
 * fetch them without testing, then checks the version, the clock and the tiles in that order.
 * Other keys are ignored.
 */
#include "parquet_keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>

#include <simdjson.h>

#include "json_reading.hpp"
#include "parquet_encoding.hpp"

namespace tavu_io::detail {

using parquet::decode_fail;

ProfileKeys read_profile_keys(const std::vector<std::pair<std::string, std::string>>& key_values) {
  // Scans to the end even after a match, since that is how a second copy shows. The pointer
  // returned refers into key_values.
  const auto find = [&](std::string_view key) -> const std::string* {
    const std::string* found = nullptr;
    for (const auto& [name, value] : key_values) {
      if (name == key) {
        if (found != nullptr)
          decode_fail("the key-value metadata gives " + std::string(key) + " twice");
        found = &value;
      }
    }
    return found;
  };
  constexpr std::array<std::string_view, 3> kKeys{"tavu-profile.version", "tavu-profile.clock_hz",
                                                  "tavu-profile.tiles"};
  std::vector<std::string_view> missing;
  for (const std::string_view key : kKeys) {
    if (find(key) == nullptr) missing.push_back(key);
  }
  if (!missing.empty()) {
    std::string list;
    for (std::size_t index = 0; index < missing.size(); ++index) {
      if (index > 0) list += index + 1 == missing.size() ? " and " : ", ";
      list += missing[index];
    }
    decode_fail("not a profile file: its key-value metadata lacks " + list);
  }
  const auto require = [&](std::string_view key) -> const std::string& { return *find(key); };
  const std::string& version = require("tavu-profile.version");
  if (version != "1") {
    decode_fail("unknown version " + detail::quoted(version) +
                " in tavu-profile.version (this reader knows version 1)");
  }
  ProfileKeys keys;
  const std::string& clock = require("tavu-profile.clock_hz");
  const char* end = clock.data() + clock.size();
  const auto parsed = std::from_chars(clock.data(), end, keys.clock_hz);
  // from_chars reports a number too large for 64 bits in ec and stops at the first character that
  // is not a digit, so 12x leaves ptr short of end. Leading zeros pass: 007 gives 7.
  if (clock.empty() || parsed.ec != std::errc() || parsed.ptr != end ||
      !std::all_of(clock.begin(), clock.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    decode_fail("tavu-profile.clock_hz is " + detail::quoted(clock) +
                ", not a decimal number from 0 to 18446744073709551615");
  }
  const std::string& tiles = require("tavu-profile.tiles");
  const auto not_tiles = [&] {
    decode_fail(
        "tavu-profile.tiles is not a JSON array of physical tile numbers (0 to 4294967295)");
  };
  // simdjson needs padding after the text, and on-demand parsing reads from it during the loop, so
  // this copy and the parser must outlive the use of document and array.
  const simdjson::padded_string text(tiles);
  ondemand::parser parser;
  ondemand::document document;
  ondemand::array array;
  if (parser.iterate(text).get(document) != simdjson::SUCCESS ||
      document.get_array().get(array) != simdjson::SUCCESS) {
    not_tiles();
  }
  for (auto item : array) {
    std::uint64_t number = 0;
    // Syntax errors inside the array surface here too, because items are parsed as the loop
    // reaches them.
    if (item.get_uint64().get(number) != simdjson::SUCCESS ||
        number > std::numeric_limits<std::uint32_t>::max())
      not_tiles();
    keys.tiles.push_back(static_cast<std::uint32_t>(number));
  }
  const char* after = nullptr;
  // Meaningful only after the loop has consumed the array: a location still to be read means text
  // after it, as in [1,2] 3.
  if (document.current_location().get(after) == simdjson::SUCCESS) not_tiles();
  return keys;
}

}  // namespace tavu_io::detail
