// The compression of Parquet pages: none, SNAPPY (libsnappy) and ZSTD (libzstd), both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <zstd.h>

namespace tavu_io::detail::parquet {

// The codec's name for messages ("GZIP", "codec 9").
std::string codec_name(std::int32_t codec);

// True for the codecs this reader decompresses.
bool codec_supported(std::int32_t codec) noexcept;

// A decompression context, one per thread.
class PageDecompressor {
 public:
  PageDecompressor();
  PageDecompressor(const PageDecompressor&) = delete;
  PageDecompressor& operator=(const PageDecompressor&) = delete;
  ~PageDecompressor();

  // Decompresses `in` into exactly `size` bytes at `out`; throws DecodeFailure when the bytes are
  // damaged or decompress to another size.
  void decompress(std::int32_t codec, std::string_view in, char* out, std::size_t size);

 private:
  ZSTD_DCtx* zstd_;
};

// Appends `in` compressed with zstd at `level` (or copied, when `compress` is false) to `out`.
void compress_page(bool compress, int level, std::string_view in, std::string& out,
                   ZSTD_CCtx* context);

}  // namespace tavu_io::detail::parquet
