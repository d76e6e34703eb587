/*
 * Turns a Parquet file into a ProfileTable. ParquetReading decodes the footer, matches the
 * schema's leaves to the profile's fields, takes the clock and tile list from the key-value
 * metadata, and bounds what the footer declares before it reads a page. Row groups then go through
 * in batches with one GroupReader per group: read decodes and checks in parallel, one thread
 * reports the earliest failure and interns the texts, prepare converts in parallel, and emit
 * appends in file order. A reader keeps its group's state between those calls, so they must come
 * in that order. Decoding problems travel as DecodeFailure and end as a ProfileError that says
 * where they happened.
 */
#include "parquet_reading.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <simdjson.h>

#include <tavu_io/json_text.hpp>
#include <tavu_package/profile_table_builder.hpp>

#include "activity_names.hpp"
#include "file_error.hpp"
#include "json_reading.hpp"
#include "page_compression.hpp"
#include "parallel_runs.hpp"
#include "parquet_encoding.hpp"
#include "parquet_metadata.hpp"
#include "profile_columns.hpp"
#include "profile_schema.hpp"

namespace tavu_io::detail {
namespace {

using namespace parquet;
using tavu_package::ProfileTable;
using tavu_package::ProfileTableBuilder;
using tavu_package::TextId;

// Held in 64 bits so that wider numbers can be compared with it before they are narrowed.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// Marks a value that could not be read. The integer 4294967295 has the same bits and is a valid
// value, so integer code must not rely on this marker alone.
constexpr std::uint32_t kInvalid = std::numeric_limits<std::uint32_t>::max();
// Larger than a real row index, so a plain "row < first" keeps the earliest row without a separate
// flag.
constexpr std::uint64_t kNoRow = std::numeric_limits<std::uint64_t>::max();
// The table is reserved for the rows the footer declares, up to this many per byte of the file;
// a file that packs more grows the table as it goes.
constexpr std::uint64_t kReservedRowsPerByte = 32;

// ---- The profile's columns ----

using Role = ColumnRole;
using Field = ProfileColumn;
constexpr std::size_t kFieldCount = kColumnCount;
// Indexed by the Field enumerators, so the order of the table and of the enumerators must agree;
// that order also breaks ties between failures in the same row.
constexpr const std::array<ColumnSpec, kColumnCount>& kFields = kProfileColumns;

// True for the members of the metadata list, and of either list.
constexpr bool in_metadata(std::size_t field) noexcept {
  return kFields[field].column == "metadata";
}
constexpr bool in_list(std::size_t field) noexcept {
  return !kFields[field].member.empty();
}

// The name of a field's column in messages: "start", "metadata.name".
std::string column_name(Field field) {
  const ColumnSpec& spec = kFields[field];
  return spec.member.empty() ? std::string(spec.column)
                             : std::string(spec.column) + "." + std::string(spec.member);
}

// Where a field lies in the file.
struct ColumnPlan {
  // Stays false for a column the file lacks; such a field is not read, and its rows get a fill
  // value or empty lists.
  bool present = false;
  std::size_t leaf = 0;  // its position among the schema's leaves (and a row group's chunks)
  // The names from the top-level column down to the leaf, which each chunk's own metadata must
  // repeat exactly.
  std::vector<std::string> path;
  std::int32_t type = 0;
  // False when the schema marks the column as unsigned. It decides whether a set top bit means a
  // negative number, which is out of range, or a large one.
  bool is_signed = true;
  // Definition levels: the value is there at max_definition; for a list entry, the entry is there
  // from entry_definition on (below it the row has no entry there: a null or empty list).
  std::uint32_t max_definition = 0;
  std::uint32_t entry_definition = 0;
  // 0 for a flat column and 1 for a member of a list; lists within lists are not planned.
  std::uint32_t max_repetition = 0;
};

using Plan = std::array<ColumnPlan, kFieldCount>;

// Code after a call relies on this not returning: the condition tested before it holds from there
// on.
[[noreturn]] void fail(std::string message) {
  throw DecodeFailure{std::move(message)};
}

// The schema as a tree: the element's index and its children's nodes.
struct SchemaNode {
  std::size_t element = 0;
  std::vector<SchemaNode> children;
};

// The footer stores the tree flat, parents before children, and `next` is the first element not
// yet taken, shared by the whole recursion. For root (2 children), a, b (1 child), c, the root
// takes element 0, a takes 1, b takes 2 and c takes 3, which leaves `next` at 4.
SchemaNode build_schema(const std::vector<SchemaElement>& schema, std::size_t& next,
                        unsigned depth) {
  // Bounds the recursion, so that the depth of the stack does not depend on the file.
  if (depth > 32) fail("the schema is nested more than 32 levels deep");
  if (next >= schema.size()) fail("the schema lists fewer elements than its groups hold");
  SchemaNode node{next++, {}};
  const std::int32_t children = schema[node.element].num_children;
  if (children < 0) fail("a schema group with a negative number of children");
  // Each child takes at least one element, so a larger count cannot be met. Testing it here also
  // keeps the reserve below no larger than the schema itself.
  if (static_cast<std::size_t>(children) > schema.size() - next) {
    fail("the schema lists fewer elements than its groups hold");
  }
  node.children.reserve(static_cast<std::size_t>(children));
  for (std::int32_t child = 0; child < children; ++child)
    node.children.push_back(build_schema(schema, next, depth + 1));
  return node;
}

// An element with neither children nor a type is an empty group, not a column, and has no chunk in
// the row groups.
bool is_leaf(const SchemaElement& element) {
  return element.num_children == 0 && element.type.has_value();
}

// Leaves are numbered depth first, in the order of a row group's column chunks. Columns the
// profile does not use must be counted as well, or the positions after them would shift.
std::size_t count_leaves(const std::vector<SchemaElement>& schema, const SchemaNode& node) {
  if (node.children.empty()) return is_leaf(schema[node.element]) ? 1 : 0;
  std::size_t leaves = 0;
  for (const SchemaNode& child : node.children)
    leaves += count_leaves(schema, child);
  return leaves;
}

// An element that gives no repetition counts as required and so adds no definition level.
std::int32_t repetition_of(const SchemaElement& element) {
  return element.repetition.value_or(kRequired);
}

// Fills `plan` with the leaf `node` (at leaf position `leaf`) for `field`, `definition` being the
// definition level of its parent.
void plan_leaf(const std::vector<SchemaElement>& schema, const SchemaNode& node, Field field,
               std::size_t leaf, std::uint32_t definition, std::uint32_t repetition,
               std::vector<std::string> path, ColumnPlan& plan) {
  const SchemaElement& element = schema[node.element];
  const std::string name = column_name(field);
  if (!is_leaf(element)) fail("the column \"" + name + "\" is not a column of values");
  const std::int32_t repeated = repetition_of(element);
  // A repeated leaf would need a repetition level of its own, and the levels planned here leave no
  // room for one.
  if (repeated == kRepeated) fail("the column \"" + name + "\" is repeated");
  const Role role = kFields[field].role;
  const std::int32_t type = *element.type;
  // Integer fields take either width, since the values are narrowed and range-checked when read.
  // The other roles, kinds included, are read from text.
  if (role == Role::Integer ? type != kInt32 && type != kInt64 : type != kByteArray) {
    fail("the column \"" + name + "\" holds " +
         (type == kInt32       ? std::string("INT32")
          : type == kInt64     ? "INT64"
          : type == kByteArray ? "BYTE_ARRAY"
                               : "type " + std::to_string(type)) +
         " values; it should hold " +
         (role == Role::Integer ? "integers (INT32 or INT64)" : "texts (BYTE_ARRAY)"));
  }
  plan.present = true;
  plan.leaf = leaf;
  plan.path = std::move(path);
  plan.type = type;
  // A missing converted type becomes -1, which matches neither unsigned type. Either annotation,
  // converted or logical, is enough to make the column unsigned; with neither it is signed.
  const std::int32_t converted = element.converted_type.value_or(-1);
  plan.is_signed = !(converted == kUint32 || converted == kUint64 ||
                     (element.logical_kind == kLogicalInteger && !element.is_signed));
  // An optional leaf adds a level for "present". A required one has its value wherever its parent
  // is there, so its maximum is the parent's level.
  plan.max_definition = definition + (repeated == kOptional ? 1 : 0);
  plan.max_repetition = repetition;
}

// Goes through the top-level columns and matches them to fields by name, so their order in the
// file is free and columns of other names are passed over. `leaf_count` returns the number of
// leaves in the schema, which check_row_groups compares with the chunks of each group.
Plan plan_columns(const std::vector<SchemaElement>& schema, std::size_t& leaf_count) {
  if (schema.empty()) fail("the file has no schema");
  std::size_t next = 0;
  const SchemaNode root = build_schema(schema, next, 0);
  // Elements left over belong to no group under the root, so the leaf positions could not be
  // trusted to match the chunks.
  if (next != schema.size()) fail("the schema lists more elements than its groups hold");
  Plan plan;
  std::size_t leaf = 0;
  for (const SchemaNode& top : root.children) {
    const SchemaElement& element = schema[top.element];
    const std::size_t first_leaf = leaf;
    // Moves on for unknown columns too; `first_leaf` keeps the position where this column begins.
    leaf += count_leaves(schema, top);
    // The search does not stop at the first match, because one list column serves several fields,
    // one for each member.
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      const ColumnSpec& spec = kFields[field];
      if (spec.column != element.name) continue;
      if (plan[field].present) fail("the column \"" + element.name + "\" is given twice");
      if (spec.member.empty()) {
        plan_leaf(schema, top, static_cast<Field>(field), first_leaf, 0, 0, {element.name},
                  plan[field]);
        continue;
      }
      // A list: LIST group (required or optional) > repeated group > entry group > members.
      const auto not_list = [&] {
        fail("the column \"" + element.name + "\" is not a list of entries in the three-level " +
             "LIST layout (a group of a repeated group of a group of " +
             (element.name == "metadata" ? "name and value" : "kind, start and end") + ")");
      };
      if (top.children.size() != 1 || repetition_of(element) == kRepeated) not_list();
      // not_list throws, so from here on the group is known to have exactly one child.
      const SchemaNode& repeated = top.children.front();
      if (repetition_of(schema[repeated.element]) != kRepeated || repeated.children.size() != 1)
        not_list();
      const SchemaNode& entry = repeated.children.front();
      const SchemaElement& entry_element = schema[entry.element];
      if (entry.children.empty() || repetition_of(entry_element) == kRepeated) not_list();
      // With list, entry and member all optional, entry_definition is 2 and the member's maximum
      // is 4: level 0 is a null list, 1 an empty list, 2 a null entry, 3 a null member and 4 a
      // value. A required part drops its level, so with all three required both numbers are 1.
      const std::uint32_t outer = repetition_of(element) == kOptional ? 1 : 0;
      const std::uint32_t entry_definition = outer + 1;
      const std::uint32_t member_definition =
          entry_definition + (repetition_of(entry_element) == kOptional ? 1 : 0);
      // Members are found by name, while their leaf positions come from counting past the members
      // before them, wanted or not. If the list begins at leaf 9 and the second member matches,
      // its leaf is 10.
      std::size_t member_leaf = first_leaf;
      bool found = false;
      for (const SchemaNode& member : entry.children) {
        const SchemaElement& member_element = schema[member.element];
        if (member_element.name == spec.member) {
          plan_leaf(schema, member, static_cast<Field>(field), member_leaf, member_definition, 1,
                    {element.name, schema[repeated.element].name, entry_element.name,
                     member_element.name},
                    plan[field]);
          plan[field].entry_definition = entry_definition;
          found = true;
        }
        member_leaf += count_leaves(schema, member);
      }
      if (!found) not_list();
    }
  }
  leaf_count = leaf;
  // A profile cannot be built without these five. Other missing columns are accepted and filled
  // with defaults when the rows are read.
  for (const Field field : {kTile, kPhysicalTile, kStart, kEnd, kKind}) {
    if (!plan[field].present) {
      fail("not a profile file: the column \"" + column_name(field) + "\" is missing");
    }
  }
  for (const auto& [first, second] :
       {std::pair{kMetadataName, kMetadataValue}, std::pair{kActivityKind, kActivityStart},
        std::pair{kActivityKind, kActivityEnd}}) {
    if (plan[first].present != plan[second].present) {
      fail("the column \"" + std::string(kFields[first].column) + "\" lacks the member \"" +
           std::string(plan[first].present ? kFields[second].member : kFields[first].member) +
           "\"");
    }
  }
  return plan;
}

// ---- The key-value metadata ----

struct ProfileKeys {
  std::uint64_t clock_hz = 0;
  // Indexed by tile number: the list [7, 3] gives tile 0 the physical tile 7 and tile 1 the
  // physical tile 3. Its length is the number of tiles in the profile, including those without
  // rows.
  std::vector<std::uint32_t> tiles;
};

// Missing keys are gathered first, so that one message names them together; the version is checked
// before the other two values are interpreted.
ProfileKeys read_keys(const std::vector<std::pair<std::string, std::string>>& key_values) {
  // Goes on through the whole list after a match, because a key given twice is refused rather than
  // settled by position.
  const auto find = [&](std::string_view key) -> const std::string* {
    const std::string* found = nullptr;
    for (const auto& [name, value] : key_values) {
      if (name == key) {
        if (found != nullptr) fail("the key-value metadata gives " + std::string(key) + " twice");
        found = &value;
      }
    }
    return found;
  };
  constexpr std::array<std::string_view, 3> kKeys{"tavu-profile.version", "tavu-profile.clock_hz",
                                                  "tavu-profile.tiles"};
  std::vector<std::string_view> missing;
  for (const std::string_view key : kKeys) {
    if (find(key) == nullptr) missing.push_back(key);
  }
  if (!missing.empty()) {
    std::string list;
    for (std::size_t index = 0; index < missing.size(); ++index) {
      // Two missing keys read "a and b", three read "a, b and c": the last one gets " and ", those
      // before it a comma.
      if (index > 0) list += index + 1 == missing.size() ? " and " : ", ";
      list += missing[index];
    }
    fail("not a profile file: its key-value metadata lacks " + list);
  }
  // Dereferenced without a test, which holds because a missing key has already ended the function.
  const auto require = [&](std::string_view key) -> const std::string& { return *find(key); };
  const std::string& version = require("tavu-profile.version");
  // Compared as text, so other spellings of one, such as "01", are unknown versions too.
  if (version != "1") {
    fail("unknown version " + detail::quoted(version) +
         " in tavu-profile.version (this reader knows version 1)");
  }
  ProfileKeys keys;
  const std::string& clock = require("tavu-profile.clock_hz");
  const char* end = clock.data() + clock.size();
  const auto parsed = std::from_chars(clock.data(), end, keys.clock_hz);
  // The whole text must be the number. For "12x" from_chars succeeds but stops at the x, so ptr is
  // not the end; a number above 64 bits comes back with an error code.
  if (clock.empty() || parsed.ec != std::errc() || parsed.ptr != end ||
      !std::all_of(clock.begin(), clock.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    fail("tavu-profile.clock_hz is " + detail::quoted(clock) +
         ", not a decimal number from 0 to 18446744073709551615");
  }
  const std::string& tiles = require("tavu-profile.tiles");
  const auto not_tiles = [&] {
    fail("tavu-profile.tiles is not a JSON array of physical tile numbers (0 to 4294967295)");
  };
  // simdjson may read past the end of its input, so it needs this padded copy, and the on-demand
  // document refers to it and to the parser while the array is walked.
  const simdjson::padded_string text(tiles);
  ondemand::parser parser;
  ondemand::document document;
  ondemand::array array;
  if (parser.iterate(text).get(document) != simdjson::SUCCESS ||
      document.get_array().get(array) != simdjson::SUCCESS) {
    not_tiles();
  }
  // On-demand parsing reads the items as the loop reaches them, so malformed JSON further along
  // shows up here as an item that fails, not at iterate above.
  for (auto item : array) {
    std::uint64_t number = 0;
    if (item.get_uint64().get(number) != simdjson::SUCCESS || number > kU32Max) not_tiles();
    keys.tiles.push_back(static_cast<std::uint32_t>(number));
  }
  // After the array, a position can still be had only when more text follows, so "[1, 2] 3" is
  // refused although its array is complete.
  const char* after = nullptr;
  if (document.current_location().get(after) == simdjson::SUCCESS) not_tiles();
  return keys;
}

// ---- One column chunk's values ----

// A value that cannot be read as its field: the first one of a chunk, by its place among the
// chunk's values, with what is wrong.
struct BadValue {
  // Counts values across the chunk's pages, without nulls. For a flat column with definition
  // levels, row_values later rewrites it to a row index.
  std::size_t index = 0;
  std::string message;
};

struct ChunkValues {
  // A byte is enough: the plan makes no maximum above 4.
  std::vector<std::uint8_t> definitions;  // one per level entry, when the column has them
  // 0 starts a new row and 1 adds an entry to the current one. Stays empty for flat columns.
  std::vector<std::uint8_t> repetitions;
  // Depending on the role, an integer, a kind's enumerator value or a text's number in GroupTexts.
  std::vector<std::uint32_t> values;  // the values that are there (not null)
  std::optional<BadValue> bad;
};

// A dictionary: each entry read as the field once, invalid ones marked with their message.
struct Dictionary {
  std::vector<std::uint32_t> values;
  // An entry that cannot be read is an error only when a value refers to it, so its message waits
  // here until then.
  std::vector<std::pair<std::size_t, std::string>> invalid;  // entry, message
  // Tells an empty dictionary from none at all: indices without a dictionary page are refused.
  bool present = false;
};

std::string out_of_range(const std::string& number) {
  return number + " is out of range (0 to 4294967295)";
}

// The texts of one row group's text columns, numbered in the group: each dictionary's entries as
// they come, and each text of a page without a dictionary once. Reused from group to group.
class GroupTexts {
 public:
  // Numbers and views handed out for the previous group mean nothing after this.
  void clear() {
    bytes_.clear();
    ends_.clear();
    index_.clear();
  }
  // Adds `text` as a new number (a dictionary entry).
  std::uint32_t add(std::string_view text) {
    // Keeps numbers below kInvalid, so a text's number cannot be mistaken for the marker.
    if (ends_.size() >= kInvalid) fail("a row group with 2^32 texts or more");
    bytes_.append(text);
    ends_.push_back(bytes_.size());
    return static_cast<std::uint32_t>(ends_.size() - 1);
  }
  // The number of `text`, added when new (a text of a page without a dictionary).
  std::uint32_t intern(std::string_view text) {
    // Finds texts that came through intern, not those from add, so the same text may have two
    // numbers within a group. Code that uses the numbers must not take different numbers for
    // different texts.
    const auto found = index_.find(std::string(text));
    if (found != index_.end()) return found->second;
    const std::uint32_t number = add(text);
    index_.emplace(std::string(text), number);
    return number;
  }
  [[nodiscard]] std::size_t size() const noexcept { return ends_.size(); }
  // The view points into bytes_, so a later add or clear can leave it dangling.
  [[nodiscard]] std::string_view text(std::uint32_t number) const noexcept {
    // A text starts where the one before it ends. After "ab" and "cde" the ends are 2 and 5, so
    // number 1 spans bytes 2 to 5.
    const std::uint64_t start = number == 0 ? 0 : ends_[number - 1];
    return {bytes_.data() + start, static_cast<std::size_t>(ends_[number] - start)};
  }

 private:
  std::string bytes_;
  std::vector<std::uint64_t> ends_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

// Reads the pages of one column chunk of a row group into ChunkValues, every text numbered in the
// row group's texts once per dictionary entry.
class ChunkReader {
 public:
  // Made anew for each chunk, because the dictionary kept here belongs to one chunk. The texts,
  // decompressor and page buffer are borrowed and outlive it, so they carry over to the next
  // chunk.
  ChunkReader(const ColumnPlan& plan, Role role, GroupTexts& texts, PageDecompressor& decompressor,
              std::vector<char>& page_buffer, std::uint64_t page_limit)
      : plan_(plan),
        role_(role),
        texts_(texts),
        decompressor_(decompressor),
        page_(page_buffer),
        page_limit_(page_limit) {}

  // Walks the pages one after another and appends their levels and values to `out`, so an index
  // there counts from the start of the chunk. `declared_values` counts level entries, nulls
  // included, and the pages must add up to it exactly.
  void read(std::string_view chunk, std::int32_t codec, std::uint64_t declared_values,
            ChunkValues& out) {
    out.definitions.clear();
    out.repetitions.clear();
    out.values.clear();
    out.bad.reset();
    std::uint64_t levels = 0;
    bool data_seen = false;
    std::size_t position = 0;
    while (position < chunk.size()) {
      std::size_t header_size = 0;
      // The size of a header is known only once it is decoded, so it comes back through
      // `header_size`.
      const PageHeader page = decode_page_header(chunk.substr(position), header_size);
      position += header_size;
      if (page.compressed_size < 0 || page.uncompressed_size < 0) fail("a page of negative size");
      // substr would quietly shorten a payload that runs past the end, so the size has to be
      // tested first.
      if (static_cast<std::size_t>(page.compressed_size) > chunk.size() - position) {
        fail("a page of " + std::to_string(page.compressed_size) +
             " bytes runs past the end of its column chunk");
      }
      // Tested before decompression, because the page buffer is sized by this declared number.
      if (static_cast<std::uint64_t>(page.uncompressed_size) > page_limit_) {
        fail("a page declares " + std::to_string(page.uncompressed_size) +
             " bytes, more than the reader's limit of " + std::to_string(page_limit_));
      }
      const std::string_view payload =
          chunk.substr(position, static_cast<std::size_t>(page.compressed_size));
      position += static_cast<std::size_t>(page.compressed_size);
      if (page.type == kIndexPage) continue;
      if (page.num_values < 0) fail("a page with a negative number of values");
      if (page.type == kDictionaryPage) {
        // The data pages' indices refer to the dictionary, so it must precede them, and a second
        // one would change what the indices mean.
        if (dictionary_.present || data_seen) fail("a dictionary page after the first page");
        read_dictionary(page, decompress(codec, payload, page));
        continue;
      }
      if (page.type != kDataPage && page.type != kDataPageV2) {
        fail("a page of unknown type " + std::to_string(page.type));
      }
      data_seen = true;
      // `levels` does not exceed `declared_values`, so the subtraction cannot wrap. With 100
      // declared and 60 read, a page of 50 is refused because 50 is more than the 40 left.
      if (static_cast<std::uint64_t>(page.num_values) > declared_values - levels) {
        fail("the pages hold more values than the column chunk declares (" +
             std::to_string(declared_values) + ")");
      }
      levels += static_cast<std::uint64_t>(page.num_values);
      // A version 1 page is compressed as a whole, levels included. In version 2 the levels lie
      // uncompressed before the values, so that reader decompresses only part of the payload.
      if (page.type == kDataPage) {
        read_data_page_v1(page, decompress(codec, payload, page), out);
      } else {
        read_data_page_v2(codec, page, payload, out);
      }
    }
    if (levels != declared_values) {
      fail("the pages hold " + std::to_string(levels) + " values, not the " +
           std::to_string(declared_values) + " the column chunk declares");
    }
  }

 private:
  // Returns a view of the payload itself or of page_, so the result lasts only until the next page
  // is decompressed. Both sizes must have been checked as not negative.
  std::string_view decompress(std::int32_t codec, std::string_view payload,
                              const PageHeader& page) {
    const auto size = static_cast<std::size_t>(page.uncompressed_size);
    if (codec == kUncompressed) {
      if (payload.size() != size) {
        fail("an uncompressed page of " + std::to_string(payload.size()) + " bytes declares " +
             std::to_string(size));
      }
      return payload;
    }
    // The buffer grows but does not shrink, and holds at least one byte so that data() is a real
    // address even for an empty page.
    if (page_.size() < std::max<std::size_t>(size, 1)) page_.resize(std::max<std::size_t>(size, 1));
    decompressor_.decompress(codec, payload, page_.data(), size);
    return {page_.data(), size};
  }

  // Reads the level runs of `count` entries of `width` bits into `out`, checking each against
  // `maximum`.
  static void read_levels(std::string_view bytes, std::size_t count, std::uint32_t maximum,
                          std::vector<std::uint8_t>& out) {
    // Levels of earlier pages stay in front; this page's are decoded behind them.
    const std::size_t start = out.size();
    out.resize(start + count);
    RleDecoder(bytes, bit_width(maximum)).decode(out.data() + start, count);
    // The bit width can hold more than the maximum: a maximum of 4 takes 3 bits, which also fit 5
    // to 7. Such a level would otherwise be taken for a null or an entry by the code that compares
    // levels.
    for (std::size_t index = start; index < out.size(); ++index) {
      if (out[index] > maximum) fail("a level above the column's maximum");
    }
  }

  // The length-prefixed level runs at the start of `bytes` (version 1 pages); moves past them.
  static std::string_view take_prefixed(std::string_view& bytes, std::int32_t encoding) {
    if (encoding != kRle) {
      fail("levels in encoding " + std::to_string(encoding) +
           ", which this reader does not know (it reads RLE)");
    }
    if (bytes.size() < 4) fail("the page ends inside its levels");
    std::uint32_t length = 0;
    // The length is stored low byte first, so the bytes 6, 1, 0, 0 give 6 + 256 = 262.
    for (unsigned byte = 0; byte < 4; ++byte)
      length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[byte])) << (8 * byte);
    // At least 4 bytes are there, so the subtraction cannot wrap, and testing this way round
    // avoids adding to a length that may be near the 32-bit limit.
    if (length > bytes.size() - 4) fail("the page ends inside its levels");
    const std::string_view levels = bytes.substr(4, length);
    bytes.remove_prefix(4 + length);
    return levels;
  }

  // The number of values present among the last `count` level entries.
  std::size_t present_count(const ChunkValues& out, std::size_t count) const {
    // Without definition levels nothing can be null, so there is a value for each entry.
    if (plan_.max_definition == 0) return count;
    // Looks only at the tail that the current page added. Levels 1, 0, 1 with a maximum of 1 give
    // two values, so the page stores two.
    return static_cast<std::size_t>(
        std::count(out.definitions.end() - static_cast<std::ptrdiff_t>(count),
                   out.definitions.end(), static_cast<std::uint8_t>(plan_.max_definition)));
  }

  // The page holds repetition levels, definition levels and values in that order, and
  // take_prefixed moves `bytes` past each part, so these steps cannot be swapped. present_count
  // needs the definition levels already in `out`.
  void read_data_page_v1(const PageHeader& page, std::string_view bytes, ChunkValues& out) {
    const auto count = static_cast<std::size_t>(page.num_values);
    if (plan_.max_repetition > 0) {
      read_levels(take_prefixed(bytes, page.repetition_encoding), count, plan_.max_repetition,
                  out.repetitions);
    }
    if (plan_.max_definition > 0) {
      read_levels(take_prefixed(bytes, page.definition_encoding), count, plan_.max_definition,
                  out.definitions);
    }
    read_values(page.encoding, bytes, present_count(out, count), out);
  }

  void read_data_page_v2(std::int32_t codec, const PageHeader& page, std::string_view payload,
                         ChunkValues& out) {
    const auto count = static_cast<std::size_t>(page.num_values);
    // Added in 64 bits, since two large 32-bit lengths could overflow. The test against the
    // uncompressed size keeps the size computed for the values below from going negative.
    if (page.repetition_bytes < 0 || page.definition_bytes < 0 ||
        static_cast<std::int64_t>(page.repetition_bytes) + page.definition_bytes >
            static_cast<std::int64_t>(payload.size()) ||
        static_cast<std::int64_t>(page.repetition_bytes) + page.definition_bytes >
            page.uncompressed_size) {
      fail("a page's levels are longer than the page");
    }
    const auto repetition_bytes = static_cast<std::size_t>(page.repetition_bytes);
    const auto definition_bytes = static_cast<std::size_t>(page.definition_bytes);
    // The header gives the lengths of the levels, so no length prefix is taken here, unlike in
    // version 1.
    if (plan_.max_repetition > 0) {
      read_levels(payload.substr(0, repetition_bytes), count, plan_.max_repetition,
                  out.repetitions);
    }
    if (plan_.max_definition > 0) {
      read_levels(payload.substr(repetition_bytes, definition_bytes), count, plan_.max_definition,
                  out.definitions);
    }
    const std::string_view compressed = payload.substr(repetition_bytes + definition_bytes);
    // The header's size covers the levels too, but only the values are decompressed. A page of 100
    // bytes with 4 and 6 bytes of levels must yield 90.
    PageHeader values = page;
    values.uncompressed_size =
        page.uncompressed_size - page.repetition_bytes - page.definition_bytes;
    // A version 2 page can leave its values uncompressed whatever the chunk's codec is; the sizes
    // are still compared on that route.
    const std::string_view bytes = page.values_compressed
                                       ? decompress(codec, compressed, values)
                                       : decompress(kUncompressed, compressed, values);
    read_values(page.encoding, bytes, present_count(out, count), out);
  }

  // ---- values ----

  void note_bad(ChunkValues& out, std::size_t index, std::string message) const {
    // Keeps the earliest bad value, so the failure reported is the first one in the chunk.
    if (!out.bad || index < out.bad->index) out.bad = BadValue{index, std::move(message)};
  }

  // A raw integer as the field's value: fits in 32 bits unsigned, or is invalid.
  std::optional<std::uint32_t> integer(std::uint64_t raw, std::string* message) const {
    // Only the low 32 bits count for an INT32 column. With all of them set, a signed column reads
    // -1 and is refused, while an unsigned one reads 4294967295 and is kept.
    if (plan_.type == kInt32) {
      const auto low = static_cast<std::uint32_t>(raw);
      if (!plan_.is_signed || static_cast<std::int32_t>(low) >= 0) return low;
      if (message) *message = out_of_range(std::to_string(static_cast<std::int32_t>(low)));
      return std::nullopt;
    }
    if (plan_.is_signed ? static_cast<std::int64_t>(raw) >= 0 && raw <= kU32Max : raw <= kU32Max)
      return static_cast<std::uint32_t>(raw);
    // Callers pass no message once a bad value is known, which saves building texts that would be
    // dropped.
    if (message) {
      *message = out_of_range(plan_.is_signed ? std::to_string(static_cast<std::int64_t>(raw))
                                              : std::to_string(raw));
    }
    return std::nullopt;
  }

  // A text as the field's value: an id, a kind, or invalid with its message.
  std::uint32_t text_value(std::string_view text, std::string& message) {
    switch (role_) {
      case Role::Text:
        if (!is_valid_utf8(text)) {
          message = "the text is not valid UTF-8";
          return kInvalid;
        }
        // A dictionary lists its entries once, so they are added without a lookup. Texts of a
        // plain page may repeat from row to row and are looked up, so that a repeated one is
        // stored once.
        return dictionary_reading_ ? texts_.add(text) : texts_.intern(text);
      case Role::StepKind:
        if (const auto kind = tavu_package::parse_profile_step_kind(text)) {
          return static_cast<std::uint32_t>(*kind);
        }
        message = "unknown kind " +
                  (is_valid_utf8(text) ? detail::quoted(text) : "(not valid UTF-8)") +
                  " (expected exchange, compute, synchronization or idle)";
        return kInvalid;
      case Role::ActivityKind:
        if (const auto kind = parse_activity_kind(text)) return static_cast<std::uint32_t>(*kind);
        message = "unknown activity " +
                  (is_valid_utf8(text) ? detail::quoted(text) : "(not valid UTF-8)") +
                  " (expected send, receive or partner_busy)";
        return kInvalid;
      case Role::Integer:
        // The callers send integers another way, so this case only completes the switch.
        break;
    }
    return kInvalid;
  }

  // Calls `each(raw)` for `count` integers of `bytes` in `encoding` (PLAIN or
  // DELTA_BINARY_PACKED).
  template <class Each>
  void for_each_integer(std::int32_t encoding, std::string_view bytes, std::size_t count,
                        Each&& each) {
    const std::size_t width = plan_.type == kInt32 ? 4 : 8;
    if (encoding == kPlain) {
      // Dividing avoids an overflow in count * width: 10 bytes at width 4 hold 2 values, so a
      // count of 3 is refused.
      if (bytes.size() / width < count) fail("the page ends inside its values");
      for (std::size_t index = 0; index < count; ++index) {
        // Starts at zero because a 4-byte copy fills only half of it. The copy puts the low bytes
        // first, which assumes a little-endian machine; memcpy is used since the page's bytes need
        // not be aligned.
        std::uint64_t raw = 0;
        std::memcpy(&raw, bytes.data() + index * width, width);
        each(raw);
      }
      return;
    }
    if (encoding == kDeltaBinaryPacked) {
      decode_delta(bytes, count, delta_);
      if (delta_.size() != count) fail("the page holds another number of values");
      for (const std::uint64_t raw : delta_)
        each(raw);
      return;
    }
    fail("integers in encoding " + std::to_string(encoding) + ", which this reader does not know");
  }

  void read_dictionary(const PageHeader& page, std::string_view bytes) {
    // Both names mean plainly stored entries here; the second is the older name for the same
    // layout.
    if (page.encoding != kPlain && page.encoding != kPlainDictionary) {
      fail("a dictionary in encoding " + std::to_string(page.encoding) + " (expected PLAIN)");
    }
    const auto count = static_cast<std::size_t>(page.num_values);
    // Each entry takes 4 bytes at least.
    if (count > bytes.size() / 4) fail("the dictionary page ends inside its entries");
    dictionary_ = Dictionary{};
    dictionary_.present = true;
    dictionary_.values.reserve(count);
    // Reports an invalid entry under its index and keeps its slot, so later entries keep their
    // numbers. The message is tested as well as the value because 4294967295 is a valid integer
    // equal to kInvalid; it is cleared so that it cannot mark the next entry.
    const auto add = [&](std::uint32_t value, std::string& message) {
      if (value == kInvalid && !message.empty()) {
        dictionary_.invalid.emplace_back(dictionary_.values.size(), std::move(message));
        message.clear();
      }
      dictionary_.values.push_back(value);
    };
    std::string message;
    if (role_ == Role::Integer) {
      for_each_integer(kPlain, bytes, count, [&](std::uint64_t raw) {
        const auto value = integer(raw, &message);
        add(value.value_or(kInvalid), message);
      });
    } else {
      // Makes text_value add the entries without a lookup. If decoding throws, the flag stays set,
      // but the reader is dropped along with its chunk.
      dictionary_reading_ = true;
      for_each_byte_array(kPlain, bytes, count,
                          [&](std::string_view text) { add(text_value(text, message), message); });
      dictionary_reading_ = false;
    }
  }

  // Appends exactly the `count` values present in the page. Indices are looked up in the
  // dictionary, plain INT32 integers are copied in one go, and the rest are converted one by one.
  void read_values(std::int32_t encoding, std::string_view bytes, std::size_t count,
                   ChunkValues& out) {
    const std::size_t start = out.values.size();
    if (encoding == kRleDictionary || encoding == kPlainDictionary) {
      if (!dictionary_.present) fail("dictionary indices without a dictionary page");
      // A page whose entries are all null may store nothing, not even the byte with the index
      // width.
      if (bytes.empty()) {
        if (count == 0) return;
        fail("the page ends before its values");
      }
      // The first byte gives the bits per index; the runs of indices follow it.
      const auto width = static_cast<unsigned char>(bytes[0]);
      out.values.resize(start + count);
      // The indices are decoded straight into the output and then replaced in place by the entries
      // they name, which saves a second buffer.
      std::uint32_t* values = out.values.data() + start;
      RleDecoder(bytes.substr(1), width).decode(values, count);
      const std::size_t entries = dictionary_.values.size();
      const std::uint32_t* dictionary = dictionary_.values.data();
      for (std::size_t index = 0; index < count; ++index) {
        const std::uint32_t entry = values[index];
        if (entry >= entries) {
          fail("dictionary index " + std::to_string(entry) + " is past the dictionary's " +
               std::to_string(entries) + " entries");
        }
        values[index] = dictionary[entry];
      }
      if (!dictionary_.invalid.empty()) {
        // Rare: find the first use of an invalid entry, for its message.
        RleDecoder again(bytes.substr(1), width);
        // The indices were overwritten above, so they are decoded again, one at a time. The first
        // hit is enough, because only the earliest bad value matters.
        for (std::size_t index = 0; index < count; ++index) {
          std::uint32_t entry = 0;
          again.decode(&entry, 1);
          for (const auto& [invalid, message] : dictionary_.invalid) {
            if (invalid == entry) {
              note_bad(out, start + index, message);
              return;
            }
          }
        }
      }
      return;
    }
    std::string message;
    if (role_ == Role::Integer && encoding == kPlain && plan_.type == kInt32) {
      // The common case: 32-bit values copied as they are; a signed column's negative ones (the
      // top bit set) are out of range.
      if (bytes.size() / 4 < count) fail("the page ends inside its values");
      out.values.resize(start + count);
      // An empty page may have no address at all, and memcpy must not be given a null pointer even
      // for zero bytes.
      if (count > 0) std::memcpy(out.values.data() + start, bytes.data(), count * 4);
      // A bad value from an earlier page comes first in the chunk, so there is nothing to look for
      // once one is known.
      if (plan_.is_signed && !out.bad) {
        for (std::size_t index = start; index < out.values.size(); ++index) {
          if (static_cast<std::int32_t>(out.values[index]) < 0) {
            note_bad(out, index,
                     out_of_range(std::to_string(static_cast<std::int32_t>(out.values[index]))));
            break;
          }
        }
      }
      return;
    }
    out.values.reserve(start + count);
    if (role_ == Role::Integer) {
      for_each_integer(encoding, bytes, count, [&](std::uint64_t raw) {
        // `out.values.size()` is the index this value is about to get, so a bad value has to be
        // noted before the push.
        const auto value = integer(raw, out.bad ? nullptr : &message);
        if (!value && !out.bad) note_bad(out, out.values.size(), message);
        // A refused value still takes up a slot, so that later values keep their place among the
        // levels.
        out.values.push_back(value.value_or(0));
      });
      return;
    }
    for_each_byte_array(encoding, bytes, count, [&](std::string_view text) {
      const std::uint32_t value = text_value(text, message);
      // `message` may still hold text from an earlier bad value, so it is read only when this
      // value is invalid as well.
      if (value == kInvalid && !out.bad) note_bad(out, out.values.size(), message);
      out.values.push_back(value);
    });
  }

  const ColumnPlan& plan_;
  Role role_;
  GroupTexts& texts_;
  bool dictionary_reading_ = false;
  PageDecompressor& decompressor_;
  std::vector<char>& page_;
  std::uint64_t page_limit_;
  Dictionary dictionary_;
  std::vector<std::uint64_t> delta_;
};

// ---- One row group ----

// What went wrong in a row group: at a column chunk (row is kNoRow), or at a row (its index in
// the group, its tile and where that tile's rows start in the group, and the field's path).
struct GroupFailure {
  std::uint64_t row = kNoRow;
  // Names the column when the failure concerns a whole chunk, that is, when `row` is kNoRow.
  Field column = kTile;
  // Left empty when the row's tile is itself in doubt; the error then gives the row but no path.
  std::optional<std::uint32_t> tile = {};
  std::uint64_t tile_first_row = 0;
  std::string path = {};  // below tiles[T].samples[S], or a whole path when it starts with "tiles["
  std::string message;
};

struct GroupResult {
  std::optional<GroupFailure> failure;
  std::uint64_t rows = 0;
  // These tiles mean something only when the group has rows and no failure; otherwise they may be
  // left at 0.
  std::uint32_t first_tile = 0;
  std::uint32_t last_tile = 0;
  std::uint64_t last_tile_first_row = 0;  // where the last tile's rows start in the group
};

// Refers to data owned by ParquetReading::run and its caller. The readers use it from several
// threads at once, so it must outlive them and stay unchanged while they run.
struct FileLayout {
  std::string_view name;
  const ByteInput* input = nullptr;
  std::uint64_t size = 0;
  const FileMetaData* file = nullptr;
  const Plan* plan = nullptr;
  const std::vector<std::uint32_t>* tiles = nullptr;
  std::uint64_t page_limit = 0;
};

// Where a chunk's pages start and how many bytes they take, checked against the file.
std::pair<std::uint64_t, std::uint64_t> chunk_extent(const ColumnMetaData& meta,
                                                     std::uint64_t file_size) {
  // The chunk starts at whichever comes first, the dictionary page or the data pages: with data at
  // 500 and a dictionary at 120 it starts at 120. A dictionary offset of 0 counts as none.
  std::int64_t start = meta.data_page_offset;
  if (meta.dictionary_page_offset && *meta.dictionary_page_offset > 0) {
    start = std::min(start, *meta.dictionary_page_offset);
  }
  // Cannot wrap, because read_footer has already refused files under 12 bytes.
  const std::uint64_t data_end = file_size - 8;  // the footer's length and the closing magic
  // The order matters: negative numbers are ruled out before the casts, and a start past the data
  // before the subtraction. A start below 4 would lie in the opening magic.
  if (start < 4 || meta.total_compressed_size < 0 || static_cast<std::uint64_t>(start) > data_end ||
      static_cast<std::uint64_t>(meta.total_compressed_size) >
          data_end - static_cast<std::uint64_t>(start)) {
    fail("the column chunk's pages (" + std::to_string(meta.total_compressed_size) + " bytes at " +
         std::to_string(start) + ") lie outside the file's " + std::to_string(file_size) +
         " bytes");
  }
  return {static_cast<std::uint64_t>(start),
          static_cast<std::uint64_t>(meta.total_compressed_size)};
}

// Handles one row group at a time: read decodes and checks it, texts gives its texts to be
// interned, prepare converts it with the resulting ids, and emit appends it. What the later calls
// use lives in this reader's buffers until the next read, so a group must be emitted before the
// reader takes another.
class GroupReader {
 public:
  explicit GroupReader(const FileLayout& layout) : layout_(layout) {}

