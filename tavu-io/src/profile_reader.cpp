#include <tavu_io/profile_reader.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tavu_package/profile_table_builder.hpp>

#include "file_error.hpp"
#include "file_kind.hpp"
#include "json_reading.hpp"
#include "profile_reading.hpp"
#include "text_input.hpp"
#include "text_start.hpp"

namespace tavu_io {
namespace detail {
namespace {

using tavu_package::ProfileTable;
using tavu_package::ProfileTableBuilder;

constexpr std::string_view kFormatName = "tavu-profile";
constexpr std::uint64_t kVersion = 1;
constexpr std::string_view kNotProfile = "not a profile file: ";

// "<what> longer than N bytes, the limit on one JSON text; ..." with the ways to raise the limit.
std::string limit_message(std::string_view what, std::uint64_t limit) {
  return std::string(what) + " longer than " + std::to_string(limit) +
         " bytes, the limit on one JSON text; raise it with tavu-prof --max-document-size, "
         "read(max_document_size=) in Python or ReadOptions::max_document_bytes";
}

constexpr std::array<std::string_view, 4> kDocumentKeys{"format", "version", "clock_hz", "tiles"};
constexpr std::array<std::string_view, 5> kHeaderKeys{"format", "version", "clock_hz", "lines",
                                                      "tile_count"};
constexpr std::array<std::string_view, 2> kTileKeys{"physical_tile", "samples"};
constexpr std::array<std::string_view, 10> kSampleKeys{
    "start", "end",       "kind",   "local_index", "phase",
    "epoch", "operation", "kernel", "metadata",    "exchange"};
constexpr std::uint32_t kSampleRequired = 0b111U;
constexpr std::array<std::string_view, 2> kExchangeKeys{"event_cycles", "activities"};

// Bytes read from the input at a time while looking for the end of the first line and while
// reading a whole document.
constexpr std::size_t kReadChunk = std::size_t{4} << 20U;
constexpr std::size_t kFirstChunk = std::size_t{64} << 10U;

constexpr bool is_space(char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// Reads the tiles of a profile from one parsed text into a table builder.
class ProfileParser {
 public:
  ProfileParser(JsonReader& reader, ProfileTableBuilder& builder,
                ReadScratch& scratch) noexcept
      : reader_(reader), builder_(builder), scratch_(scratch) {}

  // Reads one tile and appends it to the builder. The tile is added before its fields are read,
  // since "physical_tile" may follow "samples".
  void read_tile(ondemand::value& value, const PathNode& node) {
    const std::size_t offset = reader_.offset_of(value);
    ondemand::object object = reader_.read_object(value, node);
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
    reader_.require(seen, 0b11U, kTileKeys, offset, node);
  }

 private:
  // Reads one sample and appends it. Its fields may come in any order, so its lists are gathered
  // in the scratch lists first and appended after the sample. The texts are views of the parser's
  // string buffer, which holds every string decoded from the text being read.
  void read_sample(ondemand::value& value, const PathNode& node) {
    const std::size_t offset = reader_.offset_of(value);
    ondemand::object object = reader_.read_object(value, node);
    tavu_package::SampleTexts sample;
    scratch_.metadata.clear();
    scratch_.activities.clear();
    const std::uint32_t seen = reader_.for_each_field(
        object, node, kSampleKeys, [&](std::size_t key, ondemand::value& field, std::size_t) {
          const PathNode child = node.key_node(kSampleKeys[key]);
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
    reader_.require(seen, kSampleRequired, kSampleKeys, offset, node);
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
      reader_.fail(offset, node,
                   "unknown kind " + quoted(name) +
                       " (expected exchange, compute, synchronization or idle)");
    }
    return *kind;
  }

  void read_metadata(ondemand::value& value, const PathNode& node) {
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
            read_activity(item, child.index_node(index), out.emplace_back());
          });
        });
    reader_.require(seen, 0b11U, kExchangeKeys, offset, node);
  }

