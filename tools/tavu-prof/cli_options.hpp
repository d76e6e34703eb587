// Command-line pieces every subcommand shares: --format, -o, strict decimal numbers, and the
// argument list as CLI11 should see it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <tavu_profile/request_text.hpp>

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

// A transform (->transform) that accepts only what tavu_profile::parse_decimal<T> accepts and
// hands CLI11 the number in plain digits, which it then converts: CLI11 itself would read "040"
// as octal.
template <typename T>
CLI::Validator decimal() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto parsed = tavu_profile::parse_decimal<T>(text);
        if (!parsed) return parsed.error();
        text = std::to_string(*parsed);
        return {};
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
