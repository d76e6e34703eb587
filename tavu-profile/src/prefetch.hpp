// Asking the memory system for data before a loop reads it. A walk over sample records is bound by
// memory: a record is too large for the hardware prefetcher to stay ahead of a loop that reads a
// few of its fields, and a step's texts and metadata lie elsewhere on the heap, each a cache miss
// of its own. Asking some samples ahead lets these misses overlap instead of following one
// another. A prefetch changes no result and never faults, whatever the address.
#pragma once

#include <cstddef>
#include <utility>

namespace tavu_profile::detail {

inline constexpr std::size_t kCacheLineBytes = 64;

// The number of lines that `bytes` bytes from the start of a line span.
constexpr std::size_t cache_lines_of(std::size_t bytes) noexcept {
  return (bytes + kCacheLineBytes - 1) / kCacheLineBytes;
}

// Asks for the line that holds `address`.
[[gnu::always_inline]] inline void prefetch(const void* address) noexcept {
  __builtin_prefetch(address);
}

template <std::size_t... kLine>
[[gnu::always_inline]] inline void prefetch_lines(const char* start,
                                                  std::index_sequence<kLine...>) noexcept {
  (__builtin_prefetch(start + kLine * kCacheLineBytes), ...);
}

// Asks for one line per 64 bytes of `*object`, from its start: all of it when it starts on a line.
// In a walk over an array, a line that an element shares with the next is asked for with the next.
template <class T>
[[gnu::always_inline]] inline void prefetch_object(const T* object) noexcept {
  constexpr std::size_t kLines = cache_lines_of(sizeof(T));
  prefetch_lines(reinterpret_cast<const char*>(object), std::make_index_sequence<kLines>{});
}

}  // namespace tavu_profile::detail
