// pandas DataFrames built column by column: one numpy array per numeric column, filled in C++,
// and text columns as pandas Categorical (codes plus the few distinct texts). No per-row Python
// object is made for these columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace tavu_python {

// Collects the columns of one frame in order. add() and build() need the GIL; the arrays that
// add() returns may be filled without it, as long as the builder lives.
class FrameBuilder {
 public:
  explicit FrameBuilder(std::size_t rows) : rows_(rows) {}

  // A new uninitialised numpy column of `rows` elements; returns where to write them.
  template <class T>
  T* add(std::string name) {
    pybind11::array_t<T> array(static_cast<pybind11::ssize_t>(rows_));
    T* data = array.mutable_data();
    columns_.emplace_back(std::move(name), std::move(array));
    return data;
  }

  // A column built elsewhere (a Categorical, a list of Python objects).
  void add_object(std::string name, pybind11::object column) {
    columns_.emplace_back(std::move(name), std::move(column));
  }

  // Keeps the next column's place for a column set later with fill().
  std::size_t reserve(std::string name) {
    columns_.emplace_back(std::move(name), pybind11::none());
    return columns_.size() - 1;
  }
  void fill(std::size_t place, pybind11::object column) { columns_[place].second = std::move(column); }

  std::size_t rows() const noexcept { return rows_; }

  // pandas.DataFrame of the columns, in the order they were added.
  pybind11::object build() const;

 private:
  std::size_t rows_;
  std::vector<std::pair<std::string, pybind11::object>> columns_;
};

// Codes for a text column: each distinct text gets a code on first sight. Used without the GIL;
// the texts viewed must outlive the encoder.
class TextCodes {
 public:
  std::int32_t code(std::string_view text);

  // Renumbers so that codes follow the byte order of the texts: rewrites `codes` in place and
  // returns the texts in code order (copied, so the viewed storage may go away).
  std::vector<std::string> sort_codes(std::int32_t* codes, std::size_t count) const;

 private:
  std::unordered_map<std::string_view, std::int32_t> codes_;
  std::vector<std::string_view> texts_;
};

// pandas.Categorical.from_codes(codes, categories). Needs the GIL.
pybind11::object categorical(pybind11::array_t<std::int32_t> codes,
                             const std::vector<std::string>& categories);

// A Categorical column of a frame, in the place where it was constructed: codes are written
// (without the GIL) through set(), sorted by sort() (without the GIL), and the column is made by
// finish() (with the GIL).
class CategoricalColumn {
 public:
  CategoricalColumn(FrameBuilder& frame, const char* name);
  void set(std::size_t row, std::string_view text) { codes_data_[row] = encoder_.code(text); }
  // Sorts the codes by text; may run without the GIL.
  void sort() { categories_ = encoder_.sort_codes(codes_data_, rows_); }
  // Puts the column in its place in the frame; needs the GIL. Call sort() first.
  void finish(FrameBuilder& frame);

 private:
  std::size_t place_;
  std::size_t rows_;
  pybind11::array_t<std::int32_t> codes_;
  std::int32_t* codes_data_;
  TextCodes encoder_;
  std::vector<std::string> categories_;
};

}  // namespace tavu_python
