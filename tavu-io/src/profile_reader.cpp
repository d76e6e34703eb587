/*
 * Offers one reading path for three sources (a file, a stream, bytes in memory) and two results (a
 * table or records). Each table function wraps its source as an input and hands it to
 * detail::read_profile_text. Each record function calls its table counterpart and converts the
 * outcome with to_records, so both report the same errors.
 */
#include <tavu_io/profile_reader.hpp>

#include <utility>

#include "file_error.hpp"
#include "profile_reading.hpp"
#include "text_input.hpp"

namespace tavu_io {

std::expected<tavu_package::ProfileTable, ProfileError> read_profile_table(
    const std::filesystem::path& path, const ReadOptions& options) {
  auto input = detail::open_file_input(path);
  // Covers only a failure to open; errors met while reading come from read_profile_text.
  if (!input) return std::unexpected(detail::file_error(path.string(), std::move(input.error())));
  return detail::read_profile_text(std::move(*input), path.string(), options);
}

std::expected<tavu_package::ProfileTable, ProfileError> read_profile_table(
    std::istream& in, std::string_view name, const ReadOptions& options) {
  return detail::read_profile_text(detail::stream_input(in), name, options);
}

std::expected<tavu_package::ProfileTable, ProfileError> parse_profile_table(
    std::string_view bytes, std::string_view name, const ReadOptions& options) {
  return detail::read_profile_text(detail::memory_input(bytes), name, options);
}

namespace {

std::expected<tavu_package::ProfileReport, ProfileError> to_records(
    const std::expected<tavu_package::ProfileTable, ProfileError>& table) {
  // Has to come before the table is used. The error is copied, as the parameter is const.
  if (!table) return std::unexpected(table.error());
  return table->to_report();
}

}  // namespace

std::expected<tavu_package::ProfileReport, ProfileError> read_profile(
    const std::filesystem::path& path, const ReadOptions& options) {
  // The temporary table lives until to_records returns, so the table and its records are in memory
  // together for a while.
  return to_records(read_profile_table(path, options));
}

std::expected<tavu_package::ProfileReport, ProfileError> read_profile(std::istream& in,
                                                                      std::string_view name,
                                                                      const ReadOptions& options) {
  return to_records(read_profile_table(in, name, options));
}

std::expected<tavu_package::ProfileReport, ProfileError> parse_profile(std::string_view bytes,
                                                                       std::string_view name,
                                                                       const ReadOptions& options) {
  return to_records(parse_profile_table(bytes, name, options));
}

}  // namespace tavu_io