  GroupResult read(std::size_t group_index) {
    GroupResult result;
    const RowGroup& group = layout_.file->row_groups[group_index];
    result.rows = static_cast<std::uint64_t>(group.num_rows);
    rows_ = static_cast<std::size_t>(group.num_rows);
    // Numbering starts again for each group; the ids given to prepare follow these numbers.
    texts_.clear();
    const Plan& plan = *layout_.plan;
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      // Kept up to date so that a failure thrown deep in the decoding can be put down to its
      // column.
      current_ = static_cast<Field>(field);
      if (!plan[field].present) continue;
      // The failure becomes part of the result here, because this runs on a worker thread and the
      // caller picks the first failure by group order.
      try {
        read_chunk(group, plan[field], columns_[field]);
      } catch (const DecodeFailure& failure) {
        result.failure = GroupFailure{.column = current_, .message = failure.message};
        return result;
      }
    }
    // check_rows looks at the first and last row, so it must not run on an empty group.
    if (rows_ == 0) return result;
    try {
      check_rows(result);
    } catch (const DecodeFailure& failure) {
      result.failure = GroupFailure{.column = current_, .message = failure.message};
    }
    return result;
  }

 private:
  void read_chunk(const RowGroup& group, const ColumnPlan& plan, ChunkValues& values) {
    const ColumnChunk& chunk = group.columns[plan.leaf];
    // Neither the leaf index nor the metadata is tested here: check_row_groups has compared the
    // number of chunks with the schema and refused chunks without metadata.
    const ColumnMetaData& meta = *chunk.meta;
    const auto [start, size] = chunk_extent(meta, layout_.size);
    // Grows to the largest chunk this reader has met and is reused, so only the first `size` bytes
    // belong to this chunk.
    if (bytes_.size() < size) bytes_.resize(static_cast<std::size_t>(size));
    const std::size_t got =
        layout_.input->read_at(start, bytes_.data(), static_cast<std::size_t>(size)).value_or(0);
    // A read error counts as zero bytes, so an error and a short read both end here.
    if (got != size) fail("cannot read the column chunk's " + std::to_string(size) + " bytes");
    ChunkReader reader(plan, kFields[current_].role, texts_, decompressor_, page_,
                       layout_.page_limit);
    reader.read({bytes_.data(), static_cast<std::size_t>(size)}, meta.codec,
                static_cast<std::uint64_t>(meta.num_values), values);
  }

