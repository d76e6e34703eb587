#include <tavu_profile/natural_order.hpp>

#include <cstddef>

namespace tavu_profile {
namespace {

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// The end of the digit run that starts at `from`.
std::size_t run_end(std::string_view text, std::size_t from) noexcept {
  while (from < text.size() && is_digit(text[from]))
    ++from;
  return from;
}

// The first position of the run [from, end) that is not a leading zero (end for a run of zeros).
std::size_t significant(std::string_view text, std::size_t from, std::size_t end) noexcept {
  while (from < end && text[from] == '0')
    ++from;
  return from;
}

}  // namespace

std::strong_ordering natural_compare(std::string_view left, std::string_view right) noexcept {
  std::size_t l = 0;
  std::size_t r = 0;
  while (l < left.size() && r < right.size()) {
    if (is_digit(left[l]) && is_digit(right[r])) {
      const std::size_t l_end = run_end(left, l);
      const std::size_t r_end = run_end(right, r);
      const std::size_t l_start = significant(left, l, l_end);
      const std::size_t r_start = significant(right, r, r_end);
      const std::string_view l_digits = left.substr(l_start, l_end - l_start);
      const std::string_view r_digits = right.substr(r_start, r_end - r_start);
      // Without leading zeros, the longer run is the larger number; equal lengths compare digit
      // by digit.
      if (l_digits.size() != r_digits.size()) return l_digits.size() <=> r_digits.size();
      if (const int order = l_digits.compare(r_digits); order != 0) return order <=> 0;
      l = l_end;
      r = r_end;
      continue;
    }
    const auto l_byte = static_cast<unsigned char>(left[l]);
    const auto r_byte = static_cast<unsigned char>(right[r]);
    if (l_byte != r_byte) return l_byte <=> r_byte;
    ++l;
    ++r;
  }
  const bool left_done = l == left.size();
  const bool right_done = r == right.size();
  if (left_done != right_done)
    return left_done ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

}  // namespace tavu_profile
