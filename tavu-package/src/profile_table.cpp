/*
 * Converts between a report made of nested records and a table made of columns, and measures the
 * table's memory. from_report feeds a ProfileTableBuilder in stored order, and to_report walks the
 * tiles and their sample ranges to rebuild the records, turning text ids back into strings. One
 * sample position indexes each per-sample column, while metadata and activities are reached
 * through that sample's range.
 */
#include <tavu_package/profile_table.hpp>

#include <string>
#include <utility>

#include <tavu_package/profile_table_builder.hpp>

namespace tavu_package {

namespace {

// The size comes from the column's allocator, given the capacity rather than the size, so spare
// room counts as held memory.
template <class T>
std::size_t heap_bytes_of(const detail::Column<T>& column) noexcept {
  return detail::ColumnAllocator<T>::allocation_bytes(column.capacity());
}

}  // namespace

ProfileTable ProfileTable::from_report(const ProfileReport& report) {
  std::size_t samples = 0;
  std::size_t entries = 0;
  std::size_t activities = 0;
  // A first pass only counts, so that one reserve call covers the second pass and the columns need
  // not grow while it appends.
  for (const TileProfile& tile : report.tiles) {
    samples += tile.samples.size();
    for (const CycleSample& sample : tile.samples) {
      entries += sample.step.metadata.size();
      activities += sample.step.exchange_activities.size();
    }
  }
  ProfileTableBuilder builder;
  builder.set_clock_hz(report.clock_hz);
  builder.reserve(report.tiles.size(), samples, entries, activities);
  // The nesting of these loops matters: the builder gives a sample to the tile added last, and an
  // entry or activity to the sample added last.
  for (const TileProfile& tile : report.tiles) {
    builder.add_tile(tile.physical_tile);
    for (const CycleSample& sample : tile.samples) {
      const ProfileStep& step = sample.step;
      builder.add_sample(SampleTexts{.start_cycle = sample.start_cycle,
                                     .end_cycle = sample.end_cycle,
                                     .kind = step.kind,
                                     .local_index = step.local_index,
                                     .phase = step.phase,
                                     .epoch = step.epoch,
                                     .operation = step.operation,
                                     .kernel = step.kernel,
                                     .exchange_event_cycles = step.exchange_event_cycles});
      for (const ProfileMetadata& entry : step.metadata)
        builder.add_metadata(entry.name, entry.value);
      for (const ProfileExchangeActivity& activity : step.exchange_activities)
        builder.add_activity(activity);
    }
  }
  return std::move(builder).finish();
}

ProfileReport ProfileTable::to_report() const {
  ProfileReport report{.clock_hz = clock_hz_, .tiles = {}};
  report.tiles.reserve(tile_count());
  // A tile without samples has an empty range and still yields a record, so the tile count and
  // order survive the conversion.
  for (std::size_t tile = 0; tile < tile_count(); ++tile) {
    const SampleRange range = tile_samples(tile);
    TileProfile& records = report.tiles.emplace_back();
    records.physical_tile = physical_tiles_[tile];
    records.samples.reserve(range.size());
    for (std::size_t sample = range.begin; sample < range.end; ++sample) {
      CycleSample& record = records.samples.emplace_back();
      record.start_cycle = start_cycles_[sample];
      record.end_cycle = end_cycles_[sample];
      ProfileStep& step = record.step;
      step.local_index = local_indices_[sample];
      step.phase = phases_[sample];
      step.epoch = epochs_[sample];
      step.operation = text(operations_[sample]);
      step.kind = kinds_[sample];
      step.kernel = text(kernels_[sample]);
      const std::span<const MetadataIds> entries = metadata(sample);
      step.metadata.reserve(entries.size());
      // Each entry gets its own strings, so the report does not depend on the table's text pool.
      for (const MetadataIds& entry : entries)
        step.metadata.push_back({std::string(text(entry.name)), std::string(text(entry.value))});
      const std::span<const ProfileExchangeActivity> list = exchange_activities(sample);
      step.exchange_activities.assign(list.begin(), list.end());
      step.exchange_event_cycles = exchange_event_cycles_[sample];
    }
  }
  return report;
}

// Gathers one sample from the columns without checking the position, which must be below the
// sample count. Operation and kernel stay ids of this table's pool and mean nothing in another
// table.
SampleRow ProfileTable::row(std::size_t sample) const noexcept {
  return SampleRow{.start_cycle = start_cycles_[sample],
                   .end_cycle = end_cycles_[sample],
                   .kind = kinds_[sample],
                   .local_index = local_indices_[sample],
                   .phase = phases_[sample],
                   .epoch = epochs_[sample],
                   .operation = operations_[sample],
                   .kernel = kernels_[sample],
                   .exchange_event_cycles = exchange_event_cycles_[sample]};
}

// A column added to the table must be added to this sum too. The text pool reports its own two
// buffers.
std::size_t ProfileTable::heap_bytes() const noexcept {
  return heap_bytes_of(physical_tiles_) + heap_bytes_of(tile_starts_) +
         heap_bytes_of(start_cycles_) + heap_bytes_of(end_cycles_) + heap_bytes_of(kinds_) +
         heap_bytes_of(local_indices_) + heap_bytes_of(phases_) + heap_bytes_of(epochs_) +
         heap_bytes_of(operations_) + heap_bytes_of(kernels_) +
         heap_bytes_of(exchange_event_cycles_) + heap_bytes_of(metadata_starts_) +
         heap_bytes_of(metadata_) + heap_bytes_of(activity_starts_) + heap_bytes_of(activities_) +
         texts_.heap_bytes();
}

}  // namespace tavu_package
