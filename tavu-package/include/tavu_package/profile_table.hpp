// A compact, immutable profile: the content of a ProfileReport as columns.
//
// A ProfileReport gives every sample its own copy of its step, with heap copies of every text and
// list: several hundred bytes and a few heap blocks per sample, scattered over the heap. A
// ProfileTable holds the same content in one array per field (a column), indexed by the sample's
// position in the profile: tile 0's samples first, in stored order, then tile 1's, and so on. A
// tile is a range of those positions. Every distinct text is stored once, in the table's TextPool,
// and a column holds its id; metadata entries and exchange activities lie in two flat arrays, each
// sample owning a range of them. A walk over a few fields reads a few dense arrays.
//
// A table is built by ProfileTableBuilder (profile_table_builder.hpp) or converted from records by
// from_report, and never changes afterwards: any number of threads may read one table at once.
// Moving it moves a few pointers. Spans and text views it hands out stay valid while the table
// lives and is not assigned to.
//
// Example:
//   const auto table = tavu_package::ProfileTable::from_report(report);
//   const tavu_package::SampleRange first_tile = table.tile_samples(0);
//   std::string_view kernel = table.text(table.kernels()[first_tile.begin]);  // "gemm"
//   bool same = table.to_report() == report;                                  // true
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tavu_package/profile.hpp>
#include <tavu_package/text_pool.hpp>

namespace tavu_package {

namespace detail {

// Columns of 2 MiB or more take whole blocks of this size on boundaries of this size.
inline constexpr std::size_t kColumnBlockBytes = std::size_t{2} << 20U;

// The allocator of a table's columns. A column that grows by resize leaves its new elements of
// trivial types unwritten rather than zeroed: whoever grows it writes every one (a reader that
// decodes straight into the columns pays for no second pass over them). A column of
// kColumnBlockBytes or more takes whole blocks on a block boundary, so that an operating system
// can back it with huge pages (each page fault and TLB entry then covers 2 MiB, not 4 KiB).
template <class T>
struct ColumnAllocator {
  using value_type = T;

  ColumnAllocator() noexcept = default;
  template <class U>
  explicit(false) ColumnAllocator(const ColumnAllocator<U>& /*other*/) noexcept {}

  [[nodiscard]] static T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kColumnBlockBytes) return std::allocator<T>().allocate(count);
    return static_cast<T*>(::operator new(whole_blocks(bytes), block_alignment()));
  }

  static void deallocate(T* pointer, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kColumnBlockBytes) return std::allocator<T>().deallocate(pointer, count);
    ::operator delete(pointer, whole_blocks(bytes), block_alignment());
  }

  // The bytes that allocate(count) takes from the heap.
  [[nodiscard]] static std::size_t allocation_bytes(std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    return bytes < kColumnBlockBytes ? bytes : whole_blocks(bytes);
  }

  // Elements of trivial types made without a value are left unwritten.
  template <class U, class... Args>
  static void construct(U* place, Args&&... args) {
    if constexpr (sizeof...(Args) == 0 && std::is_trivially_copyable_v<U> &&
                  std::is_trivially_destructible_v<U>) {
      static_cast<void>(place);
    } else {
      ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
  }

  template <class U>
  friend bool operator==(const ColumnAllocator&, const ColumnAllocator<U>&) noexcept {
    return true;
  }

 private:
  static std::size_t whole_blocks(std::size_t bytes) noexcept {
    return (bytes + kColumnBlockBytes - 1) / kColumnBlockBytes * kColumnBlockBytes;
  }
  static std::align_val_t block_alignment() noexcept { return std::align_val_t{kColumnBlockBytes}; }
};

// One column of a table.
template <class T>
using Column = std::vector<T, ColumnAllocator<T>>;

}  // namespace detail

// One metadata entry, its name and value by id.
struct MetadataIds {
  TextId name = 0;
  TextId value = 0;
  friend bool operator==(const MetadataIds&, const MetadataIds&) = default;
};

// The fields of one sample that have one value each, texts by id: everything of a CycleSample but
// its metadata and exchange activities.
struct SampleRow {
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  TextId operation = 0;
  TextId kernel = 0;
  std::uint32_t exchange_event_cycles = 0;
  friend bool operator==(const SampleRow&, const SampleRow&) = default;
};

// The positions [begin, end) of some samples in the table's columns.
struct SampleRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  [[nodiscard]] std::size_t size() const noexcept { return end - begin; }
  [[nodiscard]] bool empty() const noexcept { return begin == end; }
};

class ProfileTableBuilder;

class ProfileTable {
 public:
  // There is no default constructor, not even a private one: a table comes from
  // ProfileTableBuilder::finish or from from_report. Without one, a braced `{}` argument to a
  // function overloaded for a ProfileReport and a ProfileTable can only mean the report.
  ProfileTable(const ProfileTable&) = default;
  ProfileTable(ProfileTable&&) noexcept = default;
  ProfileTable& operator=(const ProfileTable&) = default;
  ProfileTable& operator=(ProfileTable&&) noexcept = default;
  ~ProfileTable() = default;

  // The table of a report: the same tiles, samples, texts and lists in the same order. Interns
  // every text of every sample: one pass over the report, with one hash of each text. Past the
  // builder's limits (2^32 metadata entries, activities or distinct texts) it throws as
  // ProfileTableBuilder does.
  [[nodiscard]] static ProfileTable from_report(const ProfileReport& report);

  // The records again: from_report(report).to_report() == report for every report. Allocates
  // every sample's texts and lists anew.
  [[nodiscard]] ProfileReport to_report() const;

