#include "profile_schema.hpp"

#include <array>
#include <cstring>
#include <string>

#include "activity_names.hpp"
#include "document_scan.hpp"

namespace tavu_io::detail {
namespace {

using tavu_package::ProfileTableBuilder;

constexpr bool is_space(char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// Reads the tiles of a profile from one parsed text into a table builder. Its members are the
// targets of the key tables below.
class ProfileParser {
 public:
  ProfileParser(JsonReader& reader, ProfileTableBuilder& builder, ReadScratch& scratch) noexcept
      : reader_(reader), builder_(builder), scratch_(scratch) {}

  // Reads one tile and appends it to the builder. The tile is added before its fields are read,
  // since "physical_tile" may follow "samples".
  void read_tile(ondemand::value& value, const PathNode& node);

  // Reads one sample and appends it. Its fields may come in any order, so its lists are gathered
  // in the scratch lists first and appended after the sample. The texts are views of the parser's
  // string buffer, which holds every string decoded from the text being read.
  void read_sample(ondemand::value& value, const PathNode& node);
  void read_samples(ondemand::value& value, const PathNode& node);
  tavu_package::ProfileStepKind read_kind(ondemand::value& value, const PathNode& node);
  void read_metadata(ondemand::value& value, const PathNode& node);
  void read_exchange(ondemand::value& value, const PathNode& node);
  void read_activities(ondemand::value& value, const PathNode& node);
  void read_activity(ondemand::value& value, const PathNode& node,
                     tavu_package::ProfileExchangeActivity& activity);
  tavu_package::ExchangeActivityKind read_activity_kind(ondemand::value& value,
                                                        const PathNode& node);

  JsonReader& reader_;
  ProfileTableBuilder& builder_;
  ReadScratch& scratch_;
  tavu_package::SampleTexts sample_;  // the sample being read
};

using Key = JsonKey<ProfileParser>;
using Value = ondemand::value;

constexpr std::array<Key, 2> kTileKeys{{
    {"physical_tile", true,
     [](ProfileParser& p, Value& v, const PathNode& n) {
       p.builder_.set_physical_tile(p.reader_.read_u32(v, n));
     }},
    {"samples", true, [](ProfileParser& p, Value& v, const PathNode& n) { p.read_samples(v, n); }},
}};

constexpr std::array<Key, 10> kSampleKeys{{
    {"start", true,
     [](ProfileParser& p, Value& v, const PathNode& n) {
       p.sample_.start_cycle = p.reader_.read_u32(v, n);
     }},
    {"end", true,
     [](ProfileParser& p, Value& v, const PathNode& n) {
       p.sample_.end_cycle = p.reader_.read_u32(v, n);
     }},
    {"kind", true,
     [](ProfileParser& p, Value& v, const PathNode& n) { p.sample_.kind = p.read_kind(v, n); }},
    {"local_index", false,
     [](ProfileParser& p, Value& v, const PathNode& n) {
       p.sample_.local_index = p.reader_.read_u32(v, n);
     }},
    {"phase", false,
     [](ProfileParser& p, Value& v, const PathNode& n) {
       p.sample_.phase = p.reader_.read_u32(v, n);
     }},
    {"epoch", false,
     [](ProfileParser& p, Value& v, const PathNode& n) {
       p.sample_.epoch = p.reader_.read_u32(v, n);
     }},
    {"operation", false,
     [](ProfileParser& p, Value& v, const PathNode& n) {
       p.sample_.operation = p.reader_.read_string(v, n);
     }},
    {"kernel", false,
     [](ProfileParser& p, Value& v, const PathNode& n) {
       p.sample_.kernel = p.reader_.read_string(v, n);
     }},
    {"metadata", false,
     [](ProfileParser& p, Value& v, const PathNode& n) { p.read_metadata(v, n); }},
    {"exchange", false,
     [](ProfileParser& p, Value& v, const PathNode& n) { p.read_exchange(v, n); }},
}};

constexpr std::array<Key, 2> kExchangeKeys{{
    {"event_cycles", true,
     [](ProfileParser& p, Value& v, const PathNode& n) {
       p.sample_.exchange_event_cycles = p.reader_.read_u32(v, n);
     }},
    {"activities", true,
     [](ProfileParser& p, Value& v, const PathNode& n) { p.read_activities(v, n); }},
}};

void ProfileParser::read_tile(ondemand::value& value, const PathNode& node) {
  const std::size_t offset = reader_.offset_of(value);
  ondemand::object object = reader_.read_object(value, node);
  builder_.add_tile(0);
  reader_.read_fields<kTileKeys>(object, offset, node, *this);
}

void ProfileParser::read_samples(ondemand::value& value, const PathNode& node) {
  ondemand::array samples = reader_.read_array(value, node);
  reader_.for_each_item(samples, node, [&](std::size_t index, ondemand::value& item) {
    read_sample(item, node.index_node(index));
  });
}

void ProfileParser::read_sample(ondemand::value& value, const PathNode& node) {
  const std::size_t offset = reader_.offset_of(value);
  ondemand::object object = reader_.read_object(value, node);
  sample_ = {};
  scratch_.metadata.clear();
  scratch_.activities.clear();
  reader_.read_fields<kSampleKeys>(object, offset, node, *this);
  builder_.add_sample(sample_);
  for (const auto& [name, text] : scratch_.metadata)
    builder_.add_metadata(name, text);
  for (const tavu_package::ProfileExchangeActivity& activity : scratch_.activities)
    builder_.add_activity(activity);
}

tavu_package::ProfileStepKind ProfileParser::read_kind(ondemand::value& value,
                                                       const PathNode& node) {
  const std::size_t offset = reader_.offset_of(value);
  const std::string_view name = reader_.read_string(value, node);
  const auto kind = tavu_package::parse_profile_step_kind(name);
  if (!kind) {
    reader_.fail(
        offset, node,
        "unknown kind " + quoted(name) + " (expected exchange, compute, synchronization or idle)");
  }
  return *kind;
}

void ProfileParser::read_metadata(ondemand::value& value, const PathNode& node) {
  auto& out = scratch_.metadata;
  ondemand::array entries = reader_.read_array(value, node);
  reader_.for_each_item(entries, node, [&](std::size_t index, ondemand::value& entry) {
    const PathNode entry_node = node.index_node(index);
    const std::size_t offset = reader_.offset_of(entry);
    ondemand::array pair = reader_.read_array(entry, entry_node);
    auto& metadata = out.emplace_back();
    const std::size_t count =
        reader_.for_each_item(pair, entry_node, [&](std::size_t part, ondemand::value& text) {
          const PathNode part_node = entry_node.index_node(part);
          if (part >= 2) {
            reader_.fail(reader_.offset_of(text), part_node,
                         "a metadata entry is [name, value]; this one has more than 2 items");
          }
          (part == 0 ? metadata.first : metadata.second) = reader_.read_string(text, part_node);
        });
    if (count < 2) {
      reader_.fail(offset, entry_node,
                   "a metadata entry is [name, value]; this one has " + std::to_string(count) +
                       (count == 1 ? " item" : " items"));
    }
  });
}

void ProfileParser::read_exchange(ondemand::value& value, const PathNode& node) {
  const std::size_t offset = reader_.offset_of(value);
  ondemand::object object = reader_.read_object(value, node);
  reader_.read_fields<kExchangeKeys>(object, offset, node, *this);
}

void ProfileParser::read_activities(ondemand::value& value, const PathNode& node) {
  ondemand::array activities = reader_.read_array(value, node);
  auto& out = scratch_.activities;
  reader_.for_each_item(activities, node, [&](std::size_t index, ondemand::value& item) {
    read_activity(item, node.index_node(index), out.emplace_back());
  });
}

void ProfileParser::read_activity(ondemand::value& value, const PathNode& node,
                                  tavu_package::ProfileExchangeActivity& activity) {
  const std::size_t offset = reader_.offset_of(value);
  ondemand::array parts = reader_.read_array(value, node);
  const std::size_t count =
      reader_.for_each_item(parts, node, [&](std::size_t part, ondemand::value& item) {
        const PathNode part_node = node.index_node(part);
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
  if (count < 3) {
    reader_.fail(offset, node,
                 "an activity is [kind, start_cycle, end_cycle]; this one has " +
                     std::to_string(count) + (count == 1 ? " item" : " items"));
  }
}

tavu_package::ExchangeActivityKind ProfileParser::read_activity_kind(ondemand::value& value,
                                                                     const PathNode& node) {
  const std::size_t offset = reader_.offset_of(value);
  const std::string_view name = reader_.read_string(value, node);
  if (const auto kind = parse_activity_kind(name)) return *kind;
  reader_.fail(offset, node,
               "unknown activity " + quoted(name) + " (expected send, receive or partner_busy)");
}

}  // namespace

void read_tile(JsonReader& reader, ProfileTableBuilder& builder, ReadScratch& scratch,
               ondemand::value& value, const PathNode& node) {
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
  if (format != kFormatName) {
    reader.fail(offset, node,
                std::string(kNotProfile) + "unknown format " + quoted(format) + " (expected " +
                    quoted(kFormatName) + ")");
  }
}

void read_version(JsonReader& reader, ondemand::value& value, const PathNode& node) {
  const std::size_t offset = reader.offset_of(value);
  const std::uint64_t version = reader.read_u64(value, node);
  if (version != kVersion) {
    reader.fail(offset, node,
                "unknown version " + std::to_string(version) + " (this reader knows version 1)");
  }
}

// Fails when anything but whitespace follows the root value.
void require_end(JsonReader& reader, ondemand::document& document, const PathNode& root) {
  const char* position = nullptr;
  if (document.current_location().get(position) == simdjson::SUCCESS &&
      reader.offset_of(position) < reader.text().size()) {
    reader.fail(reader.offset_of(position), root, "unexpected text after the JSON value", true);
  }
}

// The failure to report for a text that is not JSON: when an object stops short, failing at the
// end of the text or at its last token, the text was cut short.
JsonFailure refine_syntax(JsonFailure failure, std::string_view text, std::string_view what) {
  if (!failure.syntax) return failure;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return failure;
  std::size_t end = text.size();
  while (end > 0 && is_space(text[end - 1]))
    --end;
  std::size_t last_token = end;
  while (last_token > 0 && std::strchr(" \t\r\n,:[]{}", text[last_token - 1]) == nullptr) {
    --last_token;
  }
  // A root object closed before the text ends was not cut: what follows it is the fault.
  const std::size_t root_end = compound_end(text, first);
  const bool cut_short =
      (root_end == kNotComplete || root_end >= end) &&
      (failure.offset >= end || (text[end - 1] != '}' && failure.offset >= last_token));
  if (!cut_short) return failure;
  JsonFailure cut;
  cut.offset = text.size();
  cut.message = "the text ends before the " + std::string(what) + " is complete";
  cut.syntax = true;
  return cut;
}

}  // namespace tavu_io::detail
