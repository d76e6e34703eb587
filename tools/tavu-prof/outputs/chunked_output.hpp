// Text built in memory and handed to a stream a megabyte at a time, so that writing a large trace
// needs neither the whole text in memory nor a stream call per record.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace tavu_prof {

class ChunkedOutput {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20U;

  explicit ChunkedOutput(std::ostream& out) : out_(out) { text_.reserve(kChunkBytes + 4096); }

  // The text not yet written; append to it.
  std::string& text() noexcept { return text_; }

  // Writes the text once it holds at least a chunk.
  void flush_if_full() {
    if (text_.size() >= kChunkBytes) flush();
  }

  // Writes whatever is held.
  void flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

 private:
  std::ostream& out_;
  std::string text_;
};

}  // namespace tavu_prof
