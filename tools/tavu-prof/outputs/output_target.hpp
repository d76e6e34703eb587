// Where a result goes: standard output, or the file named by -o (a regular file appears complete
// or not at all; a FIFO, a device or /dev/stdout is written in place; see tavu_io::OutputFile).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <tavu_io/output_file.hpp>

namespace tavu_prof {

class OutputTarget {
 public:
  // An empty `path` means standard output.
  explicit OutputTarget(std::string path);

  // The stream to write to; the file (or its temporary twin) is opened on first use.
  std::ostream& stream();
  // Writes out what is buffered and puts the file into place. A failed write throws
  // CommandError(kExitInput) that says why ("standard output: cannot write: No space left on
  // device").
  void commit();

  bool to_file() const noexcept { return !path_.empty(); }

 private:
  std::string path_;
  std::optional<tavu_io::OutputFile> file_;
};

// Writes `text` to the target and commits it.
void write_output(const std::string& path, std::string_view text);

}  // namespace tavu_prof
