/*
 * Keeps a row group's texts end to end in one string beside a list of where each ends, so a text's
 * number is its place in that list. The hash index knows just the texts that came through intern.
 */
#include "group_texts.hpp"

#include <limits>

#include "parquet_encoding.hpp"

namespace tavu_io::detail {

void GroupTexts::clear() {
  bytes_.clear();
  ends_.clear();
  index_.clear();
}

std::uint32_t GroupTexts::add(std::string_view text) {
  // Checked before anything is stored, so a failure leaves the group unchanged.
  if (ends_.size() >= std::numeric_limits<std::uint32_t>::max())
    parquet::decode_fail("a row group with 2^32 texts or more");
  bytes_.append(text);
  ends_.push_back(bytes_.size());
  return static_cast<std::uint32_t>(ends_.size() - 1);
}

// A text stored by add is not found here and gets a second number.
std::uint32_t GroupTexts::intern(std::string_view text) {
  const auto found = index_.find(std::string(text));
  if (found != index_.end()) return found->second;
  const std::uint32_t number = add(text);
  index_.emplace(std::string(text), number);
  return number;
}

std::vector<std::uint32_t> GroupTexts::first_use_order(
    std::span<const std::uint32_t> operations, std::span<const std::uint32_t> kernels,
    std::span<const std::uint32_t> starts, std::span<const std::uint32_t> names,
    std::span<const std::uint32_t> values) const {
  std::vector<std::uint32_t> order;
  std::vector<bool> seen(size());
  const auto use = [&](std::uint32_t number) {
    if (!seen[number]) {
      seen[number] = true;
      order.push_back(number);
    }
  };
  for (std::size_t row = 0; row < operations.size() && order.size() < size(); ++row) {
    use(operations[row]);
    use(kernels[row]);
    // Entries count from the first row's start: with starts 10, 12, 15, row 1 uses entries 2 to 4.
    for (std::uint32_t entry = starts[row] - starts[0]; entry < starts[row + 1] - starts[0];
         ++entry) {
      use(names[entry]);
      use(values[entry]);
    }
  }
  return order;
}

}  // namespace tavu_io::detail
