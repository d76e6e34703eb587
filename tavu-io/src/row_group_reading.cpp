/*
 * Turns the column chunks of one row group into 32-bit values, then checks them and places them in
 * the table. GroupReader::read decodes the chunks first, in column order, some straight into the
 * table and the rest into buffers; check_rows then settles nulls, list starts and tile order, and
 * only after it succeeds does lay_out_entries write the list entries. Decoding errors thrown in
 * either phase become a failure at the column in current_. The buffers and level arrays are
 * members reused from group to group, so a reader handles one group at a time. Text values stay
 * numbered within the group until map_group_texts replaces them with the table's ids.
 */
#include "row_group_reading.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "list_levels.hpp"
#include "parquet_encoding.hpp"

namespace tavu_io::detail {

using namespace parquet;
using tavu_package::SampleSlots;

namespace {

// The table's column of a profile column with one 32-bit value per sample; empty for the others
// (the tile, the physical tile and the kind are checked or converted first, the lists' members go
// to entries).
std::span<std::uint32_t> table_column(ProfileColumn column, const SampleSlots& slots) {
  switch (column) {
    case kStart:
      return slots.start_cycles;
    case kEnd:
      return slots.end_cycles;
    case kLocalIndex:
      return slots.local_indices;
    case kPhase:
      return slots.phases;
    case kEpoch:
      return slots.epochs;
    case kOperation:
      return slots.operations;
    case kKernel:
      return slots.kernels;
    case kEventCycles:
      return slots.exchange_event_cycles;
    default:
      return {};
  }
}

// Must name the same columns as the switch in table_column: storage_for and row_values take a
// subspan of its result for each column accepted here, and an empty span has no such rows.
constexpr bool in_table(ProfileColumn column) noexcept {
  return column == kStart || column == kEnd || column == kLocalIndex || column == kPhase ||
         column == kEpoch || column == kOperation || column == kKernel || column == kEventCycles;
}

// The members of list `list` (0: metadata, 1: activities) after its first.
std::span<const ProfileColumn> other_members(std::size_t list) {
  // Static, because the returned span refers to these arrays after the function ends.
  static constexpr std::array<ProfileColumn, 1> kMetadata{kMetadataValue};
  static constexpr std::array<ProfileColumn, 2> kActivities{kActivityStart, kActivityEnd};
  return list == 0 ? std::span<const ProfileColumn>(kMetadata)
                   : std::span<const ProfileColumn>(kActivities);
}

// A list's first member, for a later member whose levels are at the same definition and
// repetition levels (so that it can take the first member's levels where it encodes the same).
ProfileColumn first_member_of(ProfileColumn column) {
  // Meaningful for list members only, as whatever is not in metadata yields kActivityKind;
  // read_chunk therefore tests in_list first. A first member yields itself.
  return in_metadata(column) ? kMetadataName : kActivityKind;
}

// The same level number means the same thing in both columns only when all three agree. A member
// that may be null beside a first member that may not, for instance, has a higher max_definition
// and needs its own levels.
bool same_levels(const ColumnPlan& a, const ColumnPlan& b) {
  return a.max_definition == b.max_definition && a.entry_definition == b.entry_definition &&
         a.max_repetition == b.max_repetition;
}

}  // namespace

// Only a reference is kept, so the file's description must outlive the reader.
GroupReader::GroupReader(const ColumnarFile& file) : file_(file) {}

std::span<std::uint32_t> GroupReader::storage_for(ProfileColumn column, std::uint64_t declared,
                                                  const GroupPlace& place,
                                                  const SampleSlots& slots) {
  const ColumnPlan& plan = file_.layout->plans[column];
  // Decoding in place needs a column stored as it is, no possible nulls (present values are packed
  // together, without gaps) and exactly one value per row. With 1000 rows, a chunk declaring 1000
  // values goes into the table, while one declaring 1200 goes to a buffer, since it would run into
  // the rows of another group.
  in_place_[column] = in_table(column) && plan.max_definition == 0 && declared == rows_;
  if (in_place_[column]) {
    return table_column(column, slots).subspan(static_cast<std::size_t>(place.first_row), rows_);
  }
  // The declared count includes nulls and empty lists, so it may be more than the values that are
  // present.
  buffers_[column].resize(static_cast<std::size_t>(declared));
  return buffers_[column];
}

void GroupReader::read_chunk(const RowGroup& group, ProfileColumn column,
                             std::span<std::uint32_t> storage) {
  const ColumnPlans& plans = file_.layout->plans;
  const ColumnPlan& plan = plans[column];
  const ColumnMetaData& meta = *group.columns[plan.leaf].meta;
  const auto [start, size] = chunk_extent(meta, file_.size);
  // The buffer only grows, so it can be longer than this chunk; the span handed to the reader
  // below is cut to the chunk's size.
  if (bytes_.size() < size) bytes_.resize(static_cast<std::size_t>(size));
  // A failed read counts as 0 bytes and is then reported like a short one.
  const std::size_t got =
      file_.input->read_at(start, bytes_.data(), static_cast<std::size_t>(size)).value_or(0);
  if (got != size) decode_fail("cannot read the column chunk's " + std::to_string(size) + " bytes");
  // A later member with the same level limits is given the first member's decoded chunk to compare
  // levels with. This relies on the first member having been read earlier for the same group.
  const ChunkValues* first = nullptr;
  if (in_list(column) && first_member_of(column) != column &&
      same_levels(plan, plans[first_member_of(column)])) {
    first = &columns_[first_member_of(column)];
  }
  ChunkReader reader(plan, kProfileColumns[column].role, texts_, decompressor_, page_,
                     file_.page_limit);
  reader.read({bytes_.data(), static_cast<std::size_t>(size)}, meta.codec,
              static_cast<std::uint64_t>(meta.num_values), storage, columns_[column], first);
}

GroupResult GroupReader::read(std::size_t group_index, const GroupPlace& place,
                              const SampleSlots& slots) {
  GroupResult result;
  const RowGroup& group = file_.layout->file.row_groups[group_index];
  const ColumnPlans& plans = file_.layout->plans;
  rows_ = static_cast<std::size_t>(place.rows);
  // Text numbers start afresh in each group, and a successful read has moved the previous texts
  // out.
  texts_.clear();
  for (std::size_t field = 0; field < kColumnCount; ++field) {
    const auto column = static_cast<ProfileColumn>(field);
    // Decoding errors carry only a message; this records which column to blame.
    current_ = column;
    in_place_[column] = false;
    if (!plans[column].present) continue;
    try {
      const auto declared =
          static_cast<std::uint64_t>(group.columns[plans[column].leaf].meta->num_values);
      read_chunk(group, column, storage_for(column, declared, place, slots));
    } catch (const DecodeFailure& failure) {
      // No row is set, so the failure concerns the chunk as a whole. It ends the read before rows
      // are checked, and so comes ahead of problems in single rows.
      result.failure = GroupFailure{.column = current_, .message = failure.message};
      return result;
    }
  }
  // The tile check needs at least one row. An empty group succeeds with no runs and no texts,
  // though its chunks have been decoded.
  if (rows_ == 0) return result;
  try {
    check_rows(result, place, slots);
  } catch (const DecodeFailure& failure) {
    result.failure = GroupFailure{.column = current_, .message = failure.message};
  }
  // After a failure the group's slots may be partly written, and the entry counts may not match
  // the place reserved for them, so nothing more is laid out.
  if (result.failure) return result;
  lay_out_entries(place, slots);
  const auto rows = [&](std::span<std::uint32_t> column) {
    return column.subspan(static_cast<std::size_t>(place.first_row), rows_);
  };
  // Must come before texts_ is moved away, and while the operation and kernel columns still hold
  // the group's own numbers.
  result.first_use =
      texts_.first_use_order(rows(slots.operations), rows(slots.kernels), metadata_starts_,
                             columns_[kMetadataName].values, columns_[kMetadataValue].values);
  result.texts = std::move(texts_);
  return result;
}

// The values of a flat column, one per row: nulls become `fill`, and the first null row goes to
// `null_row`. They lie in the table's column for the columns it holds as they are.
std::span<const std::uint32_t> GroupReader::row_values(ProfileColumn column, std::uint32_t fill,
                                                       std::uint64_t& null_row,
                                                       const GroupPlace& place,
                                                       const SampleSlots& slots) {
  // Four cases follow: a column the file lacks is filled with `fill`, one read in place is
  // returned as it is, one without nulls is checked for length and copied if the table holds it,
  // and one with nulls is spread over the rows. Only the last can set `null_row`.
  const ColumnPlan& plan = file_.layout->plans[column];
  ChunkValues& chunk = columns_[column];
  current_ = column;
  const std::span<std::uint32_t> in_table_rows =
      in_table(column)
          ? table_column(column, slots).subspan(static_cast<std::size_t>(place.first_row), rows_)
          : std::span<std::uint32_t>();
  // Called only where values must be placed, so other columns need no extra buffer. Each column
  // has its own, because check_rows holds the spans of several columns at once.
  const auto target = [&]() -> std::span<std::uint32_t> {
    if (in_table(column)) return in_table_rows;
    placed_[column].resize(rows_);
    return placed_[column];
  };
  if (!plan.present) {
    const std::span<std::uint32_t> out = target();
    std::ranges::fill(out, fill);
    return out;
  }
  if (in_place_[column]) return in_table_rows;
  if (plan.max_definition == 0) {
    if (chunk.values.size() != rows_) {
      decode_fail("the column holds " + std::to_string(chunk.values.size()) +
                  " values for the row group's " + std::to_string(rows_) + " rows");
    }
    if (!in_table(column)) return chunk.values;
    std::ranges::copy(chunk.values, in_table_rows.begin());
    return in_table_rows;
  }
  // There is one definition level per row, null or not, so the levels are counted here and not the
  // values.
  if (chunk.definitions.size() != rows_) {
    decode_fail("the column holds " + std::to_string(chunk.definitions.size()) +
                " values for the row group's " + std::to_string(rows_) + " rows");
  }
  const std::span<std::uint32_t> out = target();
  // With levels 1, 0, 1, 1 (1 being the maximum), values 7, 8, 9 and fill 0, the rows become 7, 0,
  // 8, 9 and the null row is 1.
  std::size_t next = 0;
  for (std::size_t row = 0; row < rows_; ++row) {
    if (chunk.definitions[row] == plan.max_definition) {
      out[row] = chunk.values[next++];
    } else {
      out[row] = fill;
      if (null_row == kNoRow) null_row = row;
    }
  }
  // A bad value's index counted the values present; count rows instead.
  if (chunk.bad) {
    // In the same example a bad value at index 1, the 8, moves to row 2. check_rows later uses
    // this index as a row.
    std::size_t present = 0;
    for (std::size_t row = 0; row < rows_; ++row) {
      if (chunk.definitions[row] != plan.max_definition) continue;
      if (present++ == chunk.bad->index) {
        chunk.bad->index = row;
        break;
      }
    }
  }
  return out;
}

// Checks the rows of the group read: every value readable, the lists' levels, the rows in tile
// order, each row's tile listed in tavu-profile.tiles with its number; sets the first failure in
// row order. Writes the rows' values, kinds and entry starts into the table's columns.
void GroupReader::check_rows(GroupResult& result, const GroupPlace& place,
                             const SampleSlots& slots) {
  const ColumnPlans& plans = file_.layout->plans;
  const auto first_row = static_cast<std::size_t>(place.first_row);
  std::uint64_t first_null = kNoRow;
  ProfileColumn null_field = kTile;
  std::array<std::span<const std::uint32_t>, kColumnCount> values{};
  for (const ProfileColumn field : {kTile, kPhysicalTile, kStart, kEnd, kKind, kLocalIndex, kPhase,
                                    kEpoch, kOperation, kKernel, kEventCycles}) {
    std::uint64_t null_row = kNoRow;
    // A null, or a column the file lacks, reads as the field's default: the empty text for texts
    // (numbered only where it is needed, so that every text of the group is one the rows use).
    const bool defaults = !plans[field].present || plans[field].max_definition > 0;
    const std::uint32_t fill =
        defaults && kProfileColumns[field].role == ColumnRole::Text ? texts_.intern("") : 0;
    // The spans in `values` point into the table, the chunks or placed_, and are used again for
    // the kinds and the tile check.
    values[field] = row_values(field, fill, null_row, place, slots);
    // Nulls in fields that are not required simply keep the default. The strict comparison leaves
    // the field listed first in charge when two have their first null on the same row.
    if (kProfileColumns[field].required && null_row < first_null) {
      first_null = null_row;
      null_field = field;
    }
  }
  // An unknown kind reads as kInvalidValue, which a failure reports below.
  for (std::size_t row = 0; row < rows_; ++row) {
    // Kinds are narrowed to a byte here, which is why they are never decoded straight into the
    // table.
    slots.kinds[first_row + row] =
        static_cast<tavu_package::ProfileStepKind>(static_cast<std::uint8_t>(values[kKind][row]));
  }

  std::uint64_t list_null = kNoRow;
  ProfileColumn list_null_field = kMetadataName;
  for (std::size_t list = 0; list < 2; ++list) {
    const ProfileColumn first = kListFirstMembers[list];
    std::vector<std::uint32_t>& starts = list == 0 ? metadata_starts_ : activity_starts_;
    current_ = first;
    std::uint64_t null_row = kNoRow;
    if (!plans[first].present) {
      // Every row gets an empty list, and the total of 0 must then match the entries expected
      // below.
      starts.assign(rows_ + 1, 0);
    } else {
      list_starts(plans[first], columns_[first], rows_, starts, null_row);
    }
    // lay_out_entries writes exactly place.entries entries, so another total would leave slots
    // unwritten or entries without a slot.
    if (starts.back() != place.entries[list]) {
      decode_fail("the column's lists hold " + std::to_string(starts.back()) +
                  " entries, not the " + std::to_string(place.entries[list]) +
                  " that its column chunk's statistics count");
    }
    if (null_row < list_null) {
      list_null = null_row;
      list_null_field = first;
    }
    for (const ProfileColumn member : other_members(list)) {
      if (!plans[member].present) continue;
      current_ = member;
      std::uint64_t member_null = kNoRow;
      const ChunkValues& chunk = columns_[member];
      // With levels equal to the first member's, the list starts and the first null row are equal
      // too and need not be worked out again. Only the number of values is left to compare, and
      // only without nulls, since a null entry has no value.
      if (chunk.levels_as_first) {
        member_null = null_row;
        if (null_row == kNoRow && chunk.values.size() != starts.back()) {
          decode_fail("the column holds another number of values than of entries");
        }
      } else {
        list_starts(plans[member], chunk, rows_, member_starts_, member_null);
        // Entry n of each member must belong to the same row, so equal totals are not enough:
        // starts 0, 2, 2, 5 and 0, 2, 3, 5 both end at five entries but divide them differently.
        if (member_starts_ != starts) {
          decode_fail("the column's lists differ from those of \"" + column_name(first) + "\"");
        }
      }
      // On the same row the null found earlier stays, so the first member goes before the others
      // and metadata before activities.
      if (member_null < list_null) {
        list_null = member_null;
        list_null_field = member;
      }
    }
    const std::span<std::uint32_t> table_starts =
        (list == 0 ? slots.metadata_starts : slots.activity_starts).subspan(first_row, rows_);
    // `starts` counts from the group's first entry, the table from its own. Lists of 2, 0 and 3
    // entries give starts 0, 2, 2, 5; with a base of 10 the three rows get 10, 12, 12, and the
    // closing total is not written.
    const auto base = static_cast<std::uint32_t>(place.first_entry[list]);
    for (std::size_t row = 0; row < rows_; ++row)
      table_starts[row] = base + starts[row];
  }

  // The first row with a bad value, a null where a value is required, or a null list entry.
  RowProblem problem;
  if (first_null != kNoRow) {
    problem.consider(first_null, null_field, std::string(kProfileColumns[null_field].path),
                     null_field == kTile ? "null in the column \"tile\", which must hold a value"
                                         : "null where a value is required");
  }
  // The index counts entries within the sample's own list, so the path starts with, say,
  // "metadata[2]" and goes on with the member's path.
  const auto entry_path = [](ProfileColumn column, std::size_t entry) {
    return (in_metadata(column) ? "metadata[" : "exchange.activities[") + std::to_string(entry) +
           "]" + std::string(kProfileColumns[column].path);
  };
  if (list_null != kNoRow) {
    // Only the row of the null is known so far; its entry within that row is looked up here, once,
    // for the null that is reported.
    if (const auto entry =
            null_entry(plans[list_null_field], columns_[list_null_field], list_null)) {
      problem.consider(list_null, list_null_field, entry_path(list_null_field, *entry),
                       "null where a value is required");
    }
  }
  // Each column offers at most one bad value, and consider keeps the earliest by row and column,
  // whatever the order of the calls.
  for (std::size_t field = 0; field < kColumnCount; ++field) {
    const auto column = static_cast<ProfileColumn>(field);
    const ChunkValues& chunk = columns_[column];
    if (!plans[column].present || !chunk.bad) continue;
    if (!in_list(column)) {
      // For a flat column the index is already a row: row_values converted it where nulls had been
      // skipped.
      problem.consider(chunk.bad->index, column, std::string(kProfileColumns[column].path),
                       chunk.bad->message);
      continue;
    }
    // The bad value's place among the entries: values skip the entries holding nulls, which
    // only matter when there is one (then the null, earlier or at the same row, is reported).
    const auto [row, entry] =
        entry_row(in_metadata(column) ? metadata_starts_ : activity_starts_, chunk.bad->index);
    problem.consider(row, column, entry_path(column, entry), chunk.bad->message);
  }
  // The tile walk comes last because it needs the earliest value problem: it stops there, before
  // relying on what could not be read.
  result.failure =
      check_rows_against_tiles(values[kTile], values[kPhysicalTile], file_.layout->keys.tiles,
                               std::move(problem), result.runs);
}

// Writes the lists' entries of the group read and checked into the table's entries.
void GroupReader::lay_out_entries(const GroupPlace& place, const SampleSlots& slots) const {
  // Relies on check_rows having found no failure: the lists then hold as many entries as the place
  // gives and no nulls, so value n of each member belongs to entry n.
  const std::span<tavu_package::MetadataIds> metadata = slots.metadata.subspan(
      static_cast<std::size_t>(place.first_entry[0]), static_cast<std::size_t>(place.entries[0]));
  const std::span<const std::uint32_t> names = columns_[kMetadataName].values;
  const std::span<const std::uint32_t> texts = columns_[kMetadataValue].values;
  for (std::size_t entry = 0; entry < metadata.size(); ++entry)
    metadata[entry] = tavu_package::MetadataIds{.name = names[entry], .value = texts[entry]};
  const std::span<tavu_package::ProfileExchangeActivity> activities = slots.activities.subspan(
      static_cast<std::size_t>(place.first_entry[1]), static_cast<std::size_t>(place.entries[1]));
  const std::span<const std::uint32_t> kinds = columns_[kActivityKind].values;
  const std::span<const std::uint32_t> starts = columns_[kActivityStart].values;
  const std::span<const std::uint32_t> ends = columns_[kActivityEnd].values;
  // With no entries, the member columns are not touched, which covers lists the file does not
  // have.
  for (std::size_t entry = 0; entry < activities.size(); ++entry) {
    activities[entry] = tavu_package::ProfileExchangeActivity{
        .kind = static_cast<tavu_package::ExchangeActivityKind>(
            static_cast<std::uint8_t>(kinds[entry])),
        .start_cycle = starts[entry],
        .end_cycle = ends[entry]};
  }
}

// Decodes only the list's first member, which must be present in the file. It overwrites rows_,
// texts_ and that member's chunk, so it may run between whole reads but not within one.
std::optional<std::uint64_t> GroupReader::count_entries(std::size_t group_index, std::size_t list) {
  const RowGroup& group = file_.layout->file.row_groups[group_index];
  const ProfileColumn first = kListFirstMembers[list];
  const ColumnPlan& plan = file_.layout->plans[first];
  rows_ = static_cast<std::size_t>(group.num_rows);
  texts_.clear();
  try {
    // The values always go to the buffer, as there are no table slots at this point.
    buffers_[first].resize(static_cast<std::size_t>(group.columns[plan.leaf].meta->num_values));
    read_chunk(group, first, buffers_[first]);
    std::uint64_t null_row = kNoRow;
    // metadata_starts_ serves as scratch space for either list; read() fills it anew. A null found
    // here is ignored, because it does not change the count and check_rows looks for it again.
    list_starts(plan, columns_[first], rows_, metadata_starts_, null_row);
    return metadata_starts_.back();
  } catch (const DecodeFailure&) {
    return std::nullopt;
  }
}

// Must run once per group: a second pass would take the ids just written for group numbers. `ids`
// needs an element for every number in use; with ids {5, 2}, text 1 of the group becomes 2.
void map_group_texts(const GroupPlace& place, std::span<const tavu_package::TextId> ids,
                     const SampleSlots& slots) {
  const auto rows = [&](std::span<tavu_package::TextId> column) {
    return column.subspan(static_cast<std::size_t>(place.first_row),
                          static_cast<std::size_t>(place.rows));
  };
  for (tavu_package::TextId& id : rows(slots.operations))
    id = ids[id];
  for (tavu_package::TextId& id : rows(slots.kernels))
    id = ids[id];
  // Both halves of a metadata entry are text numbers; activities hold none and are left alone.
  for (tavu_package::MetadataIds& entry :
       slots.metadata.subspan(static_cast<std::size_t>(place.first_entry[0]),
                              static_cast<std::size_t>(place.entries[0]))) {
    entry.name = ids[entry.name];
    entry.value = ids[entry.value];
  }
}

}  // namespace tavu_io::detail