  // The values of a flat column, one per row: nulls become `fill`, and the first null row is
  // kept in `null_row`.
  const std::uint32_t* row_values(Field field, std::uint32_t fill, std::uint64_t& null_row) {
    // Gives one value per row, whichever way the column is stored. The pointer leads into this
    // reader's buffers and stays usable until the next read.
    const ColumnPlan& plan = (*layout_.plan)[field];
    ChunkValues& chunk = columns_[field];
    current_ = field;
    if (!plan.present) {
      filled_[field].assign(rows_, fill);
      return filled_[field].data();
    }
    // A required column already has one value per row, so its values are used where they are,
    // without a copy.
    if (plan.max_definition == 0) {
      if (chunk.values.size() != rows_) {
        fail("the column holds " + std::to_string(chunk.values.size()) +
             " values for the row "
             "group's " +
             std::to_string(rows_) + " rows");
      }
      return chunk.values.data();
    }
    if (chunk.definitions.size() != rows_) {
      fail("the column holds " + std::to_string(chunk.definitions.size()) +
           " values for the row group's " + std::to_string(rows_) + " rows");
    }
    std::vector<std::uint32_t>& out = filled_[field];
    out.resize(rows_);
    // Moves only on rows that hold a value, since nulls are not stored. Definitions 1, 0, 1 with
    // values 5, 9 and a fill of 0 give 5, 0, 9.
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
      // With definitions 0, 1, 1 a bad value at index 1 is the second one present, so its index
      // becomes row 2.
      std::size_t present = 0;
      for (std::size_t row = 0; row < rows_; ++row) {
        if (chunk.definitions[row] != plan.max_definition) continue;
        if (present++ == chunk.bad->index) {
          chunk.bad->index = row;
          break;
        }
      }
    }
    return out.data();
  }

  // The entries of a list member: `starts` (rows + 1) where each row's entries begin among the
  // values; the first row whose entry holds a null goes to `null_row`.
  void list_starts(Field field, std::vector<std::uint32_t>& starts, std::uint64_t& null_row) {
    const ColumnPlan& plan = (*layout_.plan)[field];
    const ChunkValues& chunk = columns_[field];
    current_ = field;
    starts.clear();
    if (!plan.present) {
      // All starts equal means an empty list in each row, so the later code needs no special case
      // for a missing list.
      starts.assign(rows_ + 1, 0);
      return;
    }
    starts.reserve(rows_ + 1);
    const std::size_t levels = chunk.repetitions.size();
    if (plan.max_definition > 0 && chunk.definitions.size() != levels) {
      fail("the column's repetition and definition levels differ in number");
    }
    // Counted in 64 bits so that passing the 32-bit limit can be seen. Starts narrowed after that
    // point are wrong, but the test at the end then refuses the group.
    std::uint64_t entries = 0;
    // With entry_definition 2 and a maximum of 4, the levels (repetition, definition) (0,4),
    // (1,4), (0,1), (0,4) give the starts 0, 2, 2, 3: two entries, an empty list, then one entry.
    for (std::size_t level = 0; level < levels; ++level) {
      const std::uint32_t definition = plan.max_definition > 0 ? chunk.definitions[level] : 0;
      if (chunk.repetitions[level] == 0) {
        if (starts.size() == rows_) {
          fail("the column holds more rows than the row group's " + std::to_string(rows_));
        }
        starts.push_back(static_cast<std::uint32_t>(entries));
        // A null or empty list still takes one level entry to mark its row, but adds no list
        // entry.
        if (definition < plan.entry_definition) continue;
      } else if (starts.empty() || definition < plan.entry_definition) {
        // An entry that continues a list needs a row before it and must really be there; an empty
        // list has no second entry.
        fail("the column's repetition levels do not describe lists");
      }
      // The current row is the one whose start was pushed last.
      if (definition < plan.max_definition && null_row == kNoRow) null_row = starts.size() - 1;
      ++entries;
    }
    if (starts.size() != rows_) {
      fail("the column holds " + std::to_string(starts.size()) + " rows, not the row group's " +
           std::to_string(rows_));
    }
    if (entries > kU32Max) fail("a row group with 2^32 list entries or more");
    // The closing bound: the entries of row r lie between starts[r] and starts[r + 1], for the
    // last row too.
    starts.push_back(static_cast<std::uint32_t>(entries));
    // Entries that hold a null have no value; with none, the values are the entries.
    if (null_row == kNoRow && chunk.values.size() != entries) {
      fail("the column holds another number of values than of entries");
    }
  }

  // The row of a list's value, and the entry's index within that row.
  std::pair<std::size_t, std::size_t> entry_row(const std::vector<std::uint32_t>& starts,
                                                std::size_t value) const {
    // Finds the last row that starts at or before the value, which passes over empty rows. With
    // starts 0, 2, 2, 3, value 2 belongs to row 2 as its entry 0, not to the empty row 1. The
    // closing bound is left out of the search because it is not a row.
    const auto after = std::upper_bound(starts.begin(), starts.end() - 1, value);
    const auto row = static_cast<std::size_t>(after - starts.begin() - 1);
    return {row, value - starts[row]};
  }

  // Checks the rows of the group read: every value readable, the rows in tile order, each row's
  // tile listed in tavu-profile.tiles with its number; sets the first failure in row order.
  void check_rows(GroupResult& result) {
    // Gathers the columns by row first, then finds the earliest bad or null value, and last walks
    // the rows up to it, so a fault in the tile order before that point is reported instead.
    std::uint64_t first_null = kNoRow;
    Field null_field = kTile;
    const auto watch_null = [&](Field field, std::uint64_t row) {
      if (row < first_null) {
        first_null = row;
        null_field = field;
      }
    };
    // Kept as a member because prepare and emit read the same pointers later.
    std::array<const std::uint32_t*, kFieldCount>& values = values_;
    // The number given to null and absent texts. It is interned with the group's own texts so that
    // prepare finds an id for it like for the others.
    const std::uint32_t empty = texts_.intern("");
    for (const Field field : {kTile, kPhysicalTile, kStart, kEnd, kKind, kLocalIndex, kPhase,
                              kEpoch, kOperation, kKernel, kEventCycles}) {
      std::uint64_t null_row = kNoRow;
      const bool text = kFields[field].role == Role::Text;
      values[field] = row_values(field, text ? empty : 0, null_row);
      // A null in an optional column is simply filled; only required columns turn it into a
      // failure.
      if (kFields[field].required) watch_null(field, null_row);
    }
    std::uint64_t list_null = kNoRow;
    Field list_null_field = kMetadataName;
    // The first member's starts are kept for the whole list, and the other members are compared
    // with them.
    for (const auto& [first, members] :
         {std::pair{kMetadataName, std::vector<Field>{kMetadataValue}},
          std::pair{kActivityKind, std::vector<Field>{kActivityStart, kActivityEnd}}}) {
      std::uint64_t null_row = kNoRow;
      list_starts(first, first == kMetadataName ? metadata_starts_ : activity_starts_, null_row);
      if (null_row < list_null) {
        list_null = null_row;
        list_null_field = first;
      }
      for (const Field member : members) {
        std::uint64_t member_null = kNoRow;
        list_starts(member, member_starts_, member_null);
        // All members must split into rows alike, because prepare joins them by entry index;
        // otherwise a name could meet the value of another row.
        if (member_starts_ != (first == kMetadataName ? metadata_starts_ : activity_starts_)) {
          fail("the column's lists differ from those of \"" + column_name(first) + "\"");
        }
        if (member_null < list_null) {
          list_null = member_null;
          list_null_field = member;
        }
      }
    }

    // The first row with a bad value, a null where a value is required, or a null list entry.
    struct Candidate {
      std::uint64_t row = kNoRow;
      Field field = kTile;
      std::string path;
      std::string message;
    } candidate;
    const auto consider = [&](std::uint64_t row, Field field, std::string path,
                              std::string message) {
      // The lowest row wins and, within a row, the lowest field, so the order in which the checks
      // call this does not affect the result.
      if (row < candidate.row || (row == candidate.row && field < candidate.field)) {
        candidate = Candidate{row, field, std::move(path), std::move(message)};
      }
    };
    if (first_null != kNoRow) {
      consider(first_null, null_field, std::string(kFields[null_field].path),
               null_field == kTile ? "null in the column \"tile\", which must hold a value"
                                   : "null where a value is required");
    }
    if (list_null != kNoRow) {
      const bool metadata = in_metadata(list_null_field);
      const ChunkValues& chunk = columns_[list_null_field];
      const ColumnPlan& plan = (*layout_.plan)[list_null_field];
      // The null's entry: count the entries of its row up to the first that is not whole.
      std::size_t entry = 0;
      std::size_t row = kNoRow;
      // The first level starts a row, as list_starts has made sure, so `rows` is at least 1 when
      // `rows - 1` is computed.
      for (std::size_t level = 0, rows = 0; level < chunk.repetitions.size(); ++level) {
        if (chunk.repetitions[level] == 0) {
          ++rows;
          entry = 0;
        } else {
          ++entry;
        }
        if (rows - 1 == list_null && chunk.definitions[level] >= plan.entry_definition &&
            chunk.definitions[level] < plan.max_definition) {
          row = rows - 1;
          break;
        }
      }
      consider(row, list_null_field,
               (metadata ? "metadata[" : "exchange.activities[") + std::to_string(entry) + "]" +
                   std::string(kFields[list_null_field].path),
               "null where a value is required");
    }
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      const ChunkValues& chunk = columns_[field];
      if (!(*layout_.plan)[field].present || !chunk.bad) continue;
      // For a flat column the index is already a row: either there are no nulls to skip, or
      // row_values has converted it.
      if (!in_list(field)) {
        consider(chunk.bad->index, static_cast<Field>(field), std::string(kFields[field].path),
                 chunk.bad->message);
        continue;
      }
      const bool metadata = in_metadata(field);
      // The bad value's place among the entries: values skip the entries holding nulls, which
      // only matter when there is one (then the null, earlier or at the same row, is reported).
      const auto [row, entry] =
          entry_row(metadata ? metadata_starts_ : activity_starts_, chunk.bad->index);
      consider(row, static_cast<Field>(field),
               (metadata ? "metadata[" : "exchange.activities[") + std::to_string(entry) + "]" +
                   std::string(kFields[field].path),
               chunk.bad->message);
    }

    // The rows in order, up to the first candidate.
    const std::vector<std::uint32_t>& tiles = *layout_.tiles;
    // Without a candidate its row is kNoRow, so the walk covers the whole group. Rows after a
    // candidate need no check, since an earlier failure is already known.
    const std::uint64_t stop = std::min<std::uint64_t>(candidate.row, rows_ - 1);
    const std::uint32_t* tile = values[kTile];
    const std::uint32_t* physical = values[kPhysicalTile];
    std::uint64_t tile_first_row = 0;
    const auto row_failure = [&](std::uint64_t row, std::string path, std::string message) {
      result.failure = GroupFailure{.row = row,
                                    .tile = tile[row],
                                    .tile_first_row = tile_first_row,
                                    .path = std::move(path),
                                    .message = std::move(message)};
    };
    result.first_tile = tile[0];
    for (std::uint64_t row = 0; row <= stop; ++row) {
      // The tile's own value is missing or unreadable here, so it must not be compared or used as
      // an index.
      if (row == candidate.row && candidate.field == kTile) break;
      const std::uint32_t number = tile[row];
      // Order and range need testing only where the number changes. Since numbers may not go down,
      // a tile's rows form one unbroken run.
      if (row == 0 || number != tile[row - 1]) {
        if (row != 0 && number < tile[row - 1]) {
          row_failure(row, {},
                      "the rows are not in tile order: tile " + std::to_string(number) +
                          " after tile " + std::to_string(tile[row - 1]));
          // The tile is what is wrong, so the error should name the row and not a path within that
          // tile.
          result.failure->tile.reset();
          return;
        }
        if (number >= tiles.size()) {
          row_failure(row, {},
                      "tile " + std::to_string(number) + " is past the " +
                          std::to_string(tiles.size()) + " tiles that tavu-profile.tiles lists");
          result.failure->tile.reset();
          return;
        }
        tile_first_row = row;
      }
      // Comes after the tile checks, so a misplaced tile in this row is reported before the
      // candidate, but before the physical tile is compared, since that value may be the
      // unreadable one.
      if (row == candidate.row) break;
      // `number` was tested against the list when its run began, so the index is in range.
      if (physical[row] != tiles[number]) {
        row_failure(row, "tiles[" + std::to_string(number) + "].physical_tile",
                    "the row's physical_tile " + std::to_string(physical[row]) +
                        " differs from the tile's " + std::to_string(tiles[number]) +
                        " in tavu-profile.tiles");
        return;
      }
    }
    if (candidate.row != kNoRow) {
      const std::uint64_t row = candidate.row;
      // The physical tile belongs to the tile and not to a sample, so it gets a whole path such as
      // "tiles[3].physical_tile".
      if (candidate.field == kPhysicalTile) {
        candidate.path = "tiles[" + std::to_string(tile[row]) + "].physical_tile";
      }
      row_failure(row, std::move(candidate.path), std::move(candidate.message));
      result.failure->column = candidate.field;
      if (candidate.field == kTile) result.failure->tile.reset();
      return;
    }
    // Reached only by a group without failure; Position::advance needs these to number samples
    // across groups.
    result.last_tile = tile[rows_ - 1];
    result.last_tile_first_row = tile_first_row;
  }

 public:
  // The group's texts, numbered in the group.
  [[nodiscard]] const GroupTexts& texts() const noexcept { return texts_; }

  // Turns the group read and checked into the table's columns, its texts by the table's ids
  // (`ids`, by the group's text numbers). Safe to run for several groups at once.
  void prepare(const std::vector<TextId>& ids) {
    // Needs a group with rows that read accepted, and an id for each of its text numbers. It
    // writes only to this reader's own vectors and merely reads `ids`, which is what lets several
    // groups run side by side.
    const auto& values = values_;
    kinds_.resize(rows_);
    operations_.resize(rows_);
    kernels_.resize(rows_);
    for (std::size_t row = 0; row < rows_; ++row) {
      // text_value stored the enumerator as a number, so the cast restores it.
      kinds_[row] = static_cast<tavu_package::ProfileStepKind>(values[kKind][row]);
      operations_[row] = ids[values[kOperation][row]];
      kernels_[row] = ids[values[kKernel][row]];
    }
    const std::vector<std::uint32_t>& names = columns_[kMetadataName].values;
    const std::vector<std::uint32_t>& texts = columns_[kMetadataValue].values;
    // The closing start is the number of entries, which is 0 when the file has no such list; the
    // member columns are then not touched.
    metadata_.resize(metadata_starts_[rows_]);
    // An entry with a null has failed the group, and both members have the same starts, so each
    // holds one value per entry and the index joins them.
    for (std::size_t entry = 0; entry < metadata_.size(); ++entry)
      metadata_[entry] =
          tavu_package::MetadataIds{.name = ids[names[entry]], .value = ids[texts[entry]]};
    const std::vector<std::uint32_t>& activity_kinds = columns_[kActivityKind].values;
    const std::vector<std::uint32_t>& activity_starts = columns_[kActivityStart].values;
    const std::vector<std::uint32_t>& activity_ends = columns_[kActivityEnd].values;
    activities_.resize(activity_starts_[rows_]);
    for (std::size_t entry = 0; entry < activities_.size(); ++entry) {
      activities_[entry] = tavu_package::ProfileExchangeActivity{
          .kind = static_cast<tavu_package::ExchangeActivityKind>(activity_kinds[entry]),
          .start_cycle = activity_starts[entry],
          .end_cycle = activity_ends[entry]};
    }
  }

  // Appends the group prepared to `builder`: its tiles (the first one joining the tile added last
  // when `continues`), with the tiles without rows between them, and each tile's run of rows.
  void emit(ProfileTableBuilder& builder, bool continues) const {
    const std::vector<std::uint32_t>& tiles = *layout_.tiles;
    const auto& values = values_;
    const std::uint32_t* tile = values[kTile];
    const auto span = [](const auto* column, std::size_t begin, std::size_t end) {
      return std::span(column + begin, end - begin);
    };
    // One pass for each run of rows with the same tile: tiles 2, 2, 5 give the rows 0 to 2 and
    // then 2 to 3.
    for (std::size_t begin = 0; begin < rows_;) {
      const std::uint32_t number = tile[begin];
      std::size_t end = begin + 1;
      while (end < rows_ && tile[end] == number)
        ++end;
      if (begin != 0 || !continues) {
        // Adds the tiles without rows between two runs: after tile 2, tile 5 brings in 3 and 4
        // first. For the first run the loop is empty, because the caller adds the tiles that
        // precede the group.
        for (std::uint32_t skipped = begin == 0 ? number : tile[begin - 1] + 1; skipped < number;
             ++skipped)
          builder.add_tile(tiles[skipped]);
        builder.add_tile(tiles[number]);
      }
      // The spans of starts take one element more than the run has rows, to include the last row's
      // end. Their numbers still count from the start of the group, although the entry spans are
      // cut down to the run.
      builder.add_samples(tavu_package::SampleColumns{
          .start_cycles = span(values[kStart], begin, end),
          .end_cycles = span(values[kEnd], begin, end),
          .kinds = span(kinds_.data(), begin, end),
          .local_indices = span(values[kLocalIndex], begin, end),
          .phases = span(values[kPhase], begin, end),
          .epochs = span(values[kEpoch], begin, end),
          .operations = span(operations_.data(), begin, end),
          .kernels = span(kernels_.data(), begin, end),
          .exchange_event_cycles = span(values[kEventCycles], begin, end),
          .metadata_starts = span(metadata_starts_.data(), begin, end + 1),
          .metadata = span(metadata_.data(), metadata_starts_[begin], metadata_starts_[end]),
          .activity_starts = span(activity_starts_.data(), begin, end + 1),
          .activities = span(activities_.data(), activity_starts_[begin], activity_starts_[end])});
      begin = end;
    }
  }

 private:
  const FileLayout& layout_;
  // One for each reader, so groups decoded at the same time do not share it.
  PageDecompressor decompressor_;
  // The bytes of the current chunk as stored in the file; page_ takes its decompressed pages.
  std::vector<char> bytes_;
  std::vector<char> page_;
  std::size_t rows_ = 0;
  Field current_ = kTile;
  std::array<ChunkValues, kFieldCount> columns_;
  std::array<const std::uint32_t*, kFieldCount> values_{};  // each flat column, one per row
  GroupTexts texts_;
  // The table's columns of the group, prepared.
  std::vector<tavu_package::ProfileStepKind> kinds_;
  std::vector<TextId> operations_;
  std::vector<TextId> kernels_;
  std::vector<tavu_package::MetadataIds> metadata_;
  std::vector<tavu_package::ProfileExchangeActivity> activities_;
  // Holds a flat column's rows when nulls or an absent column had to be filled in; values_ then
  // points here instead of into columns_.
  std::array<std::vector<std::uint32_t>, kFieldCount> filled_;
  std::vector<std::uint32_t> metadata_starts_;
  std::vector<std::uint32_t> activity_starts_;
  // Scratch space for the starts of a list's other members while they are compared with the first.
  std::vector<std::uint32_t> member_starts_;
};

