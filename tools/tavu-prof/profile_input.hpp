// Reading the profiles named on the command line.
#pragma once

#include <string>

#include <tavu_package/profile.hpp>

namespace tavu_prof {

// Reads the profile file `name` ("-" is standard input), drawing a progress line on a terminal.
// A file that cannot be used throws CommandError(kExitInput) with the reader's one-line message.
tavu_package::ProfileReport load_profile(const std::string& name);

}  // namespace tavu_prof
