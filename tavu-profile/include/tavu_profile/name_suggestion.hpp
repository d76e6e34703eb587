// "Did you mean ...?": the names nearest to a word that names nothing, by edits of characters.
// The tool suggests its options with it, and both front ends the texts of a profile that a
// selection misspelt.
//
// Example:
//   const std::vector<std::string_view> kernels{"gelu", "softmax", "matmul"};
//   const std::vector<std::string> near = tavu_profile::nearest_names("sofmax", kernels);
//   // near == {"softmax"}
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavu_profile {

// The fewest single-character edits (an insertion, deletion, substitution, or swap of two
// neighbours) that turn `a` into `b`. Bytes compare as they are. Cost: O(|a| x |b|).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The edits allowed between a word of `length` characters and a name it may have meant: one up to
// five characters, two up to ten, then one more per five characters.
std::size_t allowed_edits(std::size_t length) noexcept;

// At most `count` names of `names` near `word`, nearest first (ties in natural order, see
// natural_order.hpp; each name once). A name is near when it is at most allowed_edits(|word|)
// edits away, ASCII letters compared without case; when none is, the names of which one begins
// the other, the shorter of three characters or more ("gelu" for "gelu_fast"). The word itself is
// never suggested. Cost: an edit distance only for names whose length is within the allowance or
// that begin the word or are begun by it.
std::vector<std::string> nearest_names(std::string_view word,
                                       std::span<const std::string_view> names,
                                       std::size_t count = 3);

}  // namespace tavu_profile
