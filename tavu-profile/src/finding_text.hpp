// Figures written into the findings' sentences and commands: plain decimal integers, shares as
// percentages, ratios with two decimals, and file names quoted for a POSIX shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tavu_profile/wide_cycles.hpp>

namespace tavu_profile::detail {

// Decimal digits, with a '-' for a negative value; exact beyond 64 bits too.
std::string integer_text(WideCycles value);
// A fraction as a percentage with one decimal: 0.2604 is "26.0%".
std::string percent_text(double fraction);
// A signed fraction as a percentage with one decimal: 0.253 is "+25.3%", -0.1 is "-10.0%".
std::string change_text(double fraction);
// Fixed-point with `decimals` decimals: (0.8149, 2) is "0.81".
std::string fixed_text(double value, int decimals);

// `word` as one word of a shell command line, always in printable ASCII: unchanged when it holds
// only letters, digits and _ - . / : @ % + , =; otherwise in single quotes (a quote inside written
// '\''), or, when it holds a control character or a byte above 0x7E, in $'...' with those bytes
// as \xNN (as bash, zsh, ksh and POSIX sh of 2024 read it). The empty word is ''.
std::string shell_word(std::string_view word);

}  // namespace tavu_profile::detail