// ---- The whole file ----

// Where the rows appended so far end: their number, the last one's tile and the row where that
// tile's rows start.
struct Position {
  std::uint64_t rows = 0;
  std::optional<std::uint32_t> last_tile;
  std::uint64_t last_tile_start = 0;

  // Moves past the rows of a group read after them.
  void advance(const GroupResult& group) {
    // An empty group has no tiles, and its first_tile of 0 must not be taken for one.
    if (group.rows == 0) return;
    // Tested before `rows` grows, because a new tile starts at the first row of this group.
    if (!last_tile || group.first_tile != *last_tile) last_tile_start = rows;
    // If 100 rows end in tile 4, begun at row 90, and a group of 50 runs from tile 4 to tile 6
    // starting at its row 30, the last start becomes 130 and the rows 150. If the group held tile
    // 4 alone, the start would stay 90.
    if (group.last_tile != group.first_tile) last_tile_start = rows + group.last_tile_first_row;
    last_tile = group.last_tile;
    rows += group.rows;
  }
};

// A column chunk that the footer describes wrongly.
struct ChunkFailure {
  // Thrown instead of DecodeFailure where the place is known at once, since DecodeFailure is used
  // here for its message alone.
  std::string place;
  std::string message;
};

// Carries one file from footer to finished table. It keeps references to the input, options and
// limits, so these must outlive it. check_row_groups leaves the declared rows and entries in
// members, and run uses them to reserve the table.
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
    // These live for the whole run because the layout given to the readers points at them.
    FileMetaData file;
    Plan plan;
    ProfileKeys keys;
    // The order is needed: the chunks can be checked only against a plan, and the plan needs the
    // decoded schema.
    try {
      file = read_footer();
      std::size_t leaves = 0;
      plan = plan_columns(file.schema, leaves);
      keys = read_keys(file.key_values);
      check_row_groups(file, plan, leaves);
    } catch (const DecodeFailure& failure) {
      return std::unexpected(file_error(name_, failure.message));
    } catch (const ChunkFailure& failure) {
      ProfileError error = file_error(name_, failure.message);
      error.place = failure.place;
      return std::unexpected(std::move(error));
    }
    FileLayout layout{.name = name_,
                      .input = &input_,
                      .size = size_,
                      .file = &file,
                      .plan = &plan,
                      .tiles = &keys.tiles,
                      .page_limit = std::min<std::uint64_t>(options_.max_document_bytes,
                                                            std::uint64_t{1} << 31U)};
    ProfileTableBuilder builder;
    builder.set_clock_hz(keys.clock_hz);
    // Room for what the footer declares, as far as the file's size makes it plausible.
    const std::uint64_t plausible = size_ * kReservedRowsPerByte;
    builder.reserve(keys.tiles.size(),
                    static_cast<std::size_t>(std::min(declared_rows_, plausible)),
                    static_cast<std::size_t>(std::min(declared_entries_[0], plausible)),
                    static_cast<std::size_t>(std::min(declared_entries_[1], plausible)));
    // 0 asks for the machine's own number; hardware_concurrency may return 0 when it cannot tell,
    // so at least one is used.
    const std::size_t threads = options_.threads != 0
                                    ? options_.threads
                                    : std::max<std::size_t>(1, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<GroupReader>> readers;
    // No more readers than row groups. With no groups there are no readers, but then the batch
    // loop below, which steps by their number, is not entered.
    for (std::size_t thread = 0; thread < std::min(threads, file.row_groups.size()); ++thread)
      readers.push_back(std::make_unique<GroupReader>(layout));
    std::vector<GroupResult> results(readers.size());
    std::vector<std::vector<TextId>> ids(readers.size());
    Position position;
    // Ten groups and four readers give batches of 4, 4 and 2, so at most one group per reader is
    // held in memory.
    for (std::size_t first = 0; first < file.row_groups.size(); first += readers.size()) {
      const std::size_t count = std::min(readers.size(), file.row_groups.size() - first);
      run_parallel(count, [&](std::size_t run) { results[run] = readers[run]->read(first + run); });
      // In order: each group's failure, its place after the groups before it, and its texts
      // interned; then every group's columns prepared at once, and appended in order.
      Position scan = position;
      // Works on a copy of the position, because the append loop below must start again from the
      // end of the previous batch.
      for (std::size_t run = 0; run < count; ++run) {
        const GroupResult& result = results[run];
        const std::size_t group = first + run;
        // Results are looked at in file order, so the earliest failing group is reported whichever
        // thread finished first.
        if (result.failure) return std::unexpected(group_error(*result.failure, group, scan));
        if (result.rows == 0) continue;
        // Each reader checks the order only within its own group, so the step from one group to
        // the next is checked here.
        if (scan.last_tile && result.first_tile < *scan.last_tile) {
          GroupFailure failure{.row = 0,
                               .message = "the rows are not in tile order: tile " +
                                          std::to_string(result.first_tile) + " after tile " +
                                          std::to_string(*scan.last_tile)};
          return std::unexpected(group_error(failure, group, scan));
        }
        scan.advance(result);
        const GroupTexts& texts = readers[run]->texts();
        ids[run].resize(texts.size());
        // Interning stays on this thread and goes group by group, so the builder gets the texts in
        // the same order for any number of threads.
        for (std::uint32_t local = 0; local < texts.size(); ++local)
          ids[run][local] = builder.intern(texts.text(local));
      }
      // Empty groups are left out because check_rows did not run for them and their columns are
      // not set.
      run_parallel(count, [&](std::size_t run) {
        if (results[run].rows > 0) readers[run]->prepare(ids[run]);
      });
      for (std::size_t run = 0; run < count; ++run) {
        const GroupResult& result = results[run];
        if (result.rows == 0) continue;
        // A tile's rows may run on into the next group; adding the tile again would split it in
        // two.
        const bool continues = position.last_tile && result.first_tile == *position.last_tile;
        if (!continues) {
          // Tiles without rows still belong in the table. If the last tile was 4 and this group
          // starts at 7, tiles 5 and 6 are added here and emit adds 7.
          for (std::size_t skipped = position.last_tile ? *position.last_tile + 1 : 0;
               skipped < result.first_tile; ++skipped)
            builder.add_tile(keys.tiles[skipped]);
        }
        readers[run]->emit(builder, continues);
        position.advance(result);
      }
      if (options_.progress) {
        // Capped at the size so the subtraction below cannot wrap. With a base of 0 and a size of
        // 1000, three of four groups done reports 750.
        const std::uint64_t base = std::min(progress_base_, size_);
        options_.progress(base + (size_ - base) * (first + count) / file.row_groups.size(), size_);
      }
    }
    // Adds the tiles after the last one with rows, or the whole list when the file has no rows.
    for (std::size_t skipped = position.last_tile ? *position.last_tile + 1 : 0;
         skipped < keys.tiles.size(); ++skipped)
      builder.add_tile(keys.tiles[skipped]);
    return std::move(builder).finish();
  }

 private:
  ProfileError group_error(const GroupFailure& failure, std::size_t group,
                           const Position& before) const {
    // Turns a failure's place within its group into a place in the file. `before` must be the
    // position just ahead of that group, or the row and sample numbers come out wrong.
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
    // A tile that began in an earlier group keeps counting from there: if it began at row 90 and
    // this group begins at row 100, a failure in the group's row 5 is at samples[15].
    const std::uint64_t tile_start =
        failure.tile_first_row == 0 && last_tile && *last_tile == *failure.tile
            ? last_tile_start
            : rows_before + failure.tile_first_row;
    error.path = "tiles[" + std::to_string(*failure.tile) + "].samples[" +
                 std::to_string(row - tile_start) + "]";
    if (!failure.path.empty()) {
      // An index such as "[2]" follows directly, while a member's name needs a dot before it.
      error.path += failure.path.starts_with("[") ? "" : ".";
      error.path += failure.path;
    }
    return error;
  }

  FileMetaData read_footer() {
    constexpr std::uint64_t kEnds = 12;  // the opening magic, the footer's length, the closing
    // Keeps the offsets counted back from the end of the file from wrapping below zero.
    if (size_ < kEnds) {
      fail("the file is cut short: " + std::to_string(size_) +
           " bytes cannot hold a Parquet file's opening and closing magic and footer length");
    }
    std::array<char, 4> head{};
    if (input_.read_at(0, head.data(), 4).value_or(0) != 4 ||
        std::string_view(head.data(), 4) != kParquetMagic) {
      fail("the file does not start with \"PAR1\": it is not a Parquet file");
    }
    std::array<char, 8> tail{};
    if (input_.read_at(size_ - 8, tail.data(), 8).value_or(0) != 8) {
      fail("cannot read the end of the file");
    }
    // This closing magic marks a file with an encrypted footer; it is tested first so the message
    // does not claim that the file was cut short.
    if (std::string_view(tail.data() + 4, 4) == "PARE") {
      fail("the file is encrypted, which this reader does not support");
    }
    if (std::string_view(tail.data() + 4, 4) != kParquetMagic) {
      fail("the file does not end with \"PAR1\": it is cut short, or not a Parquet file");
    }
    std::uint32_t length = 0;
    for (unsigned byte = 0; byte < 4; ++byte)
      length |= static_cast<std::uint32_t>(static_cast<unsigned char>(tail[byte])) << (8 * byte);
    // Tested before the footer's buffer is allocated. It also keeps the footer clear of the
    // opening magic: in a file of 1000 bytes, a footer of 200 starts at 792.
    if (length > size_ - kEnds) {
      fail("the footer's length, " + std::to_string(length) +
           " bytes, is more than the file holds");
    }
    std::string footer(length, '\0');
    if (input_.read_at(size_ - 8 - length, footer.data(), length).value_or(0) != length) {
      fail("cannot read the file's footer");
    }
    try {
      FileMetaData file = decode_file_metadata(footer);
      if (file.encrypted) fail("the file is encrypted, which this reader does not support");
      return file;
    } catch (const DecodeFailure& failure) {
      fail("the footer is damaged: " + failure.message);
    }
  }

  void check_row_groups(const FileMetaData& file, const Plan& plan, std::size_t leaves) {
    // A few bytes of footer can declare enormous numbers, so the rows accepted are tied to the
    // size of the file.
    const std::uint64_t most_rows = std::max<std::uint64_t>(size_, 1) * limits_.rows_per_byte;
    std::uint64_t rows = 0;
    for (std::size_t index = 0; index < file.row_groups.size(); ++index) {
      const RowGroup& group = file.row_groups[index];
      if (group.num_rows < 0) {
        throw ChunkFailure{"row group " + std::to_string(index), "a negative number of rows"};
      }
      // `rows` does not exceed `most_rows`, so the subtraction cannot wrap, and neither can the
      // sum after this test.
      if (static_cast<std::uint64_t>(group.num_rows) > most_rows - rows) {
        fail("the file declares more than " + std::to_string(most_rows) +
             " rows, more than the reader accepts from a file of " + std::to_string(size_) +
             " bytes");
      }
      rows += static_cast<std::uint64_t>(group.num_rows);
      // Leaf positions are used as indices into `columns`, both below and later in the readers, so
      // the numbers must match before either happens.
      if (group.columns.size() != leaves) {
        throw ChunkFailure{"row group " + std::to_string(index),
                           std::to_string(group.columns.size()) +
                               " column chunks for the schema's " + std::to_string(leaves) +
                               " columns"};
      }
      for (std::size_t field = 0; field < kFieldCount; ++field) {
        const ColumnPlan& column = plan[field];
        if (!column.present) continue;
        // check_chunk knows only what is wrong; the group and column are added here.
        try {
          check_chunk(group.columns[column.leaf], column, static_cast<Field>(field), most_rows);
        } catch (const DecodeFailure& failure) {
          throw ChunkFailure{"row group " + std::to_string(index) + ", column " +
                                 column_name(static_cast<Field>(field)),
                             failure.message};
        }
      }
    }
    // A negative total is not compared, and the sum over the groups is used either way.
    if (file.num_rows >= 0 && static_cast<std::uint64_t>(file.num_rows) != rows) {
      fail("the footer declares " + std::to_string(file.num_rows) +
           " rows, but its row groups hold " + std::to_string(rows));
    }
    declared_rows_ = rows;
  }

  void check_chunk(const ColumnChunk& chunk, const ColumnPlan& column, Field field,
                   std::uint64_t most_rows) {
    if (chunk.external) fail("its data lies in another file, which this reader does not read");
    if (!chunk.meta) fail("the column chunk has no metadata");
    const ColumnMetaData& meta = *chunk.meta;
    // The readers decode by the plan's type, so a chunk that describes another column or type must
    // be refused here.
    if (meta.type != column.type || meta.path != column.path) {
      fail("the column chunk does not match the schema's column");
    }
    if (!codec_supported(meta.codec)) {
      fail("pages compressed with " + codec_name(meta.codec) +
           ", which this reader does not decompress (it reads UNCOMPRESSED, SNAPPY and ZSTD)");
    }
    if (meta.num_values < 0 || static_cast<std::uint64_t>(meta.num_values) > most_rows) {
      fail("the column chunk declares " + std::to_string(meta.num_values) + " values");
    }
    // Called for its check alone, so a bad extent is found before any group is read; read_chunk
    // computes it again.
    chunk_extent(meta, size_);
    if (field == kMetadataName || field == kActivityKind) {
      // The list's entries: those level entries at or above the entry's definition level, when
      // the writer counted them and the counts add up; else every level entry.
      std::uint64_t entries = static_cast<std::uint64_t>(meta.num_values);
      const std::vector<std::int64_t>& counts = meta.definition_histogram;
      // The histogram needs one count for each level from 0 to the maximum. With entry_definition
      // 2, a maximum of 4 and counts 3, 5, 1, 0, 20, the total is 29 and the entries are 1 + 0 +
      // 20 = 21.
      if (counts.size() == column.max_definition + 1 &&
          std::all_of(counts.begin(), counts.end(), [](std::int64_t n) { return n >= 0; })) {
        std::uint64_t all = 0;
        std::uint64_t present = 0;
        for (std::size_t level = 0; level < counts.size(); ++level) {
          all += static_cast<std::uint64_t>(counts[level]);
          if (level >= column.entry_definition)
            present += static_cast<std::uint64_t>(counts[level]);
        }
        // Trusted only when the counts add up to the chunk's number of level entries; otherwise
        // the larger number is kept.
        if (all == entries) entries = present;
      }
      std::uint64_t& declared = declared_entries_[field == kMetadataName ? 0 : 1];
      // Only guides how much is reserved, so it may be too high; the real number of entries comes
      // from the levels.
      declared = std::min(most_rows, declared + entries);
    }
  }

  const ByteInput& input_;
  std::uint64_t size_;
  std::string_view name_;
  const ReadOptions& options_;
  const ColumnarLimits& limits_;
  std::uint64_t progress_base_;
  std::uint64_t declared_rows_ = 0;
  // Index 0 counts the metadata entries and index 1 the exchange activities.
  std::array<std::uint64_t, 2> declared_entries_{};
};

}  // namespace

