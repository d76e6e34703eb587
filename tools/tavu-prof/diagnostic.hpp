// The tool's lines on standard error: "tavu-prof: MESSAGE", one line each, with the message's
// control characters escaped, so that a file name or an argument quoted in it cannot drive the
// terminal.
#pragma once

#include <string_view>

namespace tavu_prof {

// Prints "tavu-prof: MESSAGE" (line breaks in MESSAGE become spaces).
void print_diagnostic(std::string_view message);

// Prints "tavu-prof: warning: MESSAGE": something the user likely did not mean, which does not
// change the result or the exit status.
void warn(std::string_view message);

}  // namespace tavu_prof
