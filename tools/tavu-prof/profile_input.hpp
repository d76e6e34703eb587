// Reading the profiles named on the command line.
#pragma once

#include <string>
#include <vector>

#include <tavu_package/profile_table.hpp>

namespace tavu_prof {

// Reads the profile file `name` ("-" is standard input) into a compact table, drawing a progress
// line on a terminal. A file that cannot be used throws CommandError(kExitInput) with the reader's
// one-line message.
tavu_package::ProfileTable load_profile(const std::string& name);

// Throws CommandError(kExitUsage) when `names` holds "-" (standard input) more than once: the
// second reading would find it used up.
void require_standard_input_once(const std::vector<std::string>& names);

}  // namespace tavu_prof
