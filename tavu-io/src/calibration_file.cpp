#include <tavu_io/calibration_file.hpp>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <tavu_io/json_text.hpp>
#include <tavu_io/output_file.hpp>

#include "file_error.hpp"
#include "file_kind.hpp"
#include "json_number.hpp"
#include "json_reading.hpp"
#include "text_input.hpp"

namespace tavu_io {
namespace {

using tavu_profile::CalibrationDatabase;
using tavu_profile::CalibrationMeasurement;

constexpr std::array<std::string_view, 5> kDatabaseKeys{"schema_version", "target", "build_id",
                                                        "clock_hz", "measurements"};
constexpr std::array<std::string_view, 7> kMeasurementKeys{
    "kernel",        "dimensions", "samples",       "minimum_cycles",
    "median_cycles", "p95_cycles", "maximum_cycles"};

// The JSON path and message of the first text of `database` that is not valid UTF-8.
std::optional<std::pair<std::string, std::string>> first_invalid_text(
    const CalibrationDatabase& database) {
  const std::string invalid = "the text is not valid UTF-8";
  if (!is_valid_utf8(database.target)) return std::pair{std::string("target"), invalid};
  if (!is_valid_utf8(database.build_id)) return std::pair{std::string("build_id"), invalid};
  for (std::size_t index = 0; index < database.measurements.size(); ++index) {
    const auto& key = database.measurements[index].key;
    const std::string place = "measurements[" + std::to_string(index) + "]";
    if (!is_valid_utf8(key.kernel)) return std::pair{place + ".kernel", invalid};
    for (const auto& [name, value] : key.dimensions) {
      if (!is_valid_utf8(name)) {
        return std::pair{place + ".dimensions", std::string("a dimension name is not valid UTF-8")};
      }
      if (!is_valid_utf8(value)) {
        return std::pair{place + ".dimensions",
                         "the value of " + detail::quoted(name) + " is not valid UTF-8"};
      }
    }
  }
  return std::nullopt;
}

void append_field(std::string& out, std::string_view key, std::uint64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  detail::append_json_number(out, value);
}

std::string database_json(const CalibrationDatabase& database) {
  std::string out = "{\"schema_version\":";
  detail::append_json_number(out, database.schema_version);
  out += ",\"target\":";
  append_json_string(out, database.target);
  out += ",\"build_id\":";
  append_json_string(out, database.build_id);
  append_field(out, "clock_hz", database.clock_hz);
  out += ",\"measurements\":[";
  for (std::size_t index = 0; index < database.measurements.size(); ++index) {
    const CalibrationMeasurement& measurement = database.measurements[index];
    out += index == 0 ? "\n{\"kernel\":" : ",\n{\"kernel\":";
    append_json_string(out, measurement.key.kernel);
    out += ",\"dimensions\":{";
    bool first = true;
    for (const auto& [name, value] : measurement.key.dimensions) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, name);
      out += ':';
      append_json_string(out, value);
    }
    out += '}';
    append_field(out, "samples", measurement.samples);
    append_field(out, "minimum_cycles", measurement.minimum_cycles);
    append_field(out, "median_cycles", measurement.median_cycles);
    append_field(out, "p95_cycles", measurement.p95_cycles);
    append_field(out, "maximum_cycles", measurement.maximum_cycles);
    out += '}';
  }
  out += database.measurements.empty() ? "]}\n" : "\n]}\n";
  return out;
}

using detail::FileKind;
using detail::JsonReader;
using detail::PathNode;
namespace ondemand = simdjson::ondemand;

void read_measurement(JsonReader& reader, ondemand::value& value, const PathNode& node,
                      CalibrationMeasurement& measurement) {
  const std::size_t offset = reader.offset_of(value);
  ondemand::object object = reader.read_object(value, node);
  const std::uint32_t seen = reader.for_each_field(
      object, node, kMeasurementKeys, [&](std::size_t key, ondemand::value& field, std::size_t) {
        const PathNode child = node.key_node(kMeasurementKeys[key]);
        switch (key) {
          case 0:
            measurement.key.kernel = reader.read_string(field, child);
            break;
          case 1: {
            ondemand::object dimensions = reader.read_object(field, child);
            for (auto entry_result : dimensions) {
              ondemand::field entry;
              if (const auto code = std::move(entry_result).get(entry)) {
                reader.fail_json(code, child);
              }
              const std::size_t name_offset = reader.offset_of(entry.key().raw()) - 1;
              std::string_view name;
              if (const auto code = entry.unescaped_key().get(name)) reader.fail_json(code, child);
              std::string owned_name(name);
              const PathNode value_node = child.key_node(owned_name);
              std::string text(reader.read_string(entry.value(), value_node));
              if (!measurement.key.dimensions.emplace(owned_name, std::move(text)).second) {
                reader.fail(name_offset, child,
                            "key " + detail::quoted(owned_name) + " is given twice");
              }
            }
            break;
          }
          case 2:
            measurement.samples = reader.read_u64(field, child);
            break;
          case 3:
            measurement.minimum_cycles = reader.read_u32(field, child);
            break;
          case 4:
            measurement.median_cycles = reader.read_u32(field, child);
            break;
          case 5:
            measurement.p95_cycles = reader.read_u32(field, child);
            break;
          default:
            measurement.maximum_cycles = reader.read_u32(field, child);
            break;
        }
      });
  reader.require(seen, 0x7FU, kMeasurementKeys, offset, node);
}