  void read_activity(ondemand::value& value, const PathNode& node,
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

  tavu_package::ExchangeActivityKind read_activity_kind(ondemand::value& value,
                                                        const PathNode& node) {
    const std::size_t offset = reader_.offset_of(value);
    const std::string_view name = reader_.read_string(value, node);
    if (name == "send") return tavu_package::ExchangeActivityKind::Send;
    if (name == "receive") return tavu_package::ExchangeActivityKind::Receive;
    if (name == "partner_busy") return tavu_package::ExchangeActivityKind::PartnerBusy;
    reader_.fail(offset, node,
                 "unknown activity " + quoted(name) + " (expected send, receive or partner_busy)");
  }

  JsonReader& reader_;
  ProfileTableBuilder& builder_;
  ReadScratch& scratch_;
};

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
  const bool cut_short =
      failure.offset >= end || (text[end - 1] != '}' && failure.offset >= last_token);
  if (!cut_short) return failure;
  JsonFailure cut;
  cut.offset = text.size();
  cut.message = "the text ends before the " + std::string(what) + " is complete";
  cut.syntax = true;
  return cut;
}

// When a document fails before its "format" was read, a wrong or missing "format" is the better
// explanation: looks for it alone, skipping everything else.
std::optional<JsonFailure> format_failure(std::string_view text, std::size_t capacity) {
  ondemand::parser parser;
  ondemand::document document;
  if (parser.iterate(text.data(), text.size(), capacity).get(document) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  JsonReader reader(text, document);
  const PathNode root;
  try {
    ondemand::object object = root_object(reader, document, root);
    for (auto field_result : object) {
      ondemand::field field;
      if (std::move(field_result).get(field) != simdjson::SUCCESS) return std::nullopt;
      if (field.key() == "format") {
        read_format(reader, field.value(), root.key_node("format"));
        return std::nullopt;
      }
    }
    reader.fail(0, root, std::string(kNotProfile) + "\"format\" is missing");
  } catch (const JsonFailure& failure) {
    if (failure.syntax) return std::nullopt;
    return failure;
  }
}

}  // namespace

std::expected<ProfileTable, JsonFailure> parse_document(std::string_view text,
                                                         std::size_t capacity) {
  if (auto marked = byte_order_mark_failure(text)) return std::unexpected(std::move(*marked));
  ondemand::parser parser;
  ondemand::document document;
  if (const auto code = parser.iterate(text.data(), text.size(), capacity).get(document)) {
    if (auto other = wrong_kind_failure(text, capacity, FileKind::Profile)) {
      return std::unexpected(std::move(*other));
    }
    return std::unexpected(refine_syntax(iterate_failure(code, text), text, "document"));
  }
  JsonReader reader(text, document);
  ReadScratch scratch;
  ProfileTableBuilder builder;
  ProfileParser profile(reader, builder, scratch);
  bool format_read = false;
  try {
    const PathNode root;
    const std::size_t offset = std::min(text.find_first_not_of(" \t\r\n"), text.size());
    ondemand::object object = root_object(reader, document, root);
    const std::uint32_t seen = reader.for_each_field(
        object, root, kDocumentKeys, [&](std::size_t key, ondemand::value& value, std::size_t) {
          const PathNode node = root.key_node(kDocumentKeys[key]);
          switch (key) {
            case 0:
              read_format(reader, value, node);
              format_read = true;
              break;
            case 1:
              read_version(reader, value, node);
              break;
            case 2:
              builder.set_clock_hz(reader.read_u64(value, node));
              break;
            default: {
              ondemand::array tiles = reader.read_array(value, node);
              reader.for_each_item(tiles, node, [&](std::size_t index, ondemand::value& item) {
                const PathNode tile{nullptr, PathNode::Kind::Tile, {}, index};
                profile.read_tile(item, tile);
              });
            }
          }
        });
    if ((seen & 1U) == 0)
      reader.fail(offset, root, std::string(kNotProfile) + "\"format\" is missing");
    reader.require(seen, 0b1111U, kDocumentKeys, offset, root);
    require_end(reader, document, root);
  } catch (JsonFailure& failure) {
    // Before its "format" was read, the text may be another kind of file, or not name the format.
    if (!format_read) {
      if (auto other = wrong_kind_failure(text, capacity, FileKind::Profile)) {
        return std::unexpected(std::move(*other));
      }
      if (auto better = format_failure(text, capacity)) return std::unexpected(std::move(*better));
    }
    return std::unexpected(refine_syntax(std::move(failure), text, "document"));
  }
  return std::move(builder).finish();
}

std::expected<LineHeader, JsonFailure> parse_header(std::string_view line, std::size_t capacity) {
  ondemand::parser parser;
  ondemand::document document;
  if (const auto code = parser.iterate(line.data(), line.size(), capacity).get(document)) {
    return std::unexpected(iterate_failure(code, line));
  }
  JsonReader reader(line, document);
  LineHeader header;
  try {
    const PathNode root;
    const std::size_t offset = std::min(line.find_first_not_of(" \t\r\n"), line.size());
    ondemand::object object = root_object(reader, document, root);
    const std::uint32_t seen = reader.for_each_field(
        object, root, kHeaderKeys, [&](std::size_t key, ondemand::value& value, std::size_t) {
          const PathNode node = root.key_node(kHeaderKeys[key]);
          if (key == 0) {
            read_format(reader, value, node);
          } else if (key == 1) {
            read_version(reader, value, node);
          } else if (key == 2) {
            header.clock_hz = reader.read_u64(value, node);
          } else if (key == 3) {
            const std::size_t value_offset = reader.offset_of(value);
            const std::string_view lines = reader.read_string(value, node);
            if (lines != "tiles") {
              reader.fail(value_offset, node,
                          "unknown line form " + quoted(lines) + " (expected \"tiles\")");
            }
          } else {
            header.tile_count = reader.read_u64(value, node);
          }
        });
    if ((seen & 1U) == 0)
      reader.fail(offset, root, std::string(kNotProfile) + "\"format\" is missing");
    reader.require(seen, 0b1111U, kHeaderKeys, offset, root);
    require_end(reader, document, root);
  } catch (JsonFailure& failure) {
    return std::unexpected(refine_syntax(std::move(failure), line, "header"));
  }
  return header;
}

bool is_line_header(std::string_view line, std::size_t capacity) {
  // A header names the key "lines"; a line without it (or an escape that could spell it) is the
  // start of a document, which spares parsing a one-line document twice.
  if (line.find("\"lines\"") == std::string_view::npos &&
      line.find('\\') == std::string_view::npos) {
    return false;
  }
  ondemand::parser parser;
  ondemand::document document;
  if (parser.iterate(line.data(), line.size(), capacity).get(document) != simdjson::SUCCESS) {
    return false;
  }
  ondemand::object object;
  if (document.get_object().get(object) != simdjson::SUCCESS) return false;
  for (auto field_result : object) {
    ondemand::field field;
    if (std::move(field_result).get(field) != simdjson::SUCCESS) return false;
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    if (key == "lines") return true;
    if (key == "tiles") return false;
  }
  return false;
}

void LineParser::parse(const char* begin, const char* end, const TextBuffer& buffer) {
  const char* line = begin;
  while (true) {
    const char* newline =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    const char* line_end = newline == nullptr ? end : newline;
    const std::string_view text(line, static_cast<std::size_t>(line_end - line));
    if (!parse_line(text, buffer.readable_from(line))) {
      builder_ = ProfileTableBuilder();  // drops the tiles read before the failure
      return;
    }
    if (newline == nullptr) break;
    line = newline + 1;
  }
  tiles = std::move(builder_).finish();
}

bool LineParser::parse_line(std::string_view text, std::size_t capacity) {
  const std::size_t index = builder_.tile_count();
  if (text.size() > longest_line) {
    JsonFailure found;
    set_path(found, PathNode{nullptr, PathNode::Kind::Tile, {}, index});
    found.tile = index;
    found.message = too_long;
    failure = std::move(found);
    return false;
  }
  ondemand::document document;
  if (const auto code = parser_.iterate(text.data(), text.size(), capacity).get(document)) {
    JsonFailure found =
        iterate_failure(code, text, PathNode{nullptr, PathNode::Kind::Tile, {}, index});
    if (code == simdjson::EMPTY) found.message = "expected a tile, got an empty line";
    found.tile = index;
    failure = std::move(found);
    return false;
  }
  JsonReader reader(text, document);
  ProfileParser profile(reader, builder_, scratch_);
  try {
    const PathNode tile{nullptr, PathNode::Kind::Tile, {}, index};
    ondemand::value value = reader.root_value(document, tile);
    profile.read_tile(value, tile);
    require_end(reader, document, tile);
  } catch (JsonFailure& found) {
    found = refine_syntax(std::move(found), text, "tile");
    found.tile = index;
    failure = std::move(found);
    return false;
  }
  return true;
}

namespace {

ProfileError line_error(const JsonFailure& failure, std::string_view line, std::uint64_t number,
                        std::string_view name) {
  const TextPlace place = place_of(line, failure.offset);
  return ProfileError{.file = std::string(name),
                      .line = number,
                      .column = place.column,
                      .path = full_path(failure),
                      .message = failure.message};
}

// Cuts `lines` (whole lines parted by '\n') to their first `allowed` lines; true when a line was
// cut off.
bool keep_counted_lines(std::string_view& lines, std::uint64_t allowed) {
  // A text of N bytes holds at most N + 1 lines.
  if (allowed > lines.size()) return false;
  std::size_t next = 0;  // the start of the line after those kept
  for (std::uint64_t kept = 0; kept < allowed; ++kept) {
    const std::size_t newline = lines.find('\n', next);
    if (newline == std::string_view::npos) return false;
    next = newline + 1;
  }
  lines = lines.substr(0, next == 0 ? 0 : next - 1);
  return true;
}

class ProfileReading {
 public:
  ProfileReading(TextInput& input, std::string_view name, const ReadOptions& options,
                 const ReadLimits& limits)
      : input_(input),
        name_(name),
        options_(options),
        limits_(limits),
        document_limit_(std::min(options.max_document_bytes, limits.document_limit)) {
    // A text is refused once it is past the limit by at most one read.
    buffer_.set_ceiling(static_cast<std::size_t>(document_limit_) + kReadChunk + 1);
  }

