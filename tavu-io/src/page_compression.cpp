/*
 * Moves page bytes between their compressed and plain forms. On reading, the codec number picks a
 * plain copy, snappy or zstd, and a page passes only when it yields exactly the byte count its
 * header declares; anything else ends in decode_fail. On writing, compress_page appends the page
 * as it is or compressed with zstd, using a context the caller supplies, while a PageDecompressor
 * keeps one context of its own for its lifetime.
 */
#include "page_compression.hpp"

#include <cstring>
#include <new>

#include <snappy-c.h>

#include "parquet_encoding.hpp"
#include "parquet_metadata.hpp"

namespace tavu_io::detail::parquet {

std::string codec_name(std::int32_t codec) {
  switch (codec) {
    case kUncompressed:
      return "UNCOMPRESSED";
    case kSnappy:
      return "SNAPPY";
    case kGzip:
      return "GZIP";
    case 3:
      return "LZO";
    case 4:
      return "BROTLI";
    case 5:
      return "LZ4";
    case kZstd:
      return "ZSTD";
    case 7:
      return "LZ4_RAW";
    default:
      return "codec " + std::to_string(codec);
  }
}

// Has to accept the same codecs as the cases of PageDecompressor::decompress, which throws for the
// rest.
bool codec_supported(std::int32_t codec) noexcept {
  return codec == kUncompressed || codec == kSnappy || codec == kZstd;
}

PageDecompressor::PageDecompressor() : zstd_(ZSTD_createDCtx()) {
  if (zstd_ == nullptr) throw std::bad_alloc();
}

PageDecompressor::~PageDecompressor() {
  ZSTD_freeDCtx(zstd_);
}

void PageDecompressor::decompress(std::int32_t codec, std::string_view in, char* out,
                                  std::size_t size) {
  const auto wrong_size = [&](std::size_t got) {
    decode_fail("the page decompresses to " + std::to_string(got) + " bytes, not the " +
                std::to_string(size) + " its header declares");
  };
  switch (codec) {
    case kUncompressed:
      if (in.size() != size) wrong_size(in.size());
      // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
      if (size > 0) std::memcpy(out, in.data(), size);
      return;
    case kSnappy: {
      std::size_t length = 0;
      if (snappy_uncompressed_length(in.data(), in.size(), &length) != SNAPPY_OK) {
        decode_fail("the page is not valid SNAPPY data");
      }
      // Compared before anything is written, because `out` has room for just `size` bytes.
      if (length != size) wrong_size(length);
      if (snappy_uncompress(in.data(), in.size(), out, &length) != SNAPPY_OK || length != size) {
        decode_fail("the page is not valid SNAPPY data");
      }
      return;
    }
    case kZstd: {
      // `size` is passed as the room in `out`, so a page that expands further comes back as an
      // error and only a shorter one reaches the size check below.
      const std::size_t got = ZSTD_decompressDCtx(zstd_, out, size, in.data(), in.size());
      if (ZSTD_isError(got) != 0U) {
        decode_fail(std::string("the page is not valid ZSTD data: ") + ZSTD_getErrorName(got));
      }
      if (got != size) wrong_size(got);
      return;
    }
    default:
      decode_fail("pages compressed with " + codec_name(codec) +
                  ", which this reader does not decompress (it reads UNCOMPRESSED, SNAPPY and "
                  "ZSTD)");
  }
}

void compress_page(bool compress, int level, std::string_view in, std::string& out,
                   ZSTD_CCtx* context) {
  if (!compress) {
    out += in;
    return;
  }
  const std::size_t start = out.size();
  const std::size_t bound = ZSTD_compressBound(in.size());
  // Grows `out` by the worst case so that zstd writes straight behind the bytes already there; the
  // last resize cuts the unused tail.
  out.resize(start + bound);
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
  const std::size_t size = ZSTD_compress2(context, out.data() + start, bound, in.data(), in.size());
  if (ZSTD_isError(size) != 0U) throw std::bad_alloc();
  out.resize(start + size);
}

}  // namespace tavu_io::detail::parquet
