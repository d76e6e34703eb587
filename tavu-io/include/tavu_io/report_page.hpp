// The report page: one self-contained HTML file of a profile's overview (profile_overview.hpp),
// the findings first, then the kernels, the phase efficiency, the stragglers, the tiles over time
// (when the overview holds the heatmap), the exchange roles and, against a baseline, the
// calibration check and the kernels' diff, with tables that sort by any column and charts that
// show their figures on hover. Its script, style and data are inside the file and
// its Content-Security-Policy forbids every request, so it opens offline in any current browser.
// The data is the overview written from the library's field lists (field_json.hpp), the same
// JSON the tool prints for each question, so every figure on the page is the library's.
//
// Example:
//   tavu_profile::OverviewOptions options;
//   options.profile_name = "run.json";
//   const auto overview = tavu_profile::profile_overview(table, options);
//   const std::string page = tavu_io::report_page(overview, {.profile = "run.json"});
//   // page starts with "<!DOCTYPE html>"; write it to a file with OutputFile
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <tavu_profile/profile_overview.hpp>

namespace tavu_io {

// The phase instances a page lists, the worst first (OverviewOptions::instances): more make a
// long table and a large file, and the findings name the worst.
inline constexpr std::size_t kReportPageInstances = 100;

// The page's tiles over time: 300 time bins and at most 192 rows (1472 tiles: 184 rows of 8), so
// the picture stays a few hundred kilobytes of data at any profile size.
inline tavu_profile::TileHeatmapOptions report_page_heatmap() {
  tavu_profile::TileHeatmapOptions options;
  options.bins = 300;
  options.max_rows = 192;
  return options;
}

// What the page names.
struct ReportPageNames {
  std::string profile{};                  // the profile's file: the page's title
  std::optional<std::string> baseline{};  // the baseline's file, when one was compared
  std::string generator = "tavu-prof";    // what made the page (a version may follow)
};

// The page as one HTML document. Its size grows with the kernels, the listed phase instances and
// the tiles (about 150 bytes per tile), plus the heatmap's rows x bins figures, on top of about
// 50 KB of script and style. Texts are put
// into the page as data and shown as text, never as markup; a file name that is not UTF-8 shows
// its other bytes as \xNN. A text of the overview that is not valid UTF-8 (a kernel name, say)
// throws InvalidJsonText (json_writer.hpp). Pure; safe to call concurrently.
std::string report_page(const tavu_profile::ProfileOverview& overview,
                        const ReportPageNames& names);

}  // namespace tavu_io