std::expected<CalibrationDatabase, detail::JsonFailure> parse_database(std::string_view text,
                                                                       std::size_t capacity) {
  if (auto marked = detail::byte_order_mark_failure(text)) {
    return std::unexpected(std::move(*marked));
  }
  ondemand::parser parser;
  ondemand::document document;
  if (const auto code = parser.iterate(text.data(), text.size(), capacity).get(document)) {
    if (auto other = detail::wrong_kind_failure(text, capacity, FileKind::CalibrationDatabase)) {
      return std::unexpected(std::move(*other));
    }
    return std::unexpected(detail::iterate_failure(code, text));
  }
  JsonReader reader(text, document);
  CalibrationDatabase database;
  try {
    const PathNode root;
    const std::size_t offset = std::min(text.find_first_not_of(" \t\r\n"), text.size());
    ondemand::value value = reader.root_value(document, root);
    ondemand::object object = reader.read_object(value, root);
    const std::uint32_t seen = reader.for_each_field(
        object, root, kDatabaseKeys, [&](std::size_t key, ondemand::value& field, std::size_t) {
          const PathNode node = root.key_node(kDatabaseKeys[key]);
          const std::size_t field_offset = reader.offset_of(field);
          switch (key) {
            case 0:
              database.schema_version = reader.read_u32(field, node);
              if (database.schema_version != 1) {
                reader.fail(field_offset, node,
                            "unknown schema_version " + std::to_string(database.schema_version) +
                                " (this reader knows 1)");
              }
              break;
            case 1:
              database.target = reader.read_string(field, node);
              break;
            case 2:
              database.build_id = reader.read_string(field, node);
              break;
            case 3:
              database.clock_hz = reader.read_u64(field, node);
              break;
            default: {
              ondemand::array measurements = reader.read_array(field, node);
              reader.for_each_item(
                  measurements, node, [&](std::size_t index, ondemand::value& item) {
                    const PathNode child = node.index_node(index);
                    const std::size_t item_offset = reader.offset_of(item);
                    auto& measurement = database.measurements.emplace_back();
                    read_measurement(reader, item, child, measurement);
                    if (index > 0 && !(database.measurements[index - 1].key < measurement.key)) {
                      reader.fail(item_offset, child,
                                  "measurements must be in ascending order of kernel and "
                                  "dimensions, each once");
                    }
                  });
            }
          }
        });
    reader.require(seen, 0x1FU, kDatabaseKeys, offset, root);
    const char* position = nullptr;
    if (document.current_location().get(position) == simdjson::SUCCESS &&
        reader.offset_of(position) < text.size()) {
      reader.fail(reader.offset_of(position), root, "unexpected text after the JSON value", true);
    }
  } catch (detail::JsonFailure& failure) {
    if (auto other = detail::wrong_kind_failure(text, capacity, FileKind::CalibrationDatabase)) {
      return std::unexpected(std::move(*other));
    }
    return std::unexpected(std::move(failure));
  }
  return database;
}

std::expected<CalibrationDatabase, ProfileError> read_database(
    std::unique_ptr<detail::ByteInput> input, std::string_view name) {
  detail::TextInput text(std::move(input));
  detail::TextBuffer buffer;
  auto whole = text.read_rest(buffer, detail::kDocumentLimit, {});
  if (!whole) return std::unexpected(detail::file_error(name, std::move(whole.error())));
  if (!*whole) {
    return std::unexpected(
        detail::file_error(name, "the text is larger than a JSON document can be"));
  }
  if (buffer.size() == 0) {
    return std::unexpected(detail::file_error(
        name, text.input_was_empty() ? "the file is empty" : "the compressed text is empty"));
  }
  auto database = parse_database(buffer.view(), buffer.readable_from(buffer.data()));
  if (!database) return std::unexpected(detail::to_error(database.error(), buffer.view(), name));
  return std::move(*database);
}

}  // namespace

std::expected<std::string, ProfileError> calibration_database_json(
    const CalibrationDatabase& database) {
  if (auto invalid = first_invalid_text(database)) {
    ProfileError error = detail::file_error("", std::move(invalid->second));
    error.path = std::move(invalid->first);
    return std::unexpected(std::move(error));
  }
  return database_json(database);
}

std::expected<CalibrationDatabase, ProfileError> read_calibration_database(
    const std::filesystem::path& path) {
  auto input = detail::open_file_input(path);
  if (!input) return std::unexpected(detail::file_error(path.string(), std::move(input.error())));
  return read_database(std::move(*input), path.string());
}

std::expected<CalibrationDatabase, ProfileError> parse_calibration_database(std::string_view bytes,
                                                                            std::string_view name) {
  return read_database(detail::memory_input(bytes), name);
}

std::expected<void, ProfileError> write_calibration_database(const CalibrationDatabase& database,
                                                             const std::filesystem::path& path) {
  auto json = calibration_database_json(database);
  if (!json) {
    json.error().file = path.string();
    return std::unexpected(std::move(json.error()));
  }
  auto file = OutputFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  file->stream().write(json->data(), static_cast<std::streamsize>(json->size()));
  return file->commit();
}

}  // namespace tavu_io
