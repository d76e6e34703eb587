// The hash table that the analysis shares with the package model's text interning (see the
// header included below).
#pragma once

#include "../../tavu-package/src/hash_table.hpp"

namespace tavu_profile::detail {

using tavu_package::detail::HashTable;

}  // namespace tavu_profile::detail
