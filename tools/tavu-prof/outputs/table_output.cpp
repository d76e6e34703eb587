/*
 * Lays out rows of text cells as aligned columns, escaping control characters on the way in.
 * Table::add_row brings each row to the column count and escapes it, and Table::render relies on
 * both: it indexes rows by column without a bounds check and writes cells as stored. Widths are
 * taken over the header and all rows before the first line is written.
 */
#include "table_output.hpp"

#include <algorithm>
#include <cstddef>

#include <fmt/color.h>
#include <fmt/format.h>

namespace tavu_prof {
namespace {

// Columns a terminal gives the text: one per code point (continuation bytes take none).
std::size_t display_width(std::string_view text) {
  // A UTF-8 continuation byte has the top bits 10, so "é" (C3 A9) counts 1: A9 & C0 is 80 and is
  // skipped.
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U; }));
}

}  // namespace

std::string printable(std::string_view text) {
  const bool clean = std::ranges::none_of(text, [](char byte) {
    // Without the unsigned cast, bytes from 0x80 up could be negative, compare below 0x20 and
    // break UTF-8 text.
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x20U || value == 0x7FU;
  });
  if (clean) return std::string(text);
  std::string result;
  for (const char byte : text) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20U || value == 0x7FU) {
      // A newline becomes the four characters \x0a, so a cell cannot split its row.
      fmt::format_to(std::back_inserter(result), "\\x{:02x}", value);
    } else {
      result += byte;
    }
  }
  return result;
}

std::string quote_text(std::string_view text) {
  return fmt::format("\"{}\"", printable(text));
}

void Table::add_row(std::vector<std::string> cells) {
  // Surplus cells are dropped without notice, just as missing ones are filled in.
  cells.resize(columns_.size());
  for (std::string& cell : cells)
    cell = printable(cell);
  rows_.push_back(std::move(cells));
}

void Table::render(std::string& out, bool colour) const {
  std::vector<std::size_t> widths(columns_.size());
  for (std::size_t column = 0; column < columns_.size(); ++column) {
    widths[column] = display_width(columns_[column].header);
    for (const auto& row : rows_) {
      widths[column] = std::max(widths[column], display_width(row[column]));
    }
  }
  auto append_row = [&](auto cell_of, bool header) {
    std::string line;
    for (std::size_t column = 0; column < columns_.size(); ++column) {
      const std::string_view cell = cell_of(column);
      // Cannot wrap below zero: the width is the maximum over these same cells.
      const std::size_t pad = widths[column] - display_width(cell);
      const bool last = column + 1 == columns_.size();
      if (column != 0) line += "  ";
      if (columns_[column].align == Align::Right) {
        fmt::format_to(std::back_inserter(line), "{:>{}}{}", "", pad, cell);
      } else {
        // A left-aligned last column gets no padding, so lines do not end in blanks.
        fmt::format_to(std::back_inserter(line), "{}{:>{}}", cell, "", last ? 0 : pad);
      }
    }
    if (header && colour) {
      // Styled after layout, so the escape codes do not count towards the widths.
      fmt::format_to(std::back_inserter(out), "{}\n", fmt::styled(line, fmt::emphasis::bold));
    } else {
      out += line;
      out += '\n';
    }
  };
  append_row([&](std::size_t column) -> std::string_view { return columns_[column].header; }, true);
  for (const auto& row : rows_) {
    append_row([&](std::size_t column) -> std::string_view { return row[column]; }, false);
  }
}

}  // namespace tavu_prof
