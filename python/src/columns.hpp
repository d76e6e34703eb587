// pandas DataFrames built column by column: one numpy array per numeric column, filled in C++,
// and text columns as pandas Categorical (codes plus the few distinct texts). No per-row Python
// object is made for these columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <tavu_package/profile.hpp>
#include <tavu_package/text_pool.hpp>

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
  void fill(std::size_t place, pybind11::object column) {
    columns_[place].second = std::move(column);
  }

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

  std::size_t size() const noexcept { return texts_.size(); }

  // Renumbers so that codes follow the byte order of the texts: writes the new code of each of
  // the `count` codes to `out` (a negative code, a missing value, stays -1) and returns the texts
  // in code order (copied, so the viewed storage may go away).
  template <class Code>
  std::vector<std::string> sort_codes(const std::int32_t* codes, std::size_t count,
                                      Code* out) const {
    const std::vector<std::size_t> order = sorted_order();
    std::vector<Code> renumbered(order.size());
    std::vector<std::string> sorted;
    sorted.reserve(order.size());
    for (std::size_t position = 0; position < order.size(); ++position) {
      renumbered[order[position]] = static_cast<Code>(position);
      sorted.emplace_back(texts_[order[position]]);
    }
    for (std::size_t row = 0; row < count; ++row) {
      out[row] = codes[row] < 0 ? Code{-1} : renumbered[static_cast<std::size_t>(codes[row])];
    }
    return sorted;
  }

 private:
  // The codes in the byte order of their texts.
  std::vector<std::size_t> sorted_order() const;

  std::unordered_map<std::string_view, std::int32_t> codes_;
  std::vector<std::string_view> texts_;
  std::string_view last_text_;
  std::int32_t last_code_ = -1;
};

// pandas.Categorical.from_codes(codes, categories). Needs the GIL. Codes of the smallest signed
// type that holds every category spare pandas a conversion.
pybind11::object categorical(pybind11::array codes, std::span<const std::string_view> categories);
pybind11::object categorical(pybind11::array codes, const std::vector<std::string>& categories);

// A Categorical column of a frame, in the place where it was constructed: codes are written
// (without the GIL) through set(), sorted by sort() (without the GIL, into codes of the smallest
// type, allocated beforehand by prepare() with the GIL), and the column is made by finish() (with
// the GIL).
class CategoricalColumn {
 public:
  CategoricalColumn(FrameBuilder& frame, const char* name);
  void set(std::size_t row, std::string_view text) { codes_data_[row] = encoder_.code(text); }
  // A missing value (pandas shows NaN).
  void set_missing(std::size_t row) { codes_data_[row] = -1; }
  // Allocates the final codes once the number of categories is known; needs the GIL.
  void prepare();
  // Sorts the codes by text; may run without the GIL.
  void sort();
  // Puts the column in its place in the frame; needs the GIL. Call prepare() and sort() first.
  void finish(FrameBuilder& frame);

 private:
  std::size_t place_;
  std::size_t rows_;
  std::vector<std::int32_t> codes_;
  std::int32_t* codes_data_;
  TextCodes encoder_;
  pybind11::array final_codes_;
  void* final_data_ = nullptr;
  std::vector<std::string> categories_;
};

// An id that stands for a missing value in the ids given to PooledTextColumn.
inline constexpr tavu_package::TextId missing_text = UINT32_MAX;

// A Categorical column of texts of a profile table's pool, given by their ids: the categories are
// the distinct texts the column uses, in byte order. Per row only ids and codes are handled; the
// texts are looked at once each, to sort the categories.
class PooledTextColumn {
 public:
  // Keeps the column's place in the frame; needs the GIL.
  PooledTextColumn(FrameBuilder& frame, const char* name);
  // Takes the rows' ids (missing_text for a missing value) and finds the categories; may run
  // without the GIL. `ids` and `pool` must stay unchanged until finish().
  void collect(std::span<const tavu_package::TextId> ids, const tavu_package::TextPool& pool);
  // Writes the codes (without the GIL) and puts the column in its place; needs the GIL.
  void finish(FrameBuilder& frame);

 private:
  // The codes of the rows, of type Code; releases the GIL while writing them.
  template <class Code>
  pybind11::array codes() const;

  std::size_t place_;
  std::span<const tavu_package::TextId> ids_;
  std::vector<std::int32_t> code_of_id_;  // by id: the code, or -1 for an unused text
  std::vector<std::string_view> categories_;
};

// The step kind column of a frame, in the place where it was constructed: a Categorical of the
// kind names whose codes are the kinds' enumerator values. set() may run without the GIL; the
// constructor and finish() need it.
class KindColumn {
 public:
  KindColumn(FrameBuilder& frame, const char* name);
  void set(std::size_t row, tavu_package::ProfileStepKind kind) {
    data_[row] = static_cast<std::int8_t>(kind);
  }
  // By the kind's name; a name that is not a step kind's gets the code after the last.
  void set(std::size_t row, std::string_view name);
  // Puts the column in its place in the frame.
  void finish(FrameBuilder& frame);

 private:
  std::size_t place_;
  pybind11::array_t<std::int8_t> codes_;
  std::int8_t* data_;
};

}  // namespace tavu_python
