/*
 * Turns columns of repeated texts into pandas Categoricals, a small integer code per row plus a
 * list of distinct texts, and assembles the DataFrame. Each column class reserves its place in the
 * FrameBuilder when constructed and fills it in finish(), so finish() has to come before build().
 * CategoricalColumn numbers texts as they arrive and renumbers them in byte order afterwards, in
 * the order set(), prepare(), sort(), finish(). PooledTextColumn starts from ids and needs only
 * collect() and finish(), while KindColumn's codes are fixed by the enumeration.
 */
#include "columns.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include <pybind11/stl.h>

#include "arguments.hpp"

namespace py = pybind11;

namespace tavu_python {

// A reserved place that was never filled goes in as None. Names must differ, since a later column
// replaces an earlier one of the same name in the dict.
py::object FrameBuilder::build() const {
  py::dict data;
  for (const auto& [name, column] : columns_)
    data[py::str(name)] = column;
  // The columns are new and owned by nothing else, so pandas may keep them as they are.
  const py::module_ pandas = py::module_::import("pandas");
  return pandas.attr("DataFrame")(data, py::arg("copy") = false);
}

// Codes are dense and follow first sight: "b", "a", "b" gives 0, 1, 0. The test for last_code_ >=
// 0 keeps an empty first text from matching the initially empty last_text_.
std::int32_t TextCodes::code(std::string_view text) {
  // Neighbouring samples often share a text (the steps of one superstep share an operation).
  if (last_code_ >= 0 && text == last_text_) return last_code_;
  const auto [place, inserted] = codes_.try_emplace(text, static_cast<std::int32_t>(texts_.size()));
  if (inserted) {
    if (texts_.size() >= static_cast<std::size_t>(INT32_MAX)) {
      throw std::length_error("too many distinct texts for one column");
    }
    texts_.push_back(text);
  }
  last_text_ = text;
  last_code_ = place->second;
  return last_code_;
}

// Gives the old code at each new position: texts "b", "a", "c" give 1, 0, 2. The texts are
// distinct, so there are no ties for the unstable sort to order differently.
std::vector<std::size_t> TextCodes::sorted_order() const {
  std::vector<std::size_t> order(texts_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(
      order, [&](std::size_t left, std::size_t right) { return texts_[left] < texts_[right]; });
  return order;
}

// Code k selects categories[k] and -1 means missing. pandas raises ValueError for other codes out
// of range and for duplicate categories.
py::object categorical(py::array codes, std::span<const std::string_view> categories) {
  py::list names;
  for (const std::string_view text : categories)
    names.append(python_text(text));
  const py::module_ pandas = py::module_::import("pandas");
  return pandas.attr("Categorical").attr("from_codes")(codes, names);
}

py::object categorical(py::array codes, const std::vector<std::string>& categories) {
  const std::vector<std::string_view> views(categories.begin(), categories.end());
  return categorical(std::move(codes), views);
}

// The codes start at 0, which is a real code, so each row needs a set() or set_missing() call.
CategoricalColumn::CategoricalColumn(FrameBuilder& frame, const char* name)
    : place_(frame.reserve(name)),
      rows_(frame.rows()),
      codes_(frame.rows()),
      codes_data_(codes_.data()) {}

// The limits count categories: 127 of them use codes 0 to 126 in int8, and 128 move to int16. No
// new text may be set afterwards, as its code might not fit.
void CategoricalColumn::prepare() {
  if (encoder_.size() <= 127) {
    final_codes_ = py::array_t<std::int8_t>(static_cast<py::ssize_t>(rows_));
  } else if (encoder_.size() <= 32767) {
    final_codes_ = py::array_t<std::int16_t>(static_cast<py::ssize_t>(rows_));
  } else {
    final_codes_ = py::array_t<std::int32_t>(static_cast<py::ssize_t>(rows_));
  }
  final_data_ = final_codes_.mutable_data();
}

// Recovers the element type chosen by prepare() from the item size. prepare() must have run,
// because final_data_ is null before it.
void CategoricalColumn::sort() {
  void* out = final_data_;
  switch (final_codes_.itemsize()) {
    case 1:
      categories_ = encoder_.sort_codes(codes_data_, rows_, static_cast<std::int8_t*>(out));
      break;
    case 2:
      categories_ = encoder_.sort_codes(codes_data_, rows_, static_cast<std::int16_t*>(out));
      break;
    default:
      categories_ = encoder_.sort_codes(codes_data_, rows_, static_cast<std::int32_t*>(out));
  }
  // The first-sight codes are used up: after this neither set() nor a second sort() is possible.
  codes_ = {};
  codes_data_ = nullptr;
}

void CategoricalColumn::finish(FrameBuilder& frame) {
  frame.fill(place_, categorical(final_codes_, categories_));
}

PooledTextColumn::PooledTextColumn(FrameBuilder& frame, const char* name)
    : place_(frame.reserve(name)) {}

// Example: ids 5, 2, 5 with texts "a" for 5 and "b" for 2 give categories "a", "b" and row codes
// 0, 1, 0. Ids other than missing_text index code_of_id_ and must be below pool.size().
void PooledTextColumn::collect(std::span<const tavu_package::TextId> ids,
                               const tavu_package::TextPool& pool) {
  ids_ = ids;
  // Marks the ids in use, then numbers them in the byte order of their texts.
  code_of_id_.assign(pool.size(), -1);
  std::vector<tavu_package::TextId> used;
  for (const tavu_package::TextId id : ids) {
    if (id != missing_text && code_of_id_[id] < 0) {
      // Only a mark that the id was seen; the real code is set after sorting.
      code_of_id_[id] = 0;
      used.push_back(id);
    }
  }
  if (used.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw std::length_error("too many distinct texts for one column");
  }
  // Equal texts under two ids would become duplicate categories, so the pool must hold each text
  // once.
  std::ranges::sort(used, [&pool](tavu_package::TextId left, tavu_package::TextId right) {
    return pool.text(left) < pool.text(right);
  });
  categories_.clear();
  categories_.reserve(used.size());
  for (const tavu_package::TextId id : used) {
    code_of_id_[id] = static_cast<std::int32_t>(categories_.size());
    categories_.push_back(pool.text(id));
  }
}

// Code must be able to hold categories_.size() - 1, since the cast does not check.
template <class Code>
py::array PooledTextColumn::codes() const {
  py::array_t<Code> codes(static_cast<py::ssize_t>(ids_.size()));
  Code* out = codes.mutable_data();
  {
    py::gil_scoped_release release;
    const std::int32_t* code_of_id = code_of_id_.data();
    for (std::size_t row = 0; row < ids_.size(); ++row) {
      const tavu_package::TextId id = ids_[row];
      out[row] = id == missing_text ? Code{-1} : static_cast<Code>(code_of_id[id]);
    }
  }
  return codes;
}

void PooledTextColumn::finish(FrameBuilder& frame) {
  py::array column_codes = categories_.size() <= 127     ? codes<std::int8_t>()
                           : categories_.size() <= 32767 ? codes<std::int16_t>()
                                                         : codes<std::int32_t>();
  frame.fill(place_, categorical(std::move(column_codes), categories_));
}

// The array starts uninitialised, so set() must write every row before finish().
KindColumn::KindColumn(FrameBuilder& frame, const char* name)
    : place_(frame.reserve(name)),
      codes_(static_cast<py::ssize_t>(frame.rows())),
      data_(codes_.mutable_data()) {}

// With 9 kind names, known kinds get 0 to 8 and an unknown name gets 9, which from_codes rejects
// in finish().
void KindColumn::set(std::size_t row, std::string_view name) {
  const auto kind = tavu_package::parse_profile_step_kind(name);
  data_[row] = static_cast<std::int8_t>(kind ? static_cast<std::size_t>(*kind)
                                             : tavu_package::step_kind_names().size());
}

// All kind names become categories, used or not, and their order must match the enumerator values.
void KindColumn::finish(FrameBuilder& frame) {
  frame.fill(place_,
             categorical(codes_, tavu_package::step_kind_names()));
}

}  // namespace tavu_python