  std::expected<ProfileTable, ProfileError> run() {
    // The first line tells the form. A text that cannot be a profile is refused from its start;
    // one that ends within its first chunk is read whole, for the full diagnosis.
    std::size_t line_end = 0;
    std::size_t searched = 0;
    bool ended = false;
    bool start_checked = false;
    // Small inputs get a small buffer: the first read asks for little, later ones for more.
    std::size_t chunk = kFirstChunk;
    while (true) {
      auto got = input_.read_into(buffer_, chunk);
      chunk = kReadChunk;
      if (!got) return std::unexpected(file_error(name_, std::move(got.error())));
      report_progress();
      ended = *got == 0;
      const std::string_view text = buffer_.view();
      if (!ended && !start_checked) {
        if (text.size() < kFirstChunk) continue;
        if (auto refused = text_start_failure(text, true)) {
          return std::unexpected(to_error(*refused, text, name_));
        }
        // Nothing but whitespace so far: read on before looking for the first line.
        start_checked = text.find_first_not_of(" \t\r\n") != std::string_view::npos;
        if (!start_checked) continue;
      }
      line_end = text.find('\n', searched);
      searched = text.size();
      if (line_end != std::string_view::npos) break;
      if (ended) {
        line_end = text.size();
        break;
      }
      if (text.size() > document_limit_) return std::unexpected(too_large());
    }
    if (ended && buffer_.size() == 0) {
      return std::unexpected(file_error(
          name_, input_.input_was_empty() ? "the file is empty" : "the compressed text is empty"));
    }
    const std::string_view first_line(buffer_.data(), line_end);
    if (is_line_header(first_line, buffer_.readable_from(buffer_.data()))) {
      return read_lines(line_end);
    }
    return read_document(ended);
  }

