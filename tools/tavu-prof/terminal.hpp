// What the tool may do on the user's terminal: colour and a progress line, and neither in pipes,
// files or CI logs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tavu_prof {

// True when `stream` is a terminal.
bool is_terminal(std::FILE* stream) noexcept;

// For output that is far too long to read on a terminal and would bury it (a profile, a trace):
// when standard output is a terminal, throws CommandError(kExitUsage) "would print WHAT onto the
// terminal; give -o FILE or pipe it"; otherwise does nothing.
void refuse_terminal_output(std::string_view what);

// True when standard output is a terminal and NO_COLOR is unset or empty.
bool colour_on_stdout() noexcept;
// Whether a result written to `output` (a path given to -o; empty for standard output) is
// coloured: only on standard output, as colour_on_stdout says.
bool colour_on_output(std::string_view output) noexcept;

// A self-overwriting "reading NAME: 42%" line on standard error, drawn only when standard error
// is a terminal, redrawn only when the shown figure changes, and erased by finish(). The label is
// shown with its control characters escaped.
class ProgressLine {
 public:
  // `wanted` false draws nothing, as when standard error is no terminal.
  explicit ProgressLine(std::string_view label, bool wanted = true);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const noexcept { return enabled_; }
  // "reading LABEL: 42% of 368 MB" (or "...: 12 MB" when the total is not known).
  void update(std::uint64_t done, std::uint64_t total);
  // "reading LABEL: 12 of 40".
  void update_count(std::uint64_t done, std::uint64_t total);
  void finish();

 private:
  std::string label_;
  bool enabled_;
  bool drawn_ = false;
  std::uint64_t last_shown_ = UINT64_MAX;
};

}  // namespace tavu_prof
