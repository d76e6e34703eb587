// Asking the operating system to back a table's large columns with huge pages.
#pragma once

#include <cstddef>
#include <span>

namespace tavu_io::detail {

// Advises the system to back the `bytes` at `data` with huge pages, where they are a table
// column's storage of whole 2 MiB blocks from its start (see tavu_package::detail::
// ColumnAllocator), before anything is written there: each page fault then maps 2 MiB rather than
// 4 KiB, and the column takes few TLB entries. Does nothing for other storage or on systems without
// the advice.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

template <class T>
void advise_huge_pages(std::span<T> column) noexcept {
  advise_huge_pages(column.data(), column.size_bytes());
}

}  // namespace tavu_io::detail