 private:
  void report_progress() {
    if (options_.progress) options_.progress(input_.consumed(), input_.total());
  }

  ProfileError too_large() const {
    if (document_limit_ < limits_.document_limit) {
      return file_error(name_, limit_message("the document is", document_limit_) +
                                   ", or write the profile in the line form (JSON Lines)");
    }
    return file_error(
        name_, "the text is larger than " + std::to_string(document_limit_) +
                   " bytes, the most that one JSON document can be read in; write the profile "
                   "in the line form (JSON Lines), which has no size limit");
  }

  // The message for a line longer than the limit.
  std::string line_too_long() const {
    if (document_limit_ < limits_.document_limit) {
      return limit_message("the line is", document_limit_);
    }
    return "the line is longer than " + std::to_string(document_limit_) +
           " bytes, the most that one JSON text can be read in";
  }

  std::expected<ProfileTable, ProfileError> read_document(bool ended) {
    if (!ended) {
      auto whole = input_.read_rest(buffer_, document_limit_, [this] { report_progress(); });
      if (!whole) return std::unexpected(file_error(name_, std::move(whole.error())));
      if (!*whole) return std::unexpected(too_large());
    }
    if (buffer_.size() > document_limit_) return std::unexpected(too_large());
    const std::string_view text = buffer_.view();
    auto table = parse_document(text, buffer_.readable_from(buffer_.data()));
    if (!table) return std::unexpected(to_error(table.error(), text, name_));
    return std::move(*table);
  }

