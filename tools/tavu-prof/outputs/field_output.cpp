/*
 * Turns dimensions and metadata into JSON texts, each of which CsvFields can put in a single CSV
 * cell.
 */
#include "field_output.hpp"

namespace tavu_prof {

std::string dimensions_json(const std::map<std::string, std::string>& dimensions) {
  std::string text;
  tavu_io::JsonWriter json(text);
  json.begin_object();
  for (const auto& [name, value] : dimensions)
    json.field(name, value);
  json.end_object();
  return text;
}

std::string metadata_json(const std::vector<tavu_profile::MetadataEntry>& metadata) {
  std::string text;
  tavu_io::JsonWriter json(text);
  json.begin_array();
  // Pairs in an array, unlike an object's members, keep the entries' order and allow repeated
  // names.
  for (const auto& entry : metadata) {
    json.begin_array();
    json.value(entry.name);
    json.value(entry.value);
    json.end_array();
  }
  json.end_array();
  return text;
}

}  // namespace tavu_prof
