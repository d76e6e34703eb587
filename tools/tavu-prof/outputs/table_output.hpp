// Aligned text tables for people: a header row and rows of cells, each column as wide as its
// widest cell, text columns left-aligned and number columns right-aligned.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavu_prof {

enum class Align : unsigned char { Left, Right };

struct Column {
  std::string header;
  Align align = Align::Right;
};

class Table {
 public:
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

  // One row; missing trailing cells are empty.
  void add_row(std::vector<std::string> cells);
  bool empty() const noexcept { return rows_.empty(); }
  std::size_t size() const noexcept { return rows_.size(); }

  // Appends the table to `out`, the header in bold when `colour` is set. Control characters in
  // cells (texts from the profile) are shown escaped, so they cannot drive the terminal.
  void render(std::string& out, bool colour) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// A cell's text with control characters written as \xNN.
std::string printable(std::string_view text);

// A text in double quotes for headers and descriptions, printable.
std::string quote_text(std::string_view text);

}  // namespace tavu_prof