  std::expected<ProfileTable, ProfileError> read_lines(std::size_t header_end) {
    ProfileTableBuilder builder;
    std::optional<std::uint64_t> tile_count;
    {
      const std::string_view header(buffer_.data(), header_end);
      auto parsed = parse_header(header, buffer_.readable_from(buffer_.data()));
      if (!parsed) return std::unexpected(line_error(parsed.error(), header, 1, name_));
      builder.set_clock_hz(parsed->clock_hz);
      tile_count = parsed->tile_count;
    }
    const std::size_t threads = options_.threads != 0
                                    ? options_.threads
                                    : std::max<std::size_t>(1, std::thread::hardware_concurrency());
    std::vector<LineParser> parsers(threads);
    const std::string too_long = line_too_long();
    for (LineParser& parser : parsers) {
      parser.longest_line = static_cast<std::size_t>(document_limit_);
      parser.too_long = too_long;
    }
    std::size_t window = std::max<std::size_t>(limits_.line_window, 1);
    std::size_t consumed = std::min(header_end + 1, buffer_.size());
    // Where the text read so far ends (1-based line and byte column), for a file with fewer tile
    // lines than its header counts.
    TextPlace end = header_end < buffer_.size() ? TextPlace{2, 1} : TextPlace{1, header_end + 1};
    bool ended = false;
    while (true) {
      buffer_.drop_front(consumed);
      consumed = 0;
      // Fill the window; a line longer than the window widens it.
      while (!ended && buffer_.size() < window) {
        auto got = input_.read_into(buffer_, window - buffer_.size());
        if (!got) return std::unexpected(file_error(name_, std::move(got.error())));
        ended = *got == 0;
      }
      report_progress();
      const std::string_view text = buffer_.view();
      std::size_t complete = 0;
      if (ended) {
        if (text.empty()) break;
        // The file's final newline ends the last line rather than starting an empty one.
        complete = text.back() == '\n' ? text.size() - 1 : text.size();
      } else {
        complete = text.rfind('\n');
        if (complete == std::string_view::npos) {
          // The window holds the start of one line only: refuse it when it is already too long
          // or cannot be a tile, else widen the window, no further than the limit allows.
          const std::uint64_t line = builder.tile_count() + 2;
          if (text.size() > document_limit_) {
            return std::unexpected(ProfileError{
                .file = std::string(name_),
                .line = line,
                .column = 1,
                .path = "tiles[" + std::to_string(builder.tile_count()) + "]",
                .message = too_long});
          }
          if (auto refused = text_start_failure(text, false)) {
            refused->tile = builder.tile_count();
            return std::unexpected(line_error(*refused, text, line, name_));
          }
          window = static_cast<std::size_t>(
              std::min<std::uint64_t>(std::uint64_t{window} * 2, document_limit_ + 1));
          continue;
        }
      }
      std::string_view lines = text.substr(0, complete);
      // Lines beyond the header's count are not parsed: the first of them is the error.
      const std::uint64_t allowed = tile_count ? *tile_count - builder.tile_count() : UINT64_MAX;
      const bool beyond = tile_count && keep_counted_lines(lines, allowed);
      if (allowed > 0) {
        if (auto parsed = parse_window(lines, parsers, builder); !parsed) {
          return std::unexpected(std::move(parsed.error()));
        }
      }
      const std::uint64_t tiles = builder.tile_count();
      if (beyond) {
        return std::unexpected(
            count_error(TextPlace{tiles + 2, 1}, tiles,
                        "a line beyond the header's tile_count of " + std::to_string(*tile_count)));
      }
      if (ended && text.back() != '\n') {
        const std::size_t line_start = text.rfind('\n');
        const std::size_t length =
            text.size() - (line_start == std::string_view::npos ? 0 : line_start + 1);
        end = TextPlace{tiles + 1, length + 1};
      } else {
        end = TextPlace{tiles + 2, 1};
      }
      if (ended) break;
      consumed = complete + 1;
    }
    if (tile_count && builder.tile_count() < *tile_count) {
      return std::unexpected(count_error(end, builder.tile_count(),
                                         "the text ends before this tile; the header's "
                                         "tile_count is " +
                                             std::to_string(*tile_count)));
    }
    return std::move(builder).finish();
  }

