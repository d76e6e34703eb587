/*
 * Turns a column's address and size into one madvise call over whole blocks, on Linux builds that
 * define the advice.
 */
#include "huge_pages.hpp"

#include <cstdint>

#include <tavu_package/profile_table.hpp>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tavu_io::detail {

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kBlock = tavu_package::detail::kColumnBlockBytes;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  // The length below is rounded up, 3 MiB to 4 MiB, so the storage must reach the end of its last
  // block.
  if (bytes < kBlock || address % kBlock != 0) return;
  // Only advice: where the system declines, the column works all the same.
  static_cast<void>(madvise(reinterpret_cast<void*>(address),
                            (bytes + kBlock - 1) / kBlock * kBlock, MADV_HUGEPAGE));
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

}  // namespace tavu_io::detail
