#include "parquet_reading.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tavu_package/profile_table_builder.hpp>

#include "file_error.hpp"
#include "huge_pages.hpp"
#include "parallel_runs.hpp"
#include "parquet_footer.hpp"
#include "row_group_reading.hpp"

namespace tavu_io::detail {
namespace {

using tavu_package::ProfileTable;
using tavu_package::ProfileTableBuilder;
using tavu_package::SampleSlots;
using tavu_package::TextId;

// Where the row groups read so far end: their rows, the last one's tile and the row where that
// tile's rows start.
struct Position {
  std::uint64_t rows = 0;
  std::optional<std::uint32_t> last_tile;
  std::uint64_t last_tile_start = 0;

  // Moves past the rows of a group read after them.
  void advance(const GroupPlace& place, const GroupResult& group) {
    if (place.rows == 0) return;
    const TileRun& first = group.runs.front();
    const TileRun& last = group.runs.back();
    if (!last_tile || first.tile != *last_tile) last_tile_start = rows;
    if (last.tile != first.tile) last_tile_start = rows + last.first_row;
    last_tile = last.tile;
    rows += place.rows;
  }
};

// Calls `work(item, run)` for every item in [0, count), on `threads` threads taking the next item
// as they finish one, `run` being the thread's number (0 on the calling thread). Stops taking
// items past `stop` once it is set below count.
template <class Work>
void on_threads(std::size_t threads, std::size_t count, const std::atomic<std::size_t>& stop,
                Work work) {
  std::atomic<std::size_t> next{0};
  run_parallel(std::min(threads, count), [&](std::size_t run) {
    for (;;) {
      const std::size_t item = next.fetch_add(1);
      if (item >= count || item > stop.load()) return;
      work(item, run);
    }
  });
}

// Sets every table column that `slots` hands out to be backed by huge pages.
void advise_huge_pages_for(const SampleSlots& slots) {
  for (const std::span<std::uint32_t> column :
       {slots.start_cycles, slots.end_cycles, slots.local_indices, slots.phases, slots.epochs,
        slots.operations, slots.kernels, slots.exchange_event_cycles, slots.metadata_starts,
        slots.activity_starts}) {
    advise_huge_pages(column);
  }
  advise_huge_pages(slots.kinds);
  advise_huge_pages(slots.metadata);
  advise_huge_pages(slots.activities);
}

// A row group reader for each of the reader's threads, made when the thread first needs it.
class Readers {
 public:
  Readers(const ColumnarFile& file, std::size_t threads) : file_(file), readers_(threads) {}
  GroupReader& of(std::size_t run) {
    if (!readers_[run]) readers_[run].emplace(file_);
    return *readers_[run];
  }

 private:
  const ColumnarFile& file_;
  std::vector<std::optional<GroupReader>> readers_;
};

class ParquetReading {
 public:
  ParquetReading(const ByteInput& input, std::uint64_t size, std::string_view name,
                 const ReadOptions& options, const ColumnarLimits& limits,
                 std::uint64_t progress_base)
      : input_(input),
        size_(size),
        name_(name),
        options_(options),
        limits_(limits),
        progress_base_(progress_base) {}