  ProfileError count_error(TextPlace place, std::size_t tile, std::string message) const {
    return ProfileError{.file = std::string(name_),
                        .line = place.line,
                        .column = place.column,
                        .path = "tiles[" + std::to_string(tile) + "]",
                        .message = std::move(message)};
  }

  // Parses the whole lines of `text` (at least one) into tiles appended to `builder`: each thread
  // builds a table of its run of lines, and those are appended in order.
  std::expected<void, ProfileError> parse_window(std::string_view text,
                                                 std::vector<LineParser>& parsers,
                                                 ProfileTableBuilder& builder) {
    // Split at newlines into one run of lines per thread.
    std::vector<const char*> bounds{text.data()};
    const std::size_t runs = text.size() < limits_.parallel_minimum ? 1 : parsers.size();
    for (std::size_t run = 1; run < runs; ++run) {
      const std::size_t target =
          std::max(text.size() * run / runs, static_cast<std::size_t>(bounds.back() - text.data()));
      const std::size_t newline = text.find('\n', target);
      if (newline == std::string_view::npos) break;
      bounds.push_back(text.data() + newline + 1);
    }
    bounds.push_back(text.data() + text.size());
    const std::size_t used = bounds.size() - 1;
    // A run ends before the newline that separates it from the next one.
    const auto run_end = [&](std::size_t run) {
      return bounds[run + 1] - (run + 1 < used ? 1 : 0);
    };
    std::vector<std::exception_ptr> errors(used);
    {
      std::vector<std::jthread> workers;
      for (std::size_t run = 1; run < used; ++run) {
        workers.emplace_back([&, run] {
          try {
            parsers[run].parse(bounds[run], run_end(run), buffer_);
          } catch (...) {
            errors[run] = std::current_exception();
          }
        });
      }
      try {
        parsers[0].parse(bounds[0], run_end(0), buffer_);
      } catch (...) {
        errors[0] = std::current_exception();
      }
    }
    for (const std::exception_ptr& error : errors) {
      if (error) std::rethrow_exception(error);
    }
    for (std::size_t run = 0; run < used; ++run) {
      LineParser& parser = parsers[run];
      if (parser.failure) {
        const std::size_t tile_base = builder.tile_count();
        // The failing line, for its column.
        const char* line = bounds[run];
        for (std::size_t skip = 0; skip < parser.failure->tile; ++skip) {
          line = static_cast<const char*>(
                     std::memchr(line, '\n', static_cast<std::size_t>(bounds[run + 1] - line))) +
                 1;
        }
        const char* line_end = static_cast<const char*>(
            std::memchr(line, '\n', static_cast<std::size_t>(bounds[run + 1] - line)));
        const std::string_view failed_line(
            line, static_cast<std::size_t>((line_end ? line_end : bounds[run + 1]) - line));
        JsonFailure failure = *parser.failure;
        failure.tile += tile_base;
        return std::unexpected(line_error(failure, failed_line, failure.tile + 2, name_));
      }
      if (parser.tiles) {
        builder.append(*parser.tiles);
        parser.tiles.reset();
      }
    }
    return {};
  }

