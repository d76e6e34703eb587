/*
 * Replaces the global operator new and delete so that heap use can be read from three shared
 * atomics. The new forms go through allocate, which stores the requested size in front of the
 * block and, while counting is on, raises the count, the live bytes and the peak. The delete forms
 * go through release, which reads that size back and lowers the live bytes. A probe notes the
 * count and live bytes at its start and reports later values against them. A block must be
 * released with the alignment it was allocated with, because the header length is derived from it.
 */
#include "allocation_counter.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

std::atomic<std::uint64_t> allocation_count{0};
std::atomic<std::uint64_t> live_bytes{0};
std::atomic<std::uint64_t> peak_bytes{0};
// Cleared while a timed loop runs: the shared counters would make threads that allocate contend.
std::atomic<bool> counting{true};
// Marks, in a block's stored size, a block allocated while counting was off: its release is not
// counted either.
constexpr std::size_t kUncounted = std::size_t{1} << 63U;

// Each block carries its requested size just before the pointer handed out, in a header that keeps
// malloc's alignment (or the over-alignment asked for).
constexpr std::size_t kHeader = 16;

std::size_t header_for(std::size_t alignment) noexcept {
  // Plain new passes 0 and gets 16 bytes; an alignment of 64 gets 64, so the address after the
  // header stays as aligned as the base.
  return std::max(kHeader, alignment);
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  const std::size_t header = header_for(alignment);
  // Keeps the sums below from wrapping: header and rounding together add less than 2 * header.
  if (size > std::numeric_limits<std::size_t>::max() - 2 * header) return nullptr;
  void* base = nullptr;
  if (alignment <= kHeader) {
    base = std::malloc(size + header);
  } else {
    // aligned_alloc takes a multiple of the alignment. For size 100 and alignment 64 this is 227 /
    // 64 * 64 = 192: a header of 64 and 128 bytes for the caller.
    const std::size_t total = (size + header + alignment - 1) / alignment * alignment;
    base = std::aligned_alloc(alignment, total);
  }
  if (base == nullptr) return nullptr;
  std::byte* user = static_cast<std::byte*>(base) + header;
  if (!counting.load(std::memory_order_relaxed)) {
    const std::size_t stored = size | kUncounted;
    std::memcpy(user - sizeof(std::size_t), &stored, sizeof(std::size_t));
    return user;
  }
  std::memcpy(user - sizeof(std::size_t), &size, sizeof(std::size_t));

  allocation_count.fetch_add(1, std::memory_order_relaxed);
  // fetch_add returns the level before the addition, so size is added again to get the level this
  // allocation reached.
  const std::uint64_t live = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  std::uint64_t peak = peak_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this level is stored or another thread
  // has stored one at least as high.
  while (live > peak && !peak_bytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return user;
}

void release(void* pointer, std::size_t alignment) noexcept {
  if (pointer == nullptr) return;
  std::byte* user = static_cast<std::byte*>(pointer);
  std::size_t size = 0;
  std::memcpy(&size, user - sizeof(std::size_t), sizeof(std::size_t));
  // The block's own mark decides, not the current switch: a counted block freed during a pause
  // must still lower live_bytes, or the level would stay too high.
  if ((size & kUncounted) == 0) live_bytes.fetch_sub(size, std::memory_order_relaxed);
  std::free(user - header_for(alignment));
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* pointer = allocate(size, alignment);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

std::size_t to_size(std::align_val_t alignment) noexcept {
  return static_cast<std::size_t>(alignment);
}

}  // namespace

namespace tavu_bench {

AllocationProbe::AllocationProbe() noexcept
    : allocations_at_start_(allocation_count.load(std::memory_order_relaxed)),
      live_at_start_(live_bytes.load(std::memory_order_relaxed)) {
  // Forgets earlier peaks, which would otherwise show up as extra bytes of this probe.
  peak_bytes.store(live_at_start_, std::memory_order_relaxed);
}

// The peak is net of releases: from 1000 live bytes, freeing 300 and allocating 500 reaches 1200,
// so 200 extra bytes.
AllocationStats AllocationProbe::stats() const noexcept {
  const std::uint64_t peak = peak_bytes.load(std::memory_order_relaxed);
  return AllocationStats{
      .allocations = allocation_count.load(std::memory_order_relaxed) - allocations_at_start_,
      .peak_extra_bytes = peak > live_at_start_ ? peak - live_at_start_ : 0};
}

AllocationCountingPause::AllocationCountingPause() noexcept {
  counting.store(false, std::memory_order_relaxed);
}

// Sets the switch to true whatever it was before, so the first of several overlapping pauses to
// end resumes counting.
AllocationCountingPause::~AllocationCountingPause() {
  counting.store(true, std::memory_order_relaxed);
}

}  // namespace tavu_bench

// The replaceable global allocation functions.
void* operator new(std::size_t size) {
  return allocate_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
  return allocate_or_throw(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, to_size(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, to_size(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, to_size(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, to_size(alignment));
}

void operator delete(void* pointer) noexcept {
  release(pointer, 0);
}
void operator delete[](void* pointer) noexcept {
  release(pointer, 0);
}
// The size argument is ignored, since the header already holds the requested size.
void operator delete(void* pointer, std::size_t) noexcept {
  release(pointer, 0);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  release(pointer, 0);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  release(pointer, 0);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  release(pointer, 0);
}
void operator delete(void* pointer, std::align_val_t alignment) noexcept {
  release(pointer, to_size(alignment));
}
void operator delete[](void* pointer, std::align_val_t alignment) noexcept {
  release(pointer, to_size(alignment));
}
void operator delete(void* pointer, std::size_t, std::align_val_t alignment) noexcept {
  release(pointer, to_size(alignment));
}
void operator delete[](void* pointer, std::size_t, std::align_val_t alignment) noexcept {
  release(pointer, to_size(alignment));
}
void operator delete(void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  release(pointer, to_size(alignment));
}
void operator delete[](void* pointer, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  release(pointer, to_size(alignment));
}
