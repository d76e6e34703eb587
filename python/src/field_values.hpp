// A result's field list (tavu_profile/result_fields.hpp) as Python values and as frame columns:
// the one place where the module turns the library's fields into Python objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>
#include <tavu_profile/result_fields.hpp>
#include <tavu_profile/wide_cycles.hpp>

#include "arguments.hpp"
#include "columns.hpp"

namespace tavu_python {

namespace field_types {
using namespace tavu_profile::field_types;
// A value that goes into a numpy column.
template <class T>
inline constexpr bool is_number = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;
// An unsigned integer narrower than 64 bits: an int64 column, where every value fits.
template <class T>
inline constexpr bool is_narrow_unsigned = is_number<T>&& std::is_unsigned_v<T> &&
                                           sizeof(T) < sizeof(std::int64_t);
// A 64-bit unsigned integer: an int64 column where every value fits (as wide_cycles_column).
template <class T>
inline constexpr bool is_wide_unsigned = is_number<T>&& std::is_unsigned_v<T> &&
                                         sizeof(T) == sizeof(std::uint64_t);
using Metadata = std::vector<tavu_profile::MetadataEntry>;
using Dimensions = std::map<std::string, std::string>;
}  // namespace field_types

// The exact value as a Python int, beyond 64 bits too.
pybind11::int_ wide_python_int(tavu_profile::WideCycles value);
// Metadata as a list of (NAME, VALUE) tuples.
pybind11::list metadata_list(const field_types::Metadata& metadata);
// An int64 column when every value fits, otherwise a column of exact Python ints.
pybind11::object wide_cycles_column(const std::vector<tavu_profile::WideCycles>& values);

// A field's value as Python sees it in a dict: records as dicts, lists as lists, absent values as
// None, dimensions as a dict, metadata as a list of (NAME, VALUE) tuples, enumerations by name.
template <class T>
pybind11::object python_value(const T& value);

// A record as a dict of its fields, in the field list's order. Needs the GIL.
template <tavu_profile::FieldRecord Record>
pybind11::dict field_dict(const Record& record) {
  using tavu_profile::visit_fields;
  pybind11::dict out;
  visit_fields(record, [&out](std::string_view name, const auto& value) {
    out[pybind11::str(name.data(), name.size())] = python_value(value);
  });
  return out;
}

template <class T>
pybind11::object python_value(const T& value) {
  if constexpr (tavu_profile::FieldRecord<T>) {
    return field_dict(value);
  } else if constexpr (field_types::is_optional<T>) {
    return value ? python_value(*value) : pybind11::none();
  } else if constexpr (std::is_same_v<T, field_types::Metadata>) {
    return metadata_list(value);
  } else if constexpr (field_types::is_list<T>) {
    pybind11::list list;
    for (const auto& item : value)
      list.append(python_value(item));
    return list;
  } else if constexpr (std::is_same_v<T, field_types::Dimensions>) {
    return python_dict(value);
  } else if constexpr (std::is_enum_v<T>) {
    const std::string_view name = to_string(value);
    return pybind11::str(name.data(), name.size());
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return python_text(value);
  } else if constexpr (std::is_same_v<T, tavu_profile::WideCycles>) {
    return wide_python_int(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return pybind11::bool_(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return pybind11::float_(value);
  } else {
    return pybind11::int_(value);
  }
}

// Columns that a frame makes itself, by field name: called in the field's place, the function
// adds its columns (none, one or several) to the frame. Needs the GIL.
using CustomColumns = std::map<std::string_view, std::function<void(FrameBuilder&)>>;

// Adds one column per field of Row to `frame` (which has rows.size() rows), in the field list's
// order, nested records' fields in line and lists of records left out: numbers as numpy arrays
// (an absent number as 0), unsigned integers as int64 so that arithmetic on them does not wrap
// (64-bit ones and WideCycles as wide_cycles_column), every other value as a column of Python
// objects (python_value). A field named in `custom` is left to its function. Needs the GIL.
template <tavu_profile::FieldRecord Row>
void add_field_columns(FrameBuilder& frame, std::span<const Row> rows,
                       const CustomColumns& custom = {}) {
  using tavu_profile::visit_fields;  // and the Row's own, found by its namespace
  // One column per field, in walk order.
  struct Column {
    void* numbers = nullptr;                     // a numpy column's data
    pybind11::list objects;                      // Python objects, placed at `place`
    std::vector<tavu_profile::WideCycles> wide;  // exact values, placed at `place`
    std::size_t place = 0;
    bool is_wide = false;
    bool custom = false;
  };
  std::vector<Column> columns;
  const auto layout = [&](auto& self, std::string_view name, const auto& value) -> void {
    using T = std::remove_cvref_t<decltype(value)>;
    using Value = field_types::unwrapped<T>;
    if constexpr (tavu_profile::FieldRecord<T>) {
      visit_fields(value, [&](std::string_view inner, const auto& field) {
        self(self, inner, field);
      });
    } else if constexpr (field_types::is_list<T> && !std::is_same_v<T, field_types::Metadata>) {
      // a list is no column
    } else if (const auto found = custom.find(name); found != custom.end()) {
      found->second(frame);
      columns.emplace_back().custom = true;
    } else if constexpr (field_types::is_narrow_unsigned<Value>) {
      columns.emplace_back().numbers = frame.add<std::int64_t>(std::string(name));
    } else if constexpr (field_types::is_number<Value> && !field_types::is_wide_unsigned<Value>) {
      columns.emplace_back().numbers = frame.add<Value>(std::string(name));
    } else {
      Column& column = columns.emplace_back();
      column.place = frame.reserve(std::string(name));
      column.is_wide =
          std::is_same_v<Value, tavu_profile::WideCycles> || field_types::is_wide_unsigned<Value>;
    }
  };
  visit_fields(Row{}, [&](std::string_view name, const auto& value) {
    layout(layout, name, value);
  });
  for (std::size_t row = 0; row < rows.size(); ++row) {
    std::size_t index = 0;
    const auto fill = [&](auto& self, std::string_view /*name*/, const auto& value) -> void {
      using T = std::remove_cvref_t<decltype(value)>;
      using Value = field_types::unwrapped<T>;
      if constexpr (tavu_profile::FieldRecord<T>) {
        visit_fields(value, [&](std::string_view inner, const auto& field) {
          self(self, inner, field);
        });
      } else if constexpr (field_types::is_list<T> &&
                           !std::is_same_v<T, field_types::Metadata>) {
        // a list is no column
      } else {
        Column& column = columns[index++];
        if (column.custom) return;
        if constexpr (field_types::is_number<Value>) {
          Value number{};
          if constexpr (field_types::is_optional<T>) {
            number = value.value_or(Value{});
          } else {
            number = value;
          }
          if constexpr (field_types::is_narrow_unsigned<Value>) {
            static_cast<std::int64_t*>(column.numbers)[row] = number;
          } else if constexpr (field_types::is_wide_unsigned<Value>) {
            column.wide.emplace_back(number);
          } else {
            static_cast<Value*>(column.numbers)[row] = number;
          }
        } else if constexpr (std::is_same_v<Value, tavu_profile::WideCycles>) {
          column.wide.push_back(value);
        } else {
          column.objects.append(python_value(value));
        }
      }
    };
    visit_fields(rows[row], [&](std::string_view name, const auto& value) {
      fill(fill, name, value);
    });
  }
  for (Column& column : columns) {
    if (column.custom || column.numbers != nullptr) continue;
    frame.fill(column.place, column.is_wide ? wide_cycles_column(column.wide)
                                            : pybind11::object(column.objects));
  }
}

}  // namespace tavu_python