  std::expected<ProfileTable, ProfileError> run() {
    const std::uint64_t most_rows = std::max<std::uint64_t>(size_, 1) * limits_.rows_per_byte;
    ColumnarLayout layout;
    try {
      layout = read_layout(input_, size_, most_rows);
    } catch (const DecodeFailure& failure) {
      return std::unexpected(file_error(name_, failure.message));
    } catch (const ChunkFailure& failure) {
      ProfileError error = file_error(name_, failure.message);
      error.place = failure.place;
      return std::unexpected(std::move(error));
    }
    const ColumnarFile file{.input = &input_,
                            .size = size_,
                            .layout = &layout,
                            .page_limit = std::min<std::uint64_t>(options_.max_document_bytes,
                                                                  std::uint64_t{1} << 31U)};
    const std::size_t threads = options_.threads != 0
                                    ? options_.threads
                                    : std::max<std::size_t>(1, std::thread::hardware_concurrency());
    std::vector<GroupPlace>& places = layout.groups;
    const std::size_t groups = places.size();
    count_entries(file, places, threads);
    try {
      place_groups(places, most_rows, size_);
    } catch (const DecodeFailure& failure) {
      return std::unexpected(file_error(name_, failure.message));
    }

    // Every row and entry the footer declares, written in place by the groups' readers.
    ProfileTableBuilder builder;
    builder.set_clock_hz(layout.keys.clock_hz);
    builder.reserve(layout.keys.tiles.size(), 0, 0, 0);
    const GroupPlace end = groups == 0 ? GroupPlace{} : places.back();
    const SampleSlots slots =
        builder.add_sample_slots(static_cast<std::size_t>(end.first_row + end.rows),
                                 static_cast<std::size_t>(end.first_entry[0] + end.entries[0]),
                                 static_cast<std::size_t>(end.first_entry[1] + end.entries[1]));
    advise_huge_pages_for(slots);

    // The groups on the reader's threads; none after one that failed.
    std::vector<GroupResult> results(groups);
    std::atomic<std::size_t> failed{std::numeric_limits<std::size_t>::max()};
    std::atomic<std::size_t> done{0};
    Readers readers(file, threads);
    on_threads(threads, groups, failed, [&](std::size_t group, std::size_t run) {
      GroupResult& result = results[group];
      result = readers.of(run).read(group, places[group], slots);
      if (result.failure) {
        std::size_t first = failed.load();
        while (group < first && !failed.compare_exchange_weak(first, group)) {
        }
      }
      const std::size_t finished = done.fetch_add(1) + 1;
      if (run == 0) report_progress(finished, groups);
    });

    // In order: each group's failure, its place after the groups before it, and its texts
    // interned in the order of their first use.
    Position position;
    std::vector<std::vector<TextId>> ids(groups);
    for (std::size_t group = 0; group < groups; ++group) {
      const GroupResult& result = results[group];
      if (result.failure) return std::unexpected(group_error(*result.failure, group, position));
      if (places[group].rows == 0) continue;
      if (position.last_tile && result.runs.front().tile < *position.last_tile) {
        const GroupFailure failure{.row = 0,
                                   .message = "the rows are not in tile order: tile " +
                                              std::to_string(result.runs.front().tile) +
                                              " after tile " + std::to_string(*position.last_tile)};
        return std::unexpected(group_error(failure, group, position));
      }
      position.advance(places[group], result);
      ids[group].resize(result.texts.size());
      for (const std::uint32_t number : result.first_use)
        ids[group][number] = builder.intern(result.texts.text(number));
    }
    report_progress(groups, groups);
    const std::atomic<std::size_t> none{groups};
    on_threads(threads, groups, none, [&](std::size_t group, std::size_t /*run*/) {
      map_group_texts(places[group], ids[group], slots);
    });

    // Each tile starts at its first row, a tile without rows where the next tile starts.
    const std::vector<std::uint32_t>& tiles = layout.keys.tiles;
    std::size_t next_tile = 0;
    for (std::size_t group = 0; group < groups; ++group) {
      for (const TileRun& run : results[group].runs) {
        while (next_tile <= run.tile)
          builder.add_tile_at(tiles[next_tile++], places[group].first_row + run.first_row);
      }
    }
    while (next_tile < tiles.size())
      builder.add_tile_at(tiles[next_tile++], position.rows);
    return std::move(builder).finish();
  }

