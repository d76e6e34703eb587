// The one way a subcommand fails: an exit status and the message that follows "tavu-prof: ".
#pragma once

#include <stdexcept>
#include <string>

namespace tavu_prof {

inline constexpr int kExitInput = 1;   // the input could not be used
inline constexpr int kExitUsage = 2;   // a malformed command line
inline constexpr int kExitSlower = 3;  // calibrate --check found a slowdown

class CommandError : public std::runtime_error {
 public:
  CommandError(int exit_status, const std::string& message)
      : std::runtime_error(message), exit_status_(exit_status) {}
  int exit_status() const noexcept { return exit_status_; }

 private:
  int exit_status_;
};

}  // namespace tavu_prof
