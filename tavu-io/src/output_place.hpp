// Where writing to a path lands: the file at the end of its chain of symbolic links, and whether
// that file is replaced (a regular file, or none yet) or written in place (a FIFO, a device, or
// an open file reached through /dev/stdout, /dev/fd/N or /proc/PID/fd/N).
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavu_io::detail {

enum class OutputKind {
  Replace,        // a regular file or nothing: written beside, then renamed over
  InPlace,        // a FIFO or a device: opened and written as it is
  AppendInPlace,  // an open file the process reaches through procfs: opened and appended to
};

struct OutputPlace {
  OutputKind kind = OutputKind::Replace;
  // The file to replace or open: the last link's target, or for AppendInPlace the procfs link.
  std::filesystem::path path;
  // The file that is there now (for Replace: the one whose mode and owner its successor keeps).
  std::optional<struct stat> existing;
};

// Follows `target`'s symbolic links (at most 40) without opening anything. A link that another
// user owns in a sticky folder that anyone may write to (such as /tmp) is refused, as the kernel
// refuses to follow it. The error is the text after "cannot write: ".
std::expected<OutputPlace, std::string> find_output_place(const std::filesystem::path& target);

}  // namespace tavu_io::detail
