// An output file that appears complete or not at all: bytes go to a temporary file in the target's
// folder, which commit() renames over the target. Destroyed without commit(), the temporary file
// is removed and the target is untouched.
#pragma once

#include <expected>
#include <filesystem>
#include <fstream>

#include <tavu_io/profile_error.hpp>

namespace tavu_io {

class OutputFile {
 public:
  // Creates the temporary file beside `target`; the error names `target`.
  static std::expected<OutputFile, ProfileError> create(const std::filesystem::path& target);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  std::ostream& stream() noexcept { return stream_; }

  // Flushes, closes and renames the temporary file over the target. An error (a full disk, say)
  // removes the temporary file and leaves the target untouched.
  std::expected<void, ProfileError> commit();

 private:
  OutputFile(std::filesystem::path target, std::filesystem::path temporary);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::ofstream stream_;
  bool committed_ = false;
};

}  // namespace tavu_io
