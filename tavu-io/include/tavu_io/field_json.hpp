// A result's field list (tavu_profile/result_fields.hpp) written as JSON: the one place where the
// library's fields become JSON text, for the tool's --format json and the report page alike.
// Records are objects, lists arrays, absent values null, dimensions an object {NAME: VALUE, ...},
// metadata [[NAME, VALUE], ...], enumerations their names. A text that is not valid UTF-8 throws
// InvalidJsonText (json_writer.hpp).
//
// Example:
//   const tavu_profile::QueryReport result = tavu_profile::query(table, tavu_profile::Query{});
//   const std::string document = tavu_io::fields_json(result);  // as tavu-prof query prints it
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tavu_io/json_writer.hpp>
#include <tavu_profile/result_fields.hpp>

namespace tavu_io {

// Writes each field as a key and its JSON value: records as objects, lists as arrays, absent
// values as null, dimensions as an object, metadata as [[NAME, VALUE], ...].
class JsonFields {
 public:
  explicit JsonFields(JsonWriter& json) : json_(json) {}

  template <class T>
  void operator()(std::string_view name, const T& value) {
    json_.key(name);
    write(value);
  }

  // The record as one object.
  template <tavu_profile::FieldRecord Record>
  void object(const Record& record) {
    json_.begin_object();
    tavu_profile::visit_fields(record, *this);
    json_.end_object();
  }

 private:
  template <class T>
  void write(const T& value) {
    if constexpr (tavu_profile::FieldRecord<T>) {
      object(value);
    } else if constexpr (tavu_profile::field_types::is_optional<T>) {
      if (value) {
        write(*value);
      } else {
        json_.null();
      }
    } else if constexpr (std::is_same_v<T, std::vector<tavu_profile::MetadataEntry>>) {
      json_.begin_array();
      for (const auto& entry : value) {
        json_.begin_array();
        json_.value(entry.name);
        json_.value(entry.value);
        json_.end_array();
      }
      json_.end_array();
    } else if constexpr (tavu_profile::field_types::is_list<T>) {
      json_.begin_array();
      for (const auto& item : value)
        write(item);
      json_.end_array();
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
      json_.begin_object();
      for (const auto& [name, text] : value)
        json_.field(name, text);
      json_.end_object();
    } else if constexpr (std::is_enum_v<T>) {
      json_.value(to_string(value));
    } else {
      json_.value(value);
    }
  }

  JsonWriter& json_;
};

// One record as a JSON object.
template <tavu_profile::FieldRecord Record>
void write_fields_json(JsonWriter& json, const Record& record) {
  JsonFields(json).object(record);
}

// A record as the whole JSON document, followed by a newline.
template <tavu_profile::FieldRecord Record>
std::string fields_json(const Record& record, std::size_t reserve = 0) {
  std::string out;
  out.reserve(reserve);
  JsonWriter json(out);
  write_fields_json(json, record);
  out += '\n';
  return out;
}

}  // namespace tavu_io