  [[nodiscard]] std::uint64_t clock_hz() const noexcept { return clock_hz_; }
  [[nodiscard]] std::size_t tile_count() const noexcept { return physical_tiles_.size(); }
  [[nodiscard]] std::size_t sample_count() const noexcept { return start_cycles_.size(); }

  // ---- Tiles, in stored order ----

  // The physical tile number of every tile; numbers may repeat.
  [[nodiscard]] std::span<const std::uint32_t> physical_tiles() const noexcept {
    return physical_tiles_;
  }
  // Where every tile's samples begin, and after the last entry for the last tile the sample
  // count: tile_count() + 1 entries, ascending.
  [[nodiscard]] std::span<const std::uint64_t> tile_starts() const noexcept {
    return tile_starts_;
  }
  // The positions of the samples of tile `tile` (below tile_count()), in stored order.
  [[nodiscard]] SampleRange tile_samples(std::size_t tile) const noexcept {
    return {static_cast<std::size_t>(tile_starts_[tile]),
            static_cast<std::size_t>(tile_starts_[tile + 1])};
  }

  // ---- Sample columns: sample_count() entries each, by sample position ----

  [[nodiscard]] std::span<const std::uint32_t> start_cycles() const noexcept {
    return start_cycles_;
  }
  [[nodiscard]] std::span<const std::uint32_t> end_cycles() const noexcept { return end_cycles_; }
  [[nodiscard]] std::span<const ProfileStepKind> kinds() const noexcept { return kinds_; }
  [[nodiscard]] std::span<const std::uint32_t> local_indices() const noexcept {
    return local_indices_;
  }
  [[nodiscard]] std::span<const std::uint32_t> phases() const noexcept { return phases_; }
  [[nodiscard]] std::span<const std::uint32_t> epochs() const noexcept { return epochs_; }
  [[nodiscard]] std::span<const TextId> operations() const noexcept { return operations_; }
  [[nodiscard]] std::span<const TextId> kernels() const noexcept { return kernels_; }
  [[nodiscard]] std::span<const std::uint32_t> exchange_event_cycles() const noexcept {
    return exchange_event_cycles_;
  }

  // The single-valued fields of one sample (below sample_count()).
  [[nodiscard]] SampleRow row(std::size_t sample) const noexcept;

  // ---- Metadata entries and exchange activities ----

  // Sample s owns the entries from metadata_starts()[s] to metadata_starts()[s + 1]:
  // sample_count() + 1 entries, ascending.
  [[nodiscard]] std::span<const std::uint32_t> metadata_starts() const noexcept {
    return metadata_starts_;
  }
  [[nodiscard]] std::span<const MetadataIds> metadata_entries() const noexcept {
    return metadata_;
  }
  // The metadata entries of one sample, in stored order.
  [[nodiscard]] std::span<const MetadataIds> metadata(std::size_t sample) const noexcept {
    return std::span(metadata_).subspan(metadata_starts_[sample],
                                        metadata_starts_[sample + 1] - metadata_starts_[sample]);
  }

  // Sample s owns the activities from activity_starts()[s] to activity_starts()[s + 1].
  [[nodiscard]] std::span<const std::uint32_t> activity_starts() const noexcept {
    return activity_starts_;
  }
  [[nodiscard]] std::span<const ProfileExchangeActivity> activities() const noexcept {
    return activities_;
  }
  // The exchange activities of one sample, in stored order.
  [[nodiscard]] std::span<const ProfileExchangeActivity> exchange_activities(
      std::size_t sample) const noexcept {
    return std::span(activities_).subspan(
        activity_starts_[sample], activity_starts_[sample + 1] - activity_starts_[sample]);
  }

  // ---- Texts ----

  // The pool of every text that some sample uses, and of no other. Ids number the texts in the
  // order of their first use: walking the samples in order, each sample's operation, kernel, then
  // each metadata entry's name and value. So equal content gives equal tables.
  [[nodiscard]] const TextPool& texts() const noexcept { return texts_; }
  // The text of `id` (below texts().size()).
  [[nodiscard]] std::string_view text(TextId id) const noexcept { return texts_.text(id); }

  // Heap bytes held by the table: what it keeps resident.
  [[nodiscard]] std::size_t heap_bytes() const noexcept;

  // Equal content: the same clock, tiles, samples, texts and lists in the same order.
  friend bool operator==(const ProfileTable&, const ProfileTable&) = default;

 private:
  friend class ProfileTableBuilder;
  struct Empty {};
  explicit ProfileTable(Empty) noexcept {}

  std::uint64_t clock_hz_ = 0;
  detail::Column<std::uint32_t> physical_tiles_;
  detail::Column<std::uint64_t> tile_starts_;
  detail::Column<std::uint32_t> start_cycles_;
  detail::Column<std::uint32_t> end_cycles_;
  detail::Column<ProfileStepKind> kinds_;
  detail::Column<std::uint32_t> local_indices_;
  detail::Column<std::uint32_t> phases_;
  detail::Column<std::uint32_t> epochs_;
  detail::Column<TextId> operations_;
  detail::Column<TextId> kernels_;
  detail::Column<std::uint32_t> exchange_event_cycles_;
  detail::Column<std::uint32_t> metadata_starts_;
  detail::Column<MetadataIds> metadata_;
  detail::Column<std::uint32_t> activity_starts_;
  detail::Column<ProfileExchangeActivity> activities_;
  TextPool texts_;
};

}  // namespace tavu_package
