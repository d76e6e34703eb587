// An output file that treats what its path names with care.
//
// - A regular file (or none yet) appears complete or not at all: bytes go to a temporary twin in
//   the same folder, which commit() renames over it. The new file keeps the old one's permission
//   bits (and, where the process may set them, its owner and group). Destroyed without commit(),
//   the twin is removed and the target is untouched.
// - A symbolic link is followed: the file it leads to is written as above, and the link stays.
// - A FIFO or a device (/dev/null, a terminal) is opened and written in place, never replaced.
//   So is an open file reached through procfs (/dev/stdout, /dev/fd/N), which is appended to, so
//   that "-o /dev/stdout >> log" adds to the log.
//
// The twin is named ".NAME.tmp-PID-RANDOM" and held under an advisory lock while it is written.
// A writer killed mid-write leaves it behind; the next OutputFile created for the same target
// removes it, once its lock is free and its PID is no live process (see temporary_file.hpp in
// the sources). Another live writer's twin is never touched.
//
// Errors name the target as given and say why, with the system's reason ("No space left on
// device", "Permission denied"). One OutputFile is used from one thread at a time.
//
// Example:
//   auto file = tavu_io::OutputFile::create("summary.txt");
//   if (!file) return 1;
//   file->stream() << "42 kernels\n";
//   if (const auto done = file->commit(); !done) {
//     std::cerr << tavu_io::to_string(done.error()) << '\n';
//     return 1;
//   }
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>

#include <tavu_io/profile_error.hpp>

namespace tavu_io {

class OutputFile {
 public:
  // Prepares writing to `target`: removes its stale twins and creates a new one, or opens a
  // FIFO or device. Fails on a folder, a missing folder or a refused link. Opening a FIFO waits
  // for its reader.
  static std::expected<OutputFile, ProfileError> create(const std::filesystem::path& target);
  // Standard output (descriptor 1), written in place and left open; errors name it
  // "standard output".
  static OutputFile standard_output();

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // The stream to write to. Once a write fails it goes bad and write_error() says why.
  std::ostream& stream() noexcept;

  // The failure of a write so far ("cannot write: No space left on device"), or nothing.
  std::optional<ProfileError> write_error() const;

  // Writes what is buffered, then for a replaced file forces it to the disk and renames it over
  // the target. An error (a full disk, say) removes the twin and leaves the target untouched; a
  // file written in place keeps what reached it.
  std::expected<void, ProfileError> commit();

 private:
  struct State;
  explicit OutputFile(std::unique_ptr<State> state);
  void discard() noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace tavu_io
