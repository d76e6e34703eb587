#include "columns.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include <pybind11/stl.h>

#include "arguments.hpp"

namespace py = pybind11;

namespace tavu_python {

py::object FrameBuilder::build() const {
  py::dict data;
  for (const auto& [name, column] : columns_) data[py::str(name)] = column;
  const py::module_ pandas = py::module_::import("pandas");
  return pandas.attr("DataFrame")(data);
}

std::int32_t TextCodes::code(std::string_view text) {
  const auto [place, inserted] = codes_.try_emplace(text, static_cast<std::int32_t>(texts_.size()));
  if (inserted) {
    if (texts_.size() >= static_cast<std::size_t>(INT32_MAX)) {
      throw std::length_error("too many distinct texts for one column");
    }
    texts_.push_back(text);
  }
  return place->second;
}

std::vector<std::string> TextCodes::sort_codes(std::int32_t* codes, std::size_t count) const {
  std::vector<std::int32_t> order(texts_.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::sort(order, [&](std::int32_t left, std::int32_t right) {
    return texts_[static_cast<std::size_t>(left)] < texts_[static_cast<std::size_t>(right)];
  });
  std::vector<std::int32_t> renumbered(texts_.size());
  std::vector<std::string> sorted;
  sorted.reserve(texts_.size());
  for (std::size_t position = 0; position < order.size(); ++position) {
    const auto old_code = static_cast<std::size_t>(order[position]);
    renumbered[old_code] = static_cast<std::int32_t>(position);
    sorted.emplace_back(texts_[old_code]);
  }
  for (std::size_t row = 0; row < count; ++row) {
    codes[row] = renumbered[static_cast<std::size_t>(codes[row])];
  }
  return sorted;
}

py::object categorical(py::array_t<std::int32_t> codes,
                       const std::vector<std::string>& categories) {
  py::list names;
  for (const std::string& text : categories) names.append(python_text(text));
  const py::module_ pandas = py::module_::import("pandas");
  return pandas.attr("Categorical").attr("from_codes")(codes, names);
}

CategoricalColumn::CategoricalColumn(FrameBuilder& frame, const char* name)
    : place_(frame.reserve(name)),
      rows_(frame.rows()),
      codes_(static_cast<py::ssize_t>(frame.rows())),
      codes_data_(codes_.mutable_data()) {}

void CategoricalColumn::finish(FrameBuilder& frame) {
  frame.fill(place_, categorical(codes_, categories_));
}

}  // namespace tavu_python
