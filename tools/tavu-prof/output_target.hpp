// Where a result goes: standard output, or the file named by -o, which appears complete or not at
// all.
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

  // The stream to write to; the file's temporary twin is created on first use.
  std::ostream& stream();
  // Flushes, and renames the file into place. A failed write throws CommandError(kExitInput).
  void commit();

  bool to_file() const noexcept { return !path_.empty(); }

 private:
  std::string path_;
  std::optional<tavu_io::OutputFile> file_;
};

// Writes `text` to the target and commits it.
void write_output(const std::string& path, std::string_view text);

}  // namespace tavu_prof
