/*
 * Turns a calibration database into JSON text and back. Writing first checks that the texts are
 * UTF-8, then walks the library's field lists to build the whole text, which goes to disk through
 * an OutputFile. Reading loads the whole text into one buffer and parses it with simdjson, where
 * tables of keys hand each value to the function that stores it. Parse failures travel as a
 * JsonFailure exception up to the function that set up the parser, and leave the file as a
 * ProfileError naming the input.
 */
#include <tavu_io/calibration_file.hpp>

#include <array>
#include <concepts>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <tavu_io/json_text.hpp>
#include <tavu_io/output_file.hpp>
#include <tavu_profile/result_fields.hpp>

#include "file_error.hpp"
#include "file_kind.hpp"
#include "json_number.hpp"
#include "json_reading.hpp"
#include "text_input.hpp"

namespace tavu_io {
namespace {

using tavu_profile::CalibrationDatabase;
using tavu_profile::CalibrationMeasurement;

// The JSON path and message of the first text of `database` that is not valid UTF-8.
std::optional<std::pair<std::string, std::string>> first_invalid_text(
    const CalibrationDatabase& database) {
  // The check has to come before any text is written, because append_json_string copies bytes from
  // 0x80 up unchanged and would pass the invalid ones on into the file.
  const std::string invalid = "the text is not valid UTF-8";
  if (!is_valid_utf8(database.target)) return std::pair{std::string("target"), invalid};
  if (!is_valid_utf8(database.build_id)) return std::pair{std::string("build_id"), invalid};
  for (std::size_t index = 0; index < database.measurements.size(); ++index) {
    const auto& key = database.measurements[index].key;
    // Indexes count from 0, so a bad kernel in the third measurement is reported at
    // "measurements[2].kernel".
    const std::string place = "measurements[" + std::to_string(index) + "]";
    if (!is_valid_utf8(key.kernel)) return std::pair{place + ".kernel", invalid};
    for (const auto& [name, value] : key.dimensions) {
      // The name is tested before its value because the value's message quotes the name, which
      // must itself be valid text by then. A bad name is therefore left out of its own message.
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

// Writes the fields of a database's field list in the file's layout: one object, each
// measurement on a line of its own.
class FileFields {
 public:
  explicit FileFields(std::string& out) : out_(out) {}

  void operator()(std::string_view name, const std::string& text) {
    key(name);
    append_json_string(out_, text);
  }
  // Takes the database's and the measurements' integers of any unsigned width, so a field may
  // change from 32 to 64 bits without a new overload here.
  void operator()(std::string_view name, std::unsigned_integral auto value) {
    key(name);
    detail::append_json_number(out_, value);
  }
  // A std::map iterates in ascending key order, so equal dimensions give the same bytes whatever
  // order they were inserted in. An empty map is written as {}.
  void operator()(std::string_view name, const std::map<std::string, std::string>& dimensions) {
    key(name);
    out_ += '{';
    bool first = true;
    for (const auto& [dimension, value] : dimensions) {
      if (!first) out_ += ',';
      first = false;
      append_json_string(out_, dimension);
      out_ += ':';
      append_json_string(out_, value);
    }
    out_ += '}';
  }
  void operator()(std::string_view name, const std::vector<CalibrationMeasurement>& measurements) {
    key(name);
    out_ += '[';
    for (std::size_t index = 0; index < measurements.size(); ++index) {
      out_ += index == 0 ? "\n" : ",\n";
      // Each measurement gets a fresh visitor on the same string, so its first_ starts true and
      // its first key opens a new object. The visitor has no end call, which is why the closing
      // brace is added here after the visit.
      FileFields fields(out_);
      tavu_profile::visit_fields(measurements[index], fields);
      out_ += '}';
    }
    // Without measurements the array is written as [] on one line; with two it is "[", a line for
    // each object with a comma after the first, and "]" on a line of its own.
    out_ += measurements.empty() ? "]" : "\n]";
  }

 private:
  // The first key opens the object and later ones put a comma before themselves: fields a and b
  // with values 1 and 2 come out as {"a":1,"b":2 and whoever ran the visit adds the brace. The
  // name is copied without escaping, so a field name must not contain quotes, backslashes or
  // control characters.
  void key(std::string_view name) {
    out_ += first_ ? "{\"" : ",\"";
    first_ = false;
    out_ += name;
    out_ += "\":";
  }

  std::string& out_;
  bool first_ = true;
};

std::string database_json(const CalibrationDatabase& database) {
  std::string out;
  FileFields fields(out);
  tavu_profile::visit_fields(database, fields);
  out += "}\n";
  return out;
}

using detail::FileKind;
using detail::JsonReader;
using detail::PathNode;
namespace ondemand = simdjson::ondemand;

using Value = ondemand::value;

// What the keys of one measurement are read into.
struct MeasurementFields {
  JsonReader& reader;
  CalibrationMeasurement& measurement;
};

void read_dimensions(JsonReader& reader, Value& value, const PathNode& node,
                     std::map<std::string, std::string>& out) {
  ondemand::object dimensions = reader.read_object(value, node);
  for (auto entry_result : dimensions) {
    ondemand::field entry;
    if (const auto code = std::move(entry_result).get(entry)) reader.fail_json(code, node);
    // The raw key starts just after its opening quote, so one is subtracted to place an error on
    // the quote. This has to happen before unescaped_key(), which consumes the key.
    const std::size_t name_offset = reader.offset_of(entry.key().raw()) - 1;
    std::string_view name;
    if (const auto code = entry.unescaped_key().get(name)) reader.fail_json(code, node);
    std::string owned_name(name);
    const PathNode value_node = node.key_node(owned_name);
    std::string text(reader.read_string(entry.value(), value_node));
    if (!out.emplace(owned_name, std::move(text)).second) {
      reader.fail(name_offset, node, "key " + detail::quoted(owned_name) + " is given twice");
    }
  }
}

// The table that read_fields works from, one entry per key with the function that stores its
// value. It is passed as a template argument, and the count in the array's type must grow with
// each key added. The names must match those the library's field list gives the writer, or written
// files would no longer read back.
constexpr std::array<detail::JsonKey<MeasurementFields>, 7> kMeasurementKeys{{
    {"kernel", true,
     [](MeasurementFields& m, Value& v, const PathNode& n) {
       m.measurement.key.kernel = m.reader.read_string(v, n);
     }},
    {"dimensions", true,
     [](MeasurementFields& m, Value& v, const PathNode& n) {
       read_dimensions(m.reader, v, n, m.measurement.key.dimensions);
     }},
    {"samples", true,
     [](MeasurementFields& m, Value& v, const PathNode& n) {
       m.measurement.samples = m.reader.read_u64(v, n);
     }},
    {"minimum_cycles", true,
     [](MeasurementFields& m, Value& v, const PathNode& n) {
       m.measurement.minimum_cycles = m.reader.read_u32(v, n);
     }},
    {"median_cycles", true,
     [](MeasurementFields& m, Value& v, const PathNode& n) {
       m.measurement.median_cycles = m.reader.read_u32(v, n);
     }},
    {"p95_cycles", true,
     [](MeasurementFields& m, Value& v, const PathNode& n) {
       m.measurement.p95_cycles = m.reader.read_u32(v, n);
     }},
    {"maximum_cycles", true,
     [](MeasurementFields& m, Value& v, const PathNode& n) {
       m.measurement.maximum_cycles = m.reader.read_u32(v, n);
     }},
}};

// What the keys of the database's root object are read into.
struct DatabaseFields {
  JsonReader& reader;
  CalibrationDatabase& database;
};

void read_measurements(JsonReader& reader, Value& value, const PathNode& node,
                       std::vector<CalibrationMeasurement>& out) {
  ondemand::array measurements = reader.read_array(value, node);
  reader.for_each_item(measurements, node, [&](std::size_t index, Value& item) {
    const PathNode child = node.index_node(index);
    // The offset is taken before read_object starts consuming the item, so that later errors can
    // still point at the start of the measurement.
    const std::size_t offset = reader.offset_of(item);
    // The reference into the vector stays valid while this item is read, since the vector next
    // grows at the following item.
    MeasurementFields fields{reader, out.emplace_back()};
    ondemand::object object = reader.read_object(item, child);
    reader.read_fields<kMeasurementKeys>(object, offset, child, fields);
    // Runs after read_fields because the key is complete only then. Requiring each key to be
    // strictly greater than the one before refuses equal neighbours as well as wrong order, so
    // checking neighbours is enough to rule out duplicates anywhere: a, b, b fails at index 2.
    if (index > 0 && !(out[index - 1].key < out[index].key)) {
      reader.fail(offset, child,
                  "measurements must be in ascending order of kernel and dimensions, each once");
    }
  });
}

constexpr std::array<detail::JsonKey<DatabaseFields>, 5> kDatabaseKeys{{
    {"schema_version", true,
     [](DatabaseFields& d, Value& v, const PathNode& n) {
       // Reading the number consumes the value, so its position is saved first for the version
       // error. A file with version 2 is refused with "unknown schema_version 2 (this reader knows
       // 1)".
       const std::size_t offset = d.reader.offset_of(v);
       d.database.schema_version = d.reader.read_u32(v, n);
       if (d.database.schema_version != 1) {
         d.reader.fail(offset, n,
                       "unknown schema_version " + std::to_string(d.database.schema_version) +
                           " (this reader knows 1)");
       }
     }},
    {"target", true,
     [](DatabaseFields& d, Value& v, const PathNode& n) {
       d.database.target = d.reader.read_string(v, n);
     }},
    {"build_id", true,
     [](DatabaseFields& d, Value& v, const PathNode& n) {
       d.database.build_id = d.reader.read_string(v, n);
     }},
    {"clock_hz", true,
     [](DatabaseFields& d, Value& v, const PathNode& n) {
       d.database.clock_hz = d.reader.read_u64(v, n);
     }},
    {"measurements", true,
     [](DatabaseFields& d, Value& v, const PathNode& n) {
       read_measurements(d.reader, v, n, d.database.measurements);
     }},
}};

// Parses one complete document. `capacity` is the number of bytes readable from the start of
// `text`; simdjson reads past the end of the text in blocks, so it must exceed the text's size by
// the parser's padding.
std::expected<CalibrationDatabase, detail::JsonFailure> parse_database(std::string_view text,
                                                                       std::size_t capacity) {
  if (auto marked = detail::byte_order_mark_failure(text)) {
    return std::unexpected(std::move(*marked));
  }
  ondemand::parser parser;
  ondemand::document document;
  if (const auto code = parser.iterate(text.data(), text.size(), capacity).get(document)) {
    // A failed parse is first checked for being another kind of file, so that the user hears about
    // the mix-up rather than about a syntax detail.
    if (auto other = detail::wrong_kind_failure(text, capacity, FileKind::CalibrationDatabase)) {
      return std::unexpected(std::move(*other));
    }
    return std::unexpected(detail::iterate_failure(code, text));
  }
  JsonReader reader(text, document);
  CalibrationDatabase database;
  try {
    const PathNode root;
    // Finds where the root value starts, for errors about the object as a whole: two spaces before
    // the brace give 2. Text of whitespace alone gives npos, which min() brings down to the text's
    // size.
    const std::size_t offset = std::min(text.find_first_not_of(" \t\r\n"), text.size());
    ondemand::value value = reader.root_value(document, root);
    ondemand::object object = reader.read_object(value, root);
    DatabaseFields fields{reader, database};
    reader.read_fields<kDatabaseKeys>(object, offset, root, fields);
    // The on-demand parser stops after the root object without looking further, so text left
    // behind it, such as a second object, has to be looked for here. At the end of the document
    // current_location() returns an error code, and the check passes.
    const char* position = nullptr;
    if (document.current_location().get(position) == simdjson::SUCCESS &&
        reader.offset_of(position) < text.size()) {
      reader.fail(reader.offset_of(position), root, "unexpected text after the JSON value", true);
    }
  } catch (detail::JsonFailure& failure) {
    // Valid JSON of another kind gets past iterate() and fails only here, on its keys or values,
    // so the same question is asked again.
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
  // Two levels of result: the outer one is a failure to read or decompress, while a false inside
  // means that the text did not fit within the limit.
  if (!*whole) {
    return std::unexpected(
        detail::file_error(name, "the text is larger than a JSON document can be"));
  }
  if (buffer.size() == 0) {
    return std::unexpected(detail::file_error(
        name, text.input_was_empty() ? "the file is empty" : "the compressed text is empty"));
  }
  // The parsed database holds its own strings, but the buffer must outlive this call because a
  // failure is turned into a ProfileError with the help of the text.
  auto database = parse_database(buffer.view(), buffer.readable_from(buffer.data()));
  if (!database) return std::unexpected(detail::to_error(database.error(), buffer.view(), name));
  return std::move(*database);
}

}  // namespace

std::expected<std::string, ProfileError> calibration_database_json(
    const CalibrationDatabase& database) {
  if (auto invalid = first_invalid_text(database)) {
    // No file is known at this point, so the name is left empty; write_calibration_database fills
    // in its path.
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
  // The whole text is built before the output is created, so a database with invalid text fails
  // without touching the target or leaving a temporary file.
  auto json = calibration_database_json(database);
  if (!json) {
    json.error().file = path.string();
    return std::unexpected(std::move(json.error()));
  }
  auto file = OutputFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  file->stream().write(json->data(), static_cast<std::streamsize>(json->size()));
  // The write above is not checked on its own: a failed one turns the stream bad, and commit()
  // returns the error instead of renaming the file over the target.
  return file->commit();
}

}  // namespace tavu_io