  TextInput& input_;
  std::string_view name_;
  const ReadOptions& options_;
  const ReadLimits& limits_;
  std::uint64_t document_limit_;
  TextBuffer buffer_;
};

}  // namespace

std::expected<ProfileTable, ProfileError> read_profile_text(std::unique_ptr<ByteInput> input,
                                                            std::string_view name,
                                                            const ReadOptions& options,
                                                            const ReadLimits& limits) {
  TextInput text(std::move(input));
  try {
    return ProfileReading(text, name, options, limits).run();
  } catch (const std::length_error& error) {
    // More metadata entries or activities than one table can index.
    return std::unexpected(file_error(name, error.what()));
  } catch (const std::overflow_error& error) {
    // More distinct texts than one table can number.
    return std::unexpected(file_error(name, error.what()));
  }
}

}  // namespace detail

std::expected<tavu_package::ProfileTable, ProfileError> read_profile_table(
    const std::filesystem::path& path, const ReadOptions& options) {
  auto input = detail::open_file_input(path);
  if (!input) return std::unexpected(detail::file_error(path.string(), std::move(input.error())));
  return detail::read_profile_text(std::move(*input), path.string(), options);
}

std::expected<tavu_package::ProfileTable, ProfileError> read_profile_table(
    std::istream& in, std::string_view name, const ReadOptions& options) {
  return detail::read_profile_text(detail::stream_input(in), name, options);
}

std::expected<tavu_package::ProfileTable, ProfileError> parse_profile_table(
    std::string_view bytes, std::string_view name, const ReadOptions& options) {
  return detail::read_profile_text(detail::memory_input(bytes), name, options);
}

namespace {

std::expected<tavu_package::ProfileReport, ProfileError> to_records(
    const std::expected<tavu_package::ProfileTable, ProfileError>& table) {
  if (!table) return std::unexpected(table.error());
  return table->to_report();
}

}  // namespace

std::expected<tavu_package::ProfileReport, ProfileError> read_profile(
    const std::filesystem::path& path, const ReadOptions& options) {
  return to_records(read_profile_table(path, options));
}

std::expected<tavu_package::ProfileReport, ProfileError> read_profile(std::istream& in,
                                                                      std::string_view name,
                                                                      const ReadOptions& options) {
  return to_records(read_profile_table(in, name, options));
}

std::expected<tavu_package::ProfileReport, ProfileError> parse_profile(std::string_view bytes,
                                                                       std::string_view name,
                                                                       const ReadOptions& options) {
  return to_records(parse_profile_table(bytes, name, options));
}

}  // namespace tavu_io
