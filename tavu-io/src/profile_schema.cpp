/*
 * Walks parsed JSON values and turns them into calls on a table builder, stopping at the first
 * value that breaks the schema by throwing a failure with its byte offset and path. The tile
 * reader hands itself down from tile to sample to metadata and exchange; the builder receives the
 * values in the order of the text, while the caller's scratch lists hold one sample's lists until
 * the sample itself is added. The header checks and the end check work on the same reader before
 * and after the tiles. The last function runs after a failure and only rewrites its message.
 */
#include "profile_schema.hpp"

#include <array>
#include <cstring>
#include <string>

#include "activity_names.hpp"
#include "document_scan.hpp"

namespace tavu_io::detail {
namespace {

using tavu_package::ProfileTableBuilder;

// A key's position here is the number the field callback gets and its bit in the mask of seen
// fields, so the order must match the tests on `key` and the required masks.
constexpr std::array<std::string_view, 2> kTileKeys{"physical_tile", "samples"};
// The positions are the case numbers in read_sample, and the required keys must stay in the first
// three places, which kSampleRequired covers.
constexpr std::array<std::string_view, 10> kSampleKeys{
    "start", "end",       "kind",   "local_index", "phase",
    "epoch", "operation", "kernel", "metadata",    "exchange"};
// Bits 0, 1 and 2 stand for "start", "end" and "kind"; a sample may leave out the other keys.
constexpr std::uint32_t kSampleRequired = 0b111U;
constexpr std::array<std::string_view, 2> kExchangeKeys{"event_cycles", "activities"};

// The four whitespace bytes of JSON, compared directly so that the locale has no say and form
// feeds do not count.
constexpr bool is_space(char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// Reads the tiles of a profile from one parsed text into a table builder.
class ProfileParser {
 public:
  // Keeps references only, so the reader, builder and scratch lists must outlive the parser.
  ProfileParser(JsonReader& reader, ProfileTableBuilder& builder, ReadScratch& scratch) noexcept
      : reader_(reader), builder_(builder), scratch_(scratch) {}

  // Reads one tile and appends it to the builder. The tile is added before its fields are read,
  // since "physical_tile" may follow "samples".
  void read_tile(ondemand::value& value, const PathNode& node) {
    // Taken before the value is read, because reading moves the parser forward; a missing key
    // found after the fields is reported at the tile's start.
    const std::size_t offset = reader_.offset_of(value);
    ondemand::object object = reader_.read_object(value, node);
    // The 0 is a placeholder for the number read later. A failure further on leaves the tile in
    // the builder, as nothing here takes it back.
    builder_.add_tile(0);
    const std::uint32_t seen = reader_.for_each_field(
        object, node, kTileKeys, [&](std::size_t key, ondemand::value& field, std::size_t) {
          const PathNode child = node.key_node(kTileKeys[key]);
          if (key == 0) {
            builder_.set_physical_tile(reader_.read_u32(field, child));
            return;
          }
          ondemand::array samples = reader_.read_array(field, child);
          reader_.for_each_item(samples, child, [&](std::size_t index, ondemand::value& item) {
            read_sample(item, child.index_node(index));
          });
        });
    // Both keys must be present, though "samples" may be an empty array. This also ensures that no
    // accepted tile keeps the placeholder number.
    reader_.require(seen, 0b11U, kTileKeys, offset, node);
  }

 private:
  // Reads one sample and appends it. Its fields may come in any order, so its lists are gathered
  // in the scratch lists first and appended after the sample. The texts are views of the parser's
  // string buffer, which holds every string decoded from the text being read.
  void read_sample(ondemand::value& value, const PathNode& node) {
    const std::size_t offset = reader_.offset_of(value);
    ondemand::object object = reader_.read_object(value, node);
    // Keys missing from the text leave the defaults of this fresh object in place, so nothing
    // carries over from the sample before.
    tavu_package::SampleTexts sample;
    // Clearing must come before the fields are read, or the previous sample's entries would be
    // appended again; it keeps the capacity, which saves allocations on the next sample.
    scratch_.metadata.clear();
    scratch_.activities.clear();
    const std::uint32_t seen = reader_.for_each_field(
        object, node, kSampleKeys, [&](std::size_t key, ondemand::value& field, std::size_t) {
          const PathNode child = node.key_node(kSampleKeys[key]);
          // The numbers are positions in kSampleKeys. The default branch is position 9,
          // "exchange", so a new key needs a case of its own or it would be read as an exchange.
          switch (key) {
            case 0:
              sample.start_cycle = reader_.read_u32(field, child);
              break;
            case 1:
              sample.end_cycle = reader_.read_u32(field, child);
              break;
            case 2:
              sample.kind = read_kind(field, child);
              break;
            case 3:
              sample.local_index = reader_.read_u32(field, child);
              break;
            case 4:
              sample.phase = reader_.read_u32(field, child);
              break;
            case 5:
              sample.epoch = reader_.read_u32(field, child);
              break;
            case 6:
              sample.operation = reader_.read_string(field, child);
              break;
            case 7:
              sample.kernel = reader_.read_string(field, child);
              break;
            case 8:
              read_metadata(field, child);
              break;
            default:
              read_exchange(field, child, sample);
              break;
          }
        });
    // Checked before the sample is added, so one without its required fields never reaches the
    // builder.
    reader_.require(seen, kSampleRequired, kSampleKeys, offset, node);
    // The builder's metadata and activity calls name no sample, so they have to follow the call
    // that adds the one they belong to.
    builder_.add_sample(sample);
    for (const auto& [name, text] : scratch_.metadata)
      builder_.add_metadata(name, text);
    for (const tavu_package::ProfileExchangeActivity& activity : scratch_.activities)
      builder_.add_activity(activity);
  }

  tavu_package::ProfileStepKind read_kind(ondemand::value& value, const PathNode& node) {
    const std::size_t offset = reader_.offset_of(value);
    const std::string_view name = reader_.read_string(value, node);
    const auto kind = tavu_package::parse_profile_step_kind(name);
    if (!kind) {
      // fail throws, so the dereference below is reached only with a known kind.
      reader_.fail(offset, node,
                   "unknown kind " + quoted(name) +
                       " (expected exchange, compute, synchronization or idle)");
    }
    return *kind;
  }

  // Gathers [name, value] pairs in the scratch list in the order of the text. Repeated names are
  // kept as separate entries, and an empty array adds none.
  void read_metadata(ondemand::value& value, const PathNode& node) {
    auto& out = scratch_.metadata;
    ondemand::array entries = reader_.read_array(value, node);
    reader_.for_each_item(entries, node, [&](std::size_t index, ondemand::value& entry) {
      const PathNode entry_node = node.index_node(index);
      const std::size_t offset = reader_.offset_of(entry);
      ondemand::array pair = reader_.read_array(entry, entry_node);
      // The entry is added before its texts are known. The reference stays valid because no other
      // entry is added until this pair has been read.
      auto& metadata = out.emplace_back();
      const std::size_t count =
          reader_.for_each_item(pair, entry_node, [&](std::size_t part, ondemand::value& text) {
            const PathNode part_node = entry_node.index_node(part);
            // An extra item is reported at its own place, index 2 for ["a","b","c"], while a pair
            // that is too short is reported at the start of the entry.
            if (part >= 2) {
              reader_.fail(reader_.offset_of(text), part_node,
                           "a metadata entry is [name, value]; this one has more than 2 items");
            }
            (part == 0 ? metadata.first : metadata.second) = reader_.read_string(text, part_node);
          });
      // The count is known only once the array has ended: [] gives "0 items" and ["a"] gives "1
      // item".
      if (count < 2) {
        reader_.fail(offset, entry_node,
                     "a metadata entry is [name, value]; this one has " + std::to_string(count) +
                         (count == 1 ? " item" : " items"));
      }
    });
  }

  // The cycle count goes straight into the sample, but the activities wait in the scratch list,
  // since the sample is not in the builder yet.
  void read_exchange(ondemand::value& value, const PathNode& node,
                     tavu_package::SampleTexts& sample) {
    const std::size_t offset = reader_.offset_of(value);
    ondemand::object object = reader_.read_object(value, node);
    const std::uint32_t seen = reader_.for_each_field(
        object, node, kExchangeKeys, [&](std::size_t key, ondemand::value& field, std::size_t) {
          const PathNode child = node.key_node(kExchangeKeys[key]);
          if (key == 0) {
            sample.exchange_event_cycles = reader_.read_u32(field, child);
            return;
          }
          ondemand::array activities = reader_.read_array(field, child);
          auto& out = scratch_.activities;
          reader_.for_each_item(activities, child, [&](std::size_t index, ondemand::value& item) {
            // The new element's reference is good until the next one is added, and read_activity
            // finishes with it before that.
            read_activity(item, child.index_node(index), out.emplace_back());
          });
        });
    // Once "exchange" is present both of its keys are required, even when the count is 0 or the
    // list is empty.
    reader_.require(seen, 0b11U, kExchangeKeys, offset, node);
  }

  void read_activity(ondemand::value& value, const PathNode& node,
                     tavu_package::ProfileExchangeActivity& activity) {
    const std::size_t offset = reader_.offset_of(value);
    ondemand::array parts = reader_.read_array(value, node);
    const std::size_t count =
        reader_.for_each_item(parts, node, [&](std::size_t part, ondemand::value& item) {
          const PathNode part_node = node.index_node(part);
          // The parts are told apart by position alone, so ["send", 3, 9] is a send from cycle 3
          // to cycle 9. The order of the two cycles is not compared here.
          switch (part) {
            case 0:
              activity.kind = read_activity_kind(item, part_node);
              break;
            case 1:
              activity.start_cycle = reader_.read_u32(item, part_node);
              break;
            case 2:
              activity.end_cycle = reader_.read_u32(item, part_node);
              break;
            default:
              reader_.fail(reader_.offset_of(item), part_node,
                           "an activity is [kind, start_cycle, end_cycle]; this one has more "
                           "than 3 items");
          }
        });
    // Extra items have already failed inside the loop, so only a short list is left to catch.
    if (count < 3) {
      reader_.fail(offset, node,
                   "an activity is [kind, start_cycle, end_cycle]; this one has " +
                       std::to_string(count) + (count == 1 ? " item" : " items"));
    }
  }

  tavu_package::ExchangeActivityKind read_activity_kind(ondemand::value& value,
                                                        const PathNode& node) {
    const std::size_t offset = reader_.offset_of(value);
    const std::string_view name = reader_.read_string(value, node);
    if (const auto kind = parse_activity_kind(name)) return *kind;
    // No return follows, since fail leaves by throwing.
    reader_.fail(offset, node,
                 "unknown activity " + quoted(name) + " (expected send, receive or partner_busy)");
  }

  JsonReader& reader_;
  ProfileTableBuilder& builder_;
  ReadScratch& scratch_;
};

}  // namespace

void read_tile(JsonReader& reader, ProfileTableBuilder& builder, ReadScratch& scratch,
               ondemand::value& value, const PathNode& node) {
  // The parser is built anew for each tile at the cost of three references; what is reused between
  // tiles lives in the caller's scratch lists.
  ProfileParser(reader, builder, scratch).read_tile(value, node);
}

// The root object of a document or of the line form's header, after its type was checked.
ondemand::object root_object(JsonReader& reader, ondemand::document& document,
                             const PathNode& root) {
  ondemand::value value = reader.root_value(document, root, kNotProfile);
  return reader.read_object(value, root);
}

// Reads "format" (which must name this format) and "version" (which must be one this reader
// knows).
void read_format(JsonReader& reader, ondemand::value& value, const PathNode& node) {
  const std::size_t offset = reader.offset_of(value);
  const std::string_view format = reader.read_string(value, node);
  // The name must match exactly, including its case.
  if (format != kFormatName) {
    reader.fail(offset, node,
                std::string(kNotProfile) + "unknown format " + quoted(format) + " (expected " +
                    quoted(kFormatName) + ")");
  }
}

void read_version(JsonReader& reader, ondemand::value& value, const PathNode& node) {
  const std::size_t offset = reader.offset_of(value);
  // Read as 64 bits so that a version such as 5000000000 is still reported as an unknown version
  // with its number.
  const std::uint64_t version = reader.read_u64(value, node);
  if (version != kVersion) {
    // The "version 1" in the message is written out, so it has to change together with kVersion.
    reader.fail(offset, node,
                "unknown version " + std::to_string(version) + " (this reader knows version 1)");
  }
}

// Fails when anything but whitespace follows the root value.
void require_end(JsonReader& reader, ondemand::document& document, const PathNode& root) {
  const char* position = nullptr;
  // Call this once the root value has been read to its end, since the location is where the parser
  // stands. An error from it means no token is left, and a position at or past the text's size is
  // not part of the text.
  if (document.current_location().get(position) == simdjson::SUCCESS &&
      reader.offset_of(position) < reader.text().size()) {
    reader.fail(reader.offset_of(position), root, "unexpected text after the JSON value", true);
  }
}

// The failure to report for a text that is not JSON: when an object stops short, failing at the
// end of the text or at its last token, the text was cut short.
JsonFailure refine_syntax(JsonFailure failure, std::string_view text, std::string_view what) {
  if (!failure.syntax) return failure;
  // A text that is blank or does not start with an object keeps its own failure. Past this check
  // there is at least one visible byte, so `end` below cannot reach 0.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return failure;
  std::size_t end = text.size();
  while (end > 0 && is_space(text[end - 1]))
    --end;
  // Walks back to the start of the last token. In {"clock_hz": 12 the size is 15 and the token 12
  // starts at 13, so a failure at 13 or later counts as a cut. After a bracket, comma or colon,
  // last_token equals `end`.
  std::size_t last_token = end;
  while (last_token > 0 && std::strchr(" \t\r\n,:[]{}", text[last_token - 1]) == nullptr) {
    --last_token;
  }
  // A root object closed before the text ends was not cut: what follows it is the fault.
  const std::size_t root_end = compound_end(text, first);
  // Both parts must hold: the root object is not closed before the last visible byte, and the
  // parser failed at the very end or inside the last token. An earlier failure is a real mistake
  // in the text and is kept.
  const bool cut_short =
      (root_end == kNotComplete || root_end >= end) &&
      (failure.offset >= end || (text[end - 1] != '}' && failure.offset >= last_token));
  if (!cut_short) return failure;
  JsonFailure cut;
  // Points at the full size, trailing whitespace included, because that is where the missing text
  // would continue.
  cut.offset = text.size();
  cut.message = "the text ends before the " + std::string(what) + " is complete";
  cut.syntax = true;
  return cut;
}

}  // namespace tavu_io::detail
