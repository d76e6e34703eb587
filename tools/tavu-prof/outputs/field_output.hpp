// A result's field list (tavu_profile/result_fields.hpp) written as CSV, and the JSON cells that
// CSV holds; the JSON form itself is tavu_io/field_json.hpp, shared with the report page.
#pragma once

#include <cmath>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tavu_io/field_json.hpp>
#include <tavu_profile/result_fields.hpp>

#include "csv_output.hpp"

namespace tavu_prof {

namespace field_types = tavu_profile::field_types;
using tavu_io::fields_json;
using tavu_io::JsonFields;
using tavu_io::JsonWriter;
using tavu_io::write_fields_json;

// Dimensions (a std::map field) as the JSON object {NAME: VALUE, ...}: one CSV cell.
std::string dimensions_json(const std::map<std::string, std::string>& dimensions);
// Metadata as the JSON array [[NAME, VALUE], ...]: one CSV cell.
std::string metadata_json(const std::vector<tavu_profile::MetadataEntry>& metadata);

// Writes a record's fields as CSV cells of the current row, nested records' fields in line and
// lists of records left out. An absent value, or a double that is not finite, is an empty cell.
// Dimensions become one JSON cell, or, when `dimension_columns` is given, a cell per name
// (empty where the map lacks it); metadata one JSON cell. With `header` it writes the fields'
// names instead (the column names for the same record).
class CsvFields {
 public:
  CsvFields(CsvWriter& csv, bool header,
            std::optional<std::span<const std::string_view>> dimension_columns = std::nullopt)
      : csv_(csv), header_(header), dimension_columns_(dimension_columns) {}

  template <class T>
  void operator()(std::string_view name, const T& value) {
    if constexpr (tavu_profile::FieldRecord<T>) {
      tavu_profile::visit_fields(value, *this);
    } else if constexpr (field_types::is_list<T> &&
                         !std::is_same_v<T, std::vector<tavu_profile::MetadataEntry>>) {
      // a list is no column
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
      if (!dimension_columns_) {
        header_ ? csv_.text(name) : csv_.text(dimensions_json(value));
        return;
      }
      for (const std::string_view dimension : *dimension_columns_) {
        if (header_) {
          csv_.text(dimension);
          continue;
        }
        const auto found = value.find(std::string(dimension));
        found == value.end() ? csv_.empty() : csv_.text(found->second);
      }
    } else if (header_) {
      csv_.text(name);
    } else {
      write(value);
    }
  }

 private:
  template <class T>
  void write(const T& value) {
    if constexpr (field_types::is_optional<T>) {
      value ? write(*value) : csv_.empty();
    } else if constexpr (std::is_same_v<T, std::vector<tavu_profile::MetadataEntry>>) {
      csv_.text(metadata_json(value));
    } else if constexpr (std::is_enum_v<T>) {
      csv_.text(to_string(value));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
      csv_.text(value);
    } else if constexpr (std::is_same_v<T, bool>) {
      csv_.flag(value);
    } else if constexpr (std::is_same_v<T, double>) {
      std::isfinite(value) ? csv_.number(value) : csv_.empty();
    } else {
      csv_.number(value);
    }
  }

  CsvWriter& csv_;
  bool header_;
  std::optional<std::span<const std::string_view>> dimension_columns_;
};

// The column names of Record (its fields as CsvFields writes them), without ending the row.
template <tavu_profile::FieldRecord Record>
void write_csv_header(CsvWriter& csv,
                      std::optional<std::span<const std::string_view>> dimension_columns = {}) {
  tavu_profile::visit_fields(Record{}, CsvFields(csv, true, dimension_columns));
}

// The record's cells, without ending the row.
template <tavu_profile::FieldRecord Record>
void write_csv_cells(CsvWriter& csv, const Record& record,
                     std::optional<std::span<const std::string_view>> dimension_columns = {}) {
  tavu_profile::visit_fields(record, CsvFields(csv, false, dimension_columns));
}

}  // namespace tavu_prof
