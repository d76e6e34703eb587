// The texts of one row group of the columnar form, numbered within the group: each dictionary's
// entries as they come, each text of a page without a dictionary once. The table's text columns
// hold these numbers until the group's texts are interned into the table's pool in the order of
// their first use (found by first_use_order) and the numbers are mapped to the pool's ids.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavu_io::detail {

class GroupTexts {
 public:
  void clear();

  // Adds `text` as a new number (a dictionary entry). Throws DecodeFailure past 2^32 - 1 texts.
  std::uint32_t add(std::string_view text);

  // The number of `text`, added when new (a text of a page without a dictionary).
  std::uint32_t intern(std::string_view text);

  [[nodiscard]] std::size_t size() const noexcept { return ends_.size(); }
  [[nodiscard]] std::string_view text(std::uint32_t number) const noexcept {
    const std::uint64_t start = number == 0 ? 0 : ends_[number - 1];
    return {bytes_.data() + start, static_cast<std::size_t>(ends_[number] - start)};
  }

  // The numbers of the texts that rows use, in the order of their first use: each row's operation
  // and kernel, then its metadata entries' names and values (entries starts[r] - starts[0] to
  // starts[r + 1] - starts[0] of `names` and `values` for row r; `starts` holds one more than the
  // rows). Every number must be below size(). Stops once every text is found.
  [[nodiscard]] std::vector<std::uint32_t> first_use_order(
      std::span<const std::uint32_t> operations, std::span<const std::uint32_t> kernels,
      std::span<const std::uint32_t> starts, std::span<const std::uint32_t> names,
      std::span<const std::uint32_t> values) const;

 private:
  std::string bytes_;
  std::vector<std::uint64_t> ends_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

}  // namespace tavu_io::detail
