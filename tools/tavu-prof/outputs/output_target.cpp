/*
 * Opens the output on the first call of stream(), hands its stream to the caller and finishes it
 * in commit(); failures to open or commit become CommandError(kExitInput) with tavu_io's text.
 */
#include "output_target.hpp"

#include <utility>

#include "command_error.hpp"

namespace tavu_prof {

OutputTarget::OutputTarget(std::string path) : path_(std::move(path)) {}

std::ostream& OutputTarget::stream() {
  // Opened once; later calls return the same file's stream, so successive writes follow on.
  if (!file_) {
    if (path_.empty()) {
      file_.emplace(tavu_io::OutputFile::standard_output());
    } else {
      auto created = tavu_io::OutputFile::create(path_);
      if (!created) throw CommandError(kExitInput, tavu_io::to_string(created.error()));
      file_.emplace(std::move(*created));
    }
  }
  return file_->stream();
}

void OutputTarget::commit() {
  stream();  // an empty result still makes an (empty) file
  if (auto committed = file_->commit(); !committed) {
    throw CommandError(kExitInput, tavu_io::to_string(committed.error()));
  }
}

void write_output(const std::string& path, std::string_view text) {
  OutputTarget target(path);
  target.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
  target.commit();
}

}  // namespace tavu_prof