// `size` must be the input's full length, because the footer is found by counting back from the
// end. run turns decoding failures into errors itself; a length_error or overflow_error that
// escapes it becomes an error without a place, and other exceptions pass through.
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
  // Reading in place needs random access, a known size and bytes that are not compressed as a
  // whole; otherwise the text is first gathered in memory.
  if (!input.compressed() && raw.can_read_at() && raw.total() > 0) {
    return read_parquet_profile(raw, raw.total(), name, options, {}, input.consumed());
  }
  // The footer comes last: the whole text is needed before anything can be read.
  buffer.set_ceiling(static_cast<std::size_t>(-1));
  // The second argument sets no limit on how much is read; the callback reports progress while the
  // text comes in.
  auto whole = input.read_rest(buffer, std::numeric_limits<std::uint64_t>::max(), [&] {
    if (options.progress) options.progress(input.consumed(), input.total());
  });
  if (!whole) return std::unexpected(file_error(name, std::move(whole.error())));
  // Reads from the buffer's own bytes, so the buffer must stay unchanged until the profile is
  // built. The progress base equals the size, so the progress reported from here on stays at its
  // end.
  const auto memory = memory_input(buffer.view());
  return read_parquet_profile(*memory, buffer.size(), name, options, {}, buffer.size());
}

}  // namespace tavu_io::detail
