/*
 * Renders a calibration database as JSON, as an aligned table or as CSV, and returns each form as
 * one string. The JSON is left to tavu_io; the table picks its cells by hand, while the CSV takes
 * both header and cells from the measurement's field list, so its columns follow that list. An
 * empty database still gives the table's opening line and the CSV header.
 */
#include "calibration_output.hpp"

#include <utility>

#include <fmt/format.h>
#include <tavu_io/calibration_file.hpp>

#include "command_error.hpp"
#include "csv_output.hpp"
#include "field_output.hpp"
#include "table_output.hpp"

namespace tavu_prof {

using tavu_profile::CalibrationDatabase;

std::string dimensions_text(const std::map<std::string, std::string>& dimensions) {
  std::string text;
  for (const auto& [name, value] : dimensions) {
    // Every pair holds at least '=', so an empty text means the first pair. The map runs in name
    // order: {b: 2, a: 1} gives "a=1 b=2".
    if (!text.empty()) text += ' ';
    text += fmt::format("{}={}", name, value);
  }
  return text;
}

std::string database_json(const CalibrationDatabase& database) {
  auto text = tavu_io::calibration_database_json(database);
  if (!text) throw CommandError(kExitInput, tavu_io::to_string(text.error()));
  return std::move(*text);
}

std::string database_table(const CalibrationDatabase& database, bool colour) {
  std::string out = fmt::format("target {}, build {}, clock {} Hz: {} measurements\n\n",
                                quote_text(database.target), quote_text(database.build_id),
                                database.clock_hz, database.measurements.size());
  Table table({{"kernel", Align::Left},
               {"dimensions", Align::Left},
               {"samples"},
               {"min"},
               {"median"},
               {"p95"},
               {"max"}});
  for (const auto& m : database.measurements) {
    // Cells are matched to the columns above by position, so both lists change together.
    table.add_row({m.key.kernel, dimensions_text(m.key.dimensions), fmt::format("{}", m.samples),
                   fmt::format("{}", m.minimum_cycles), fmt::format("{}", m.median_cycles),
                   fmt::format("{}", m.p95_cycles), fmt::format("{}", m.maximum_cycles)});
  }
  table.render(out, colour);
  out += "(cycles per invocation)\n";
  return out;
}

std::string database_csv(const CalibrationDatabase& database) {
  std::string out;
  CsvWriter csv(out);
  write_csv_header<tavu_profile::CalibrationMeasurement>(csv);
  csv.end_row();
  for (const auto& measurement : database.measurements) {
    write_csv_cells(csv, measurement);
    csv.end_row();
  }
  return out;
}

}  // namespace tavu_prof
