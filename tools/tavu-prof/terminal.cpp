/*
 * Decides what may be written to a terminal and draws the progress line on standard error. Both
 * update methods redraw that line in place and share last_shown_ to skip unchanged figures, while
 * drawn_ records whether there is a line for finish to erase.
 */
#include "terminal.hpp"

#include <cstdlib>

#include <fmt/core.h>
#include <unistd.h>

#include "command_error.hpp"
#include "table_output.hpp"

namespace tavu_prof {

bool is_terminal(std::FILE* stream) noexcept {
  return ::isatty(::fileno(stream)) == 1;
}

void refuse_terminal_output(std::string_view what) {
  if (!is_terminal(stdout)) return;
  throw CommandError(
      kExitUsage, fmt::format("would print {} onto the terminal; give -o FILE or pipe it", what));
}

bool colour_on_stdout() noexcept {
  const char* no_colour = std::getenv("NO_COLOR");
  return (no_colour == nullptr || *no_colour == '\0') && is_terminal(stdout);
}

bool colour_on_output(std::string_view output) noexcept {
  return output.empty() && colour_on_stdout();
}

// The label is usually a file name: its control characters are escaped, so that it cannot drive
// the terminal.
ProgressLine::ProgressLine(std::string_view label, bool wanted)
    : label_(printable(label)), enabled_(wanted && is_terminal(stderr)) {}

// Erases the line even when an exception ends the reading early.
ProgressLine::~ProgressLine() {
  finish();
}

void ProgressLine::update(std::uint64_t done, std::uint64_t total) {
  if (!enabled_) return;
  // Percent when the size is known, whole megabytes otherwise (a pipe).
  const std::uint64_t shown = total != 0 ? done * 100 / total : done >> 20U;
  // With a total of 200, done values of 50 and 51 both show 25%, so the second writes nothing.
  if (shown == last_shown_) return;
  last_shown_ = shown;
  if (total != 0) {
    fmt::print(stderr, "\r\x1b[Kreading {}: {}% of {} MB", label_, shown, total >> 20U);
  } else {
    fmt::print(stderr, "\r\x1b[Kreading {}: {} MB", label_, shown);
  }
  // The line has no newline, so it is flushed explicitly to appear at once.
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressLine::update_count(std::uint64_t done, std::uint64_t total) {
  if (!enabled_ || done == last_shown_) return;
  last_shown_ = done;
  fmt::print(stderr, "\r\x1b[Kreading {}: {} of {}", label_, done, total);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressLine::finish() {
  // Makes a second call harmless, such as the destructor's after an explicit finish.
  if (!drawn_) return;
  fmt::print(stderr, "\r\x1b[K");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace tavu_prof
