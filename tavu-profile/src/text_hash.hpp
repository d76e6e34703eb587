// The text hashes that the analysis shares with the package model's text interning (see the
// header included below).
#pragma once

#include "../../tavu-package/src/text_hash.hpp"
#include "text_compare.hpp"

namespace tavu_profile::detail {

using tavu_package::detail::hash_text;
using tavu_package::detail::quick_digest;

}  // namespace tavu_profile::detail