 private:
  // Counts the list entries of the groups whose footer does not count them, on the reader's
  // threads. A group whose count cannot be read keeps 0: reading it fails at that chunk or before.
  void count_entries(const ColumnarFile& file, std::vector<GroupPlace>& places,
                     std::size_t threads) const {
    std::vector<std::pair<std::size_t, std::size_t>> uncounted;  // group, list
    for (std::size_t group = 0; group < places.size(); ++group) {
      for (std::size_t list = 0; list < 2; ++list) {
        if (!places[group].counted[list]) uncounted.emplace_back(group, list);
      }
    }
    const std::atomic<std::size_t> none{uncounted.size()};
    Readers readers(file, threads);
    on_threads(threads, uncounted.size(), none, [&](std::size_t item, std::size_t run) {
      const auto [group, list] = uncounted[item];
      places[group].entries[list] = readers.of(run).count_entries(group, list).value_or(0);
    });
  }

  void report_progress(std::size_t finished, std::size_t groups) const {
    if (!options_.progress || groups == 0) return;
    const std::uint64_t base = std::min(progress_base_, size_);
    options_.progress(base + (size_ - base) * finished / groups, size_);
  }

  ProfileError group_error(const GroupFailure& failure, std::size_t group,
                           const Position& before) const {
    const std::uint64_t rows_before = before.rows;
    const std::optional<std::uint32_t>& last_tile = before.last_tile;
    const std::uint64_t last_tile_start = before.last_tile_start;
    ProfileError error = file_error(name_, failure.message);
    if (failure.row == kNoRow) {
      error.place =
          "row group " + std::to_string(group) + ", column " + column_name(failure.column);
      return error;
    }
    const std::uint64_t row = rows_before + failure.row;
    error.place = "row " + std::to_string(row);
    if (!failure.tile) return error;
    if (failure.path.starts_with("tiles[")) {
      error.path = failure.path;
      return error;
    }
    const std::uint64_t tile_start =
        failure.tile_first_row == 0 && last_tile && *last_tile == *failure.tile
            ? last_tile_start
            : rows_before + failure.tile_first_row;
    error.path = "tiles[" + std::to_string(*failure.tile) + "].samples[" +
                 std::to_string(row - tile_start) + "]";
    if (!failure.path.empty()) {
      error.path += failure.path.starts_with("[") ? "" : ".";
      error.path += failure.path;
    }
    return error;
  }

  const ByteInput& input_;
  std::uint64_t size_;
  std::string_view name_;
  const ReadOptions& options_;
  const ColumnarLimits& limits_;
  std::uint64_t progress_base_;
};

}  // namespace

std::expected<ProfileTable, ProfileError> read_parquet_profile(
    const ByteInput& input, std::uint64_t size, std::string_view name, const ReadOptions& options,
    const ColumnarLimits& limits, std::uint64_t progress_base) {
  try {
    return ParquetReading(input, size, name, options, limits, progress_base).run();
  } catch (const std::length_error& error) {
    return std::unexpected(file_error(name, error.what()));
  } catch (const std::overflow_error& error) {
    return std::unexpected(file_error(name, error.what()));
  }
}

std::expected<ProfileTable, ProfileError> read_columnar_profile(TextInput& input,
                                                                TextBuffer& buffer,
                                                                std::string_view name,
                                                                const ReadOptions& options) {
  const ByteInput& raw = input.bytes();
  if (!input.compressed() && raw.can_read_at() && raw.total() > 0) {
    return read_parquet_profile(raw, raw.total(), name, options, {}, input.consumed());
  }
  // The footer comes last: the whole text is needed before anything can be read.
  buffer.set_ceiling(static_cast<std::size_t>(-1));
  auto whole = input.read_rest(buffer, std::numeric_limits<std::uint64_t>::max(), [&] {
    if (options.progress) options.progress(input.consumed(), input.total());
  });
  if (!whole) return std::unexpected(file_error(name, std::move(whole.error())));
  const auto memory = memory_input(buffer.view());
  return read_parquet_profile(*memory, buffer.size(), name, options, {}, buffer.size());
}

}  // namespace tavu_io::detail
