// Command-line pieces every subcommand shares: --format, -o, strict decimal numbers, and the
// argument list as CLI11 should see it.
#pragma once

#include <charconv>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace tavu_prof {

enum class Format : std::uint8_t { Table, Json, Csv, Perfetto, Speedscope };

// The text of a result in the chosen form, from the writer of that form alone: JSON, CSV, or the
// table for every other form.
template <class Table, class Json, class Csv>
std::string formatted(Format format, Table&& table, Json&& json, Csv&& csv) {
  switch (format) {
    case Format::Json:
      return json();
    case Format::Csv:
      return csv();
    default:
      return table();
  }
}

// Adds --format with the given choices (by name) and stores the choice in `format`.
CLI::Option* add_format_option(CLI::App& command, Format& format,
                               const std::vector<std::string>& choices);
// Adds -o/--output FILE.
CLI::Option* add_output_option(CLI::App& command, std::string& path);
// Adds the required FILE: a profile in any form, "-" for standard input.
CLI::Option* add_profile_file_option(CLI::App& command, std::string& file);

// The value of `text` when it is plain decimal digits whose value fits T; otherwise why not.
// Stricter than CLI11, which would also take "0x10", " 5" or "+5" and saturate a value that is
// too large.
template <typename T>
std::expected<T, std::string> parse_decimal(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.front() < '0' || text.front() > '9' || stop != end ||
      error == std::errc::invalid_argument) {
    return std::unexpected("\"" + std::string(text) + "\" is not a decimal number");
  }
  if (error == std::errc::result_out_of_range) {
    return std::unexpected("\"" + std::string(text) + "\" is out of range (0 to " +
                           std::to_string(std::numeric_limits<T>::max()) + ")");
  }
  return value;
}

// Accepts only what parse_decimal<T> accepts.
template <typename T>
CLI::Validator decimal() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto parsed = parse_decimal<T>(text);
        return parsed ? std::string() : parsed.error();
      },
      "", "decimal");
}

// Checks a text with a library parser that returns std::expected<..., std::string>: its error is
// the message.
template <typename Parse>
CLI::Validator parsed_by(Parse parse, const char* name) {
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        const auto parsed = parse(text);
        return parsed ? std::string() : parsed.error();
      },
      "", name);
}

// Accepts only text that is valid UTF-8 (a text that is stored in a JSON file).
CLI::Validator utf8_text();

// The arguments in the order CLI11 parses them (it wants them reversed), with "--name=" (an
// empty value after '=') turned into "--name" "", which CLI11 takes as the empty text.
std::vector<std::string> parse_ready_arguments(int argc, const char* const* argv);

}  // namespace tavu_prof
