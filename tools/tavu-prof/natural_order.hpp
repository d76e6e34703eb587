// The library's order of names that hold numbers, under the names the tool's tables use.
#pragma once

#include <tavu_profile/natural_order.hpp>

namespace tavu_prof {

using tavu_profile::natural_compare;
using tavu_profile::natural_less;

}  // namespace tavu_prof
