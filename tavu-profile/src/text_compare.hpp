// The text comparison that the analysis shares with the package model's text interning (see the
// header included below).
#pragma once

#include "../../tavu-package/src/text_compare.hpp"

namespace tavu_profile::detail {

using tavu_package::detail::equal_text;
using tavu_package::detail::load_half_word;
using tavu_package::detail::load_word;
using tavu_package::detail::short_text_word;

}  // namespace tavu_profile::detail
