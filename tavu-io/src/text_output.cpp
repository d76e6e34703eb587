/*
 * Gathers text in a string and hands it to a stream in blocks of 1 MiB or more, through zstd when
 * asked. Callers append to the string, call write_pending() as they go, and must end with
 * finish(): the destructor only frees the compressor, so text not yet passed on would be lost and
 * a compressed frame left open.
 */
#include "text_output.hpp"

#include <new>
#include <ostream>

namespace tavu_io::detail {
namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20U;

}  // namespace

TextOutput::TextOutput(std::ostream& out, bool compress, int level) : out_(out) {
  // The spare quarter lets the text run 256 KiB past a block before the string has to move.
  text_.reserve(kBlock + kBlock / 4);
  if (!compress) return;
  compressor_ = ZSTD_createCCtx();
  if (compressor_ == nullptr) throw std::bad_alloc();
  ZSTD_CCtx_setParameter(compressor_, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(compressor_, ZSTD_c_checksumFlag, 1);
  compressed_capacity_ = ZSTD_CStreamOutSize();
  compressed_.reset(new char[compressed_capacity_]);
}

TextOutput::~TextOutput() {
  ZSTD_freeCCtx(compressor_);
}

std::expected<void, std::string> TextOutput::write_pending() {
  if (text_.size() < kBlock) return {};
  return pass_on(ZSTD_e_continue);
}

std::expected<void, std::string> TextOutput::finish() {
  if (auto passed = pass_on(ZSTD_e_end); !passed) return passed;
  out_.flush();
  if (!out_) return std::unexpected(std::string("cannot write"));
  return {};
}

std::expected<void, std::string> TextOutput::pass_on(ZSTD_EndDirective directive) {
  if (compressor_ == nullptr) {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  } else {
    ZSTD_inBuffer in{text_.data(), text_.size(), 0};
    while (true) {
      ZSTD_outBuffer block{compressed_.get(), compressed_capacity_, 0};
      const std::size_t left = ZSTD_compressStream2(compressor_, &block, &in, directive);
      if (ZSTD_isError(left) != 0U) {
        return std::unexpected(std::string("cannot compress: ") + ZSTD_getErrorName(left));
      }
      out_.write(compressed_.get(), static_cast<std::streamsize>(block.pos));
      // While more text may follow, it is enough that all input was taken, even if zstd still
      // holds output back; at the end, 0 means the frame is fully written out.
      const bool done = directive == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done || !out_) break;
    }
  }
  text_.clear();
  if (!out_) return std::unexpected(std::string("cannot write"));
  return {};
}

}  // namespace tavu_io::detail
