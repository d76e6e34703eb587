// Text written to a stream in large blocks, compressed with zstd on the way when asked.
#pragma once

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include <zstd.h>

namespace tavu_io::detail {

class TextOutput {
 public:
  // `level` is the zstd level, used when `compress` is set.
  TextOutput(std::ostream& out, bool compress, int level);
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;
  ~TextOutput();

  // The text to append to; it is passed on to the stream by write_pending() and finish().
  std::string& text() noexcept { return text_; }
  // Passes the text gathered so far on when it has grown past a block; an error text when the
  // stream fails.
  std::expected<void, std::string> write_pending();
  // Passes everything on, ends the compressed frame and flushes the stream.
  std::expected<void, std::string> finish();

 private:
  std::expected<void, std::string> pass_on(ZSTD_EndDirective directive);

  std::ostream& out_;
  std::string text_;
  ZSTD_CCtx* compressor_ = nullptr;
  std::unique_ptr<char[]> compressed_;
  std::size_t compressed_capacity_ = 0;
};

}  // namespace tavu_io::detail
