#include "file_kind.hpp"

#include <algorithm>
#include <string>

namespace tavu_io::detail {
namespace {

std::string_view kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::Profile:
      return "a profile";
    case FileKind::CalibrationDatabase:
      return "a calibration database";
    case FileKind::ChromeTrace:
      return "a trace (Chrome Trace Event JSON)";
    case FileKind::PerfettoTrace:
      return "a trace (Perfetto protobuf)";
    case FileKind::Other:
      break;
  }
  return "another file";
}

// True when `bytes` is a protobuf message made of field 1 (length-delimited) only, as a Perfetto
// trace is: one packet after another, each a tag byte 0x0A, a varint length and that many bytes.
// With `prefix`, `bytes` is only the start of the text: its last packet may be cut short, but at
// least one packet must be whole.
bool is_packet_sequence(std::string_view bytes, bool prefix = false) noexcept {
  std::size_t at = 0;
  std::size_t whole_packets = 0;
  while (at < bytes.size()) {
    if (bytes[at++] != '\x0A') return false;
    std::uint64_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (at == bytes.size()) return prefix && whole_packets > 0;
      if (shift > 63) return false;
      const auto byte = static_cast<unsigned char>(bytes[at++]);
      length |= std::uint64_t{byte & 0x7FU} << shift;
      if ((byte & 0x80U) == 0) break;
    }
    if (length == 0) return false;
    if (length > bytes.size() - at) return prefix && whole_packets > 0;
    at += static_cast<std::size_t>(length);
    ++whole_packets;
  }
  return !bytes.empty();
}

JsonFailure kind_failure(FileKind found, FileKind expected, std::size_t offset) {
  JsonFailure failure;
  failure.offset = offset;
  failure.message = wrong_kind_message(found, expected);
  return failure;
}

}  // namespace

std::string wrong_kind_message(FileKind found, FileKind expected) {
  return "the file is " + std::string(kind_name(found)) + ", not " +
         std::string(kind_name(expected));
}

FileKind file_kind(std::string_view text, std::size_t capacity) {
  if (is_packet_sequence(text)) return FileKind::PerfettoTrace;
  ondemand::parser parser;
  ondemand::document document;
  ondemand::object object;
  if (parser.iterate(text.data(), text.size(), capacity).get(document) != simdjson::SUCCESS ||
      document.get_object().get(object) != simdjson::SUCCESS) {
    return FileKind::Other;
  }
  // A profile's "format" decides wherever it stands; otherwise the first telling key found before
  // the text stops being JSON.
  FileKind found = FileKind::Other;
  for (auto field_result : object) {
    ondemand::field field;
    std::string_view key;
    if (std::move(field_result).get(field) != simdjson::SUCCESS ||
        field.unescaped_key().get(key) != simdjson::SUCCESS) {
      break;
    }
    if (key == "format") {
      std::string_view format;
      if (field.value().get_string().get(format) == simdjson::SUCCESS && format == "tavu-profile") {
        return FileKind::Profile;
      }
    } else if (found == FileKind::Other && key == "traceEvents") {
      found = FileKind::ChromeTrace;
    } else if (found == FileKind::Other && key == "schema_version") {
      found = FileKind::CalibrationDatabase;
    }
  }
  return found;
}

std::optional<JsonFailure> wrong_kind_failure(std::string_view text, std::size_t capacity,
                                              FileKind expected) {
  const FileKind found = file_kind(text, capacity);
  if (found == FileKind::Other || found == expected) return std::nullopt;
  return kind_failure(found, expected,
                      found == FileKind::PerfettoTrace
                          ? 0
                          : std::min(text.find_first_not_of(" \t\r\n"), text.size()));
}

std::optional<JsonFailure> wrong_kind_start_failure(std::string_view prefix, FileKind expected) {
  if (expected == FileKind::PerfettoTrace || !is_packet_sequence(prefix, true)) {
    return std::nullopt;
  }
  return kind_failure(FileKind::PerfettoTrace, expected, 0);
}

}  // namespace tavu_io::detail
