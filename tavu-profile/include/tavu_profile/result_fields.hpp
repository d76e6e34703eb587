// The field lists of the library's results: for each record, its fields' names and values in the
// order every serialised form (JSON, CSV, Python dicts and frames) lists them. The front ends walk
// these lists instead of naming the fields themselves, so their forms agree by construction.
//
// visit_fields(record, visitor) calls visitor(name, value) once per field, in order; `name` is a
// static std::string_view. A value is one of:
//   - an unsigned integer, double, bool, WideCycles, std::string or std::string_view;
//   - std::map<std::string, std::string> (dimensions, in the map's order);
//   - std::vector<MetadataEntry> (a sample's metadata, in stored order);
//   - an enumeration with a to_string (a kind of change);
//   - std::optional of one of these, absent where the field has no value (a JSON null);
//   - a list (std::vector, std::array or std::set) of numbers or of such enumerations;
//   - a record with its own visit_fields (a nested object), or std::optional or a list of one
//     (null or an object; a list of objects).
// A field may also be left out of a record's walk; the comment of its visit_fields says when.
// Cost: one call per field; nothing is copied or allocated.
//
// Example:
//   // Prints the numeric fields of a group summary, one per line, in their serialised order.
//   tavu_profile::visit_fields(group, [](std::string_view name, const auto& value) {
//     if constexpr (std::is_arithmetic_v<std::decay_t<decltype(value)>>)
//       std::cout << name << " = " << value << '\n';
//   });
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <tavu_profile/calibration.hpp>
#include <tavu_profile/calibration_check.hpp>
#include <tavu_profile/exchange.hpp>
#include <tavu_profile/exchange_report.hpp>
#include <tavu_profile/findings.hpp>
#include <tavu_profile/group_diff.hpp>
#include <tavu_profile/phase_efficiency.hpp>
#include <tavu_profile/profile_overview.hpp>
#include <tavu_profile/profile_summary.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/tile_heatmap.hpp>
#include <tavu_profile/vocabulary.hpp>

namespace tavu_profile {

// Type tests for the values above, for visitors that serialise them.
namespace field_types {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
// A list: std::vector, std::array or std::set (in its order).
template <class T>
inline constexpr bool is_list = false;
template <class T>
inline constexpr bool is_list<std::vector<T>> = true;
template <class T, std::size_t N>
inline constexpr bool is_list<std::array<T, N>> = true;
template <class T>
inline constexpr bool is_list<std::set<T>> = true;
// T, or the value type of std::optional<T>.
template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};
template <class T>
using unwrapped = typename Unwrapped<T>::type;
}  // namespace field_types

namespace detail {
// Accepts any field; for telling records with a field list apart.
struct AnyField {
  template <class T>
  void operator()(std::string_view /*name*/, const T& /*value*/) const noexcept {}
};
}  // namespace detail

// ---- Query ----

template <class Visitor>
void visit_fields(const GroupSummary& group, Visitor&& v) {
  v("name", group.name);
  v("dimensions", group.dimensions);
  v("sample_count", group.sample_count);
  v("tile_count", group.tile_count);
  v("phase_count", group.phase_count);
  v("phase_cycles", group.phase_cycles);
  v("phase_ms", group.phase_ms);
  v("work_cycles", group.work_cycles);
  v("average_active_tiles", group.average_active_tiles);
  v("mean_cycles", group.mean_cycles);
  v("p50_cycles", group.p50_cycles);
  v("p95_cycles", group.p95_cycles);
  v("maximum_cycles", group.maximum_cycles);
  v("first_offset", group.first_offset);
  v("last_offset", group.last_offset);
}

template <class Visitor>
void visit_fields(const SampleRecord& sample, Visitor&& v) {
  v("physical_tile", sample.physical_tile);
  v("offset", sample.offset);
  v("duration", sample.duration);
  v("phase", sample.phase);
  v("epoch", sample.epoch);
  v("kind", sample.kind);
  v("operation", sample.operation);
  v("kernel", sample.kernel);
  v("metadata", sample.metadata);
}

template <class Visitor>
void visit_fields(const QueryReport& report, Visitor&& v) {
  v("clock_hz", report.clock_hz);
  v("tile_count", report.tile_count);
  v("sample_count", report.sample_count);
  v("matched_sample_count", report.matched_sample_count);
  v("profile_span_cycles", report.profile_span_cycles);
  v("profile_span_ms", report.profile_span_ms);
  v("at_offset", report.at_offset);
  v("groups", report.groups);
  v("samples", report.samples);
  v("from_offset", report.from_offset);
  v("to_offset", report.to_offset);
}

// ---- Phase efficiency ----

template <class Visitor>
void visit_fields(const PhaseTileFigures& tile, Visitor&& v) {
  v("tile", tile.tile);
  v("samples", tile.samples);
  v("first", tile.first);
  v("last", tile.last);
  v("compute", tile.compute);
  v("exchange", tile.exchange);
  v("synchronization", tile.synchronization);
  v("idle", tile.idle);
}

template <class Visitor>
void visit_fields(const EfficiencyFigures& figures, Visitor&& v) {
  v("samples", figures.samples);
  v("tiles", figures.tiles);
  v("start", figures.start);
  v("end", figures.end);
  v("window", figures.window);
  v("compute", figures.compute);
  v("exchange", figures.exchange);
  v("synchronization", figures.synchronization);
  v("idle", figures.idle);
  v("max_compute", figures.max_compute);
  v("critical_tile", figures.critical_tile);
  v("mean_compute", figures.mean_compute);
  v("load_balance", figures.load_balance);
  v("communication_efficiency", figures.communication_efficiency);
  v("parallel_efficiency", figures.parallel_efficiency);
  v("lost_cycles", figures.lost_cycles);
  v("min_compute", figures.min_compute);
  v("min_compute_tile", figures.min_compute_tile);
  v("median_compute", figures.median_compute);
}

// The instance, then its figures' fields in line; "per_tile" only when the tiles were listed, and
// "slowest" and "fastest" only when the stragglers were (PhaseEfficiencyOptions::per_tile and
// stragglers: every listed instance has at least one tile, so a slowest one).
template <class Visitor>
void visit_fields(const PhaseInstanceFigures& instance, Visitor&& v) {
  v("phase", instance.phase);
  v("epoch", instance.epoch);
  visit_fields(instance.figures, v);
  if (!instance.per_tile.empty()) v("per_tile", instance.per_tile);
  if (!instance.slowest.empty()) {
    v("slowest", instance.slowest);
    v("fastest", instance.fastest);
  }
}

// instances_lost_cycles is left out: it is the sum of a column, not a figure of the result.
template <class Visitor>
void visit_fields(const PhaseEfficiencyReport& report, Visitor&& v) {
  v("samples", report.samples);
  v("instances", report.instances);
  v("total", report.total);
  v("phases", report.phases);
}

// ---- Tile heatmap ----

template <class Visitor>
void visit_fields(const TileHeatmapRow& row, Visitor&& v) {
  v("tiles", row.tiles);
  v("minimum_cycles", row.minimum_cycles);
  v("least_busy_tile", row.least_busy_tile);
  v("total_cycles", row.total_cycles);
}

template <class Visitor>
void visit_fields(const TileHeatmap& heatmap, Visitor&& v) {
  v("start", heatmap.start);
  v("end", heatmap.end);
  v("bin_cycles", heatmap.bin_cycles);
  v("bins", heatmap.bins);
  v("tile_count", heatmap.tile_count);
  v("tiles_per_row", heatmap.tiles_per_row);
  v("rows", heatmap.rows);
}

// ---- Exchange roles ----

// The five roles, named by to_string(ExchangeRole).
template <class Visitor>
void visit_fields(const ExchangeRoleCycles& cycles, Visitor&& v) {
  for (std::size_t role = 0; role < exchange_role_names().size(); ++role) {
    v(exchange_role_names()[role], role_cycles(cycles, static_cast<ExchangeRole>(role)));
  }
}

// The five roles; the window is not a role and is left out.
template <class Visitor>
void visit_fields(const ExchangeRoleTotals& totals, Visitor&& v) {
  for (std::size_t role = 0; role < exchange_role_names().size(); ++role) {
    v(exchange_role_names()[role], role_cycles(totals, static_cast<ExchangeRole>(role)));
  }
}

template <class Visitor>
void visit_fields(const TileExchangeRoles& tile, Visitor&& v) {
  v("physical_tile", tile.physical_tile);
  v("tile_index", tile.tile_index);
  v("roles", tile.roles);
}

// event_cycles (the step's window) is left out, as the totals' window is.
template <class Visitor>
void visit_fields(const StepExchangeRoles& step, Visitor&& v) {
  v("physical_tile", step.physical_tile);
  v("tile_index", step.tile_index);
  v("sample_index", step.sample_index);
  v("phase", step.phase);
  v("epoch", step.epoch);
  v("roles", step.roles);
}

template <class Visitor>
void visit_fields(const ExchangeReport& report, Visitor&& v) {
  v("steps_counted", report.steps_counted);
  v("total", report.total);
  v("tiles", report.tiles);
  v("steps", report.steps);
}

// ---- Calibration ----

template <class Visitor>
void visit_fields(const CalibrationMeasurement& measurement, Visitor&& v) {
  v("kernel", measurement.key.kernel);
  v("dimensions", measurement.key.dimensions);
  v("samples", measurement.samples);
  v("minimum_cycles", measurement.minimum_cycles);
  v("median_cycles", measurement.median_cycles);
  v("p95_cycles", measurement.p95_cycles);
  v("maximum_cycles", measurement.maximum_cycles);
}

template <class Visitor>
void visit_fields(const CalibrationDatabase& database, Visitor&& v) {
  v("schema_version", database.schema_version);
  v("target", database.target);
  v("build_id", database.build_id);
  v("clock_hz", database.clock_hz);
  v("measurements", database.measurements);
}

// A side's figures are absent where the key is not in that database (the baseline's for New, the
// current's for Vanished); relative_change is absent unless both are there, and infinite when
// the baseline median is 0 and the new one is not.
template <class Visitor>
void visit_fields(const CalibrationChange& change, Visitor&& v) {
  const bool in_baseline = change.kind != CalibrationChangeKind::New;
  const bool in_current = change.kind != CalibrationChangeKind::Vanished;
  const auto when = [](bool present, auto value) {
    return present ? std::optional(value) : std::nullopt;
  };
  v("change", change.kind);
  v("kernel", change.key.kernel);
  v("dimensions", change.key.dimensions);
  v("baseline_median_cycles", when(in_baseline, change.baseline_median_cycles));
  v("median_cycles", when(in_current, change.median_cycles));
  v("relative_change", when(in_baseline && in_current, change.relative_change));
  v("baseline_samples", when(in_baseline, change.baseline_samples));
  v("samples", when(in_current, change.samples));
}

// The verdict and counts of a check (as calibrate --check names them), then its changes.
template <class Visitor>
void visit_fields(const CalibrationCheck& check, Visitor&& v) {
  v("passed", check.passed());
  v("fail_on", check.fail_on);
  for (std::size_t kind = 0; kind < calibration_change_kind_names().size(); ++kind) {
    v(calibration_change_kind_names()[kind], check.count(static_cast<CalibrationChangeKind>(kind)));
  }
  v("compared", check.compared);
  v("ignored", check.ignored);
  v("clock_differs", check.clock_differs);
  v("target_differs", check.target_differs);
  v("build_id_differs", check.build_id_differs);
  v("changes", check.changes);
}

// ---- Profile summary ----

template <class Visitor>
void visit_fields(const KindSummary& kind, Visitor&& v) {
  v("kind", kind.kind);
  v("sample_count", kind.sample_count);
  v("busy_cycles", kind.busy_cycles);
  v("busy_ms", kind.busy_ms);
  v("work_cycles", kind.work_cycles);
}

template <class Visitor>
void visit_fields(const ProfileSummary& summary, Visitor&& v) {
  v("clock_hz", summary.clock_hz);
  v("tile_count", summary.tile_count);
  v("sample_count", summary.sample_count);
  v("profile_span_cycles", summary.profile_span_cycles);
  v("profile_span_ms", summary.profile_span_ms);
  v("kinds", summary.kinds);
  v("phases", summary.phases);
  v("phase_instance_count", summary.phase_instance_count);
}

// ---- Diff ----

// The compared figures themselves (value_a, value_b) are not listed: each side's group holds them.
template <class Visitor>
void visit_fields(const GroupChange& change, Visitor&& v) {
  v("name", change.name);
  v("a", change.a);
  v("b", change.b);
  v("change", change.change);
  v("relative_change", change.relative_change);
  v("mean_relative_change", change.mean_relative_change);
  v("p50_relative_change", change.p50_relative_change);
  v("within_noise", change.within_noise);
}

// "metric" names the compared GroupSummary field, "order" the order of the groups.
template <class Visitor>
void visit_fields(const GroupDiff& diff, Visitor&& v) {
  v("metric", diff.compared);
  v("groups", diff.groups);
  v("order", diff.order);
  v("min_samples", diff.min_samples);
}

// ---- Findings and the overview ----

template <class Visitor>
void visit_fields(const WorstInstanceFinding& finding, Visitor&& v) {
  v("phase", finding.phase);
  v("epoch", finding.epoch);
  v("tiles", finding.tiles);
  v("window", finding.window);
  v("lost_cycles", finding.lost_cycles);
  v("lost_share", finding.lost_share);
  v("balance_cycles", finding.balance_cycles);
  v("communication_cycles", finding.communication_cycles);
  v("cause", finding.cause);
  v("load_balance", finding.load_balance);
  v("communication_efficiency", finding.communication_efficiency);
  v("critical_tile", finding.critical_tile);
  v("text", finding.text);
  v("command", finding.command);
}

template <class Visitor>
void visit_fields(const TileCompute& tile, Visitor&& v) {
  v("tile", tile.tile);
  v("compute", tile.compute);
}

template <class Visitor>
void visit_fields(const SlowestTilesFinding& finding, Visitor&& v) {
  v("phase", finding.phase);
  v("epoch", finding.epoch);
  v("tiles", finding.tiles);
  v("median_compute", finding.median_compute);
  v("ratio", finding.ratio);
  v("slowest", finding.slowest);
  v("text", finding.text);
  v("command", finding.command);
}

template <class Visitor>
void visit_fields(const KernelShare& kernel, Visitor&& v) {
  v("kernel", kernel.kernel);
  v("work_cycles", kernel.work_cycles);
  v("share", kernel.share);
}

template <class Visitor>
void visit_fields(const TopKernelsFinding& finding, Visitor&& v) {
  v("kernel_count", finding.kernel_count);
  v("compute_work_cycles", finding.compute_work_cycles);
  v("share", finding.share);
  v("kernels", finding.kernels);
  v("text", finding.text);
  v("command", finding.command);
}

template <class Visitor>
void visit_fields(const PartnerBusyFinding& finding, Visitor&& v) {
  v("steps", finding.steps);
  v("window", finding.window);
  v("partner_busy", finding.partner_busy);
  v("share", finding.share);
  v("tile", finding.tile);
  v("tile_window", finding.tile_window);
  v("tile_partner_busy", finding.tile_partner_busy);
  v("tile_share", finding.tile_share);
  v("text", finding.text);
  v("command", finding.command);
}

template <class Visitor>
void visit_fields(const SlowerKernelsFinding& finding, Visitor&& v) {
  v("tolerance", finding.tolerance);
  v("compared", finding.compared);
  v("slower", finding.slower);
  v("faster", finding.faster);
  v("changes", finding.changes);
  v("text", finding.text);
  v("command", finding.command);
}

template <class Visitor>
void visit_fields(const Findings& findings, Visitor&& v) {
  v("worst_instance", findings.worst_instance);
  v("slowest_tiles", findings.slowest_tiles);
  v("top_kernels", findings.top_kernels);
  v("partner_busy", findings.partner_busy);
  v("slower_kernels", findings.slower_kernels);
}

template <class Visitor>
void visit_fields(const BaselineComparison& comparison, Visitor&& v) {
  v("kind", comparison.kind);
  v("target", comparison.target);
  v("build_id", comparison.build_id);
  v("clock_hz", comparison.clock_hz);
  v("tolerance", comparison.tolerance.fraction());
  v("min_samples", comparison.min_samples);
  v("check", comparison.check);
}

template <class Visitor>
void visit_fields(const ProfileOverview& overview, Visitor&& v) {
  v("clock_hz", overview.clock_hz);
  v("tile_count", overview.tile_count);
  v("sample_count", overview.sample_count);
  v("profile_span_cycles", overview.profile_span_cycles);
  v("profile_span_ms", overview.profile_span_ms);
  v("shared_clock", overview.shared_clock);
  v("findings", overview.findings);
  v("kernels", overview.kernels);
  v("phases", overview.phases);
  v("heatmap", overview.heatmap);
  v("exchange", overview.exchange);
  v("exchange_windows", overview.exchange_windows);
  v("baseline", overview.baseline);
  v("diff", overview.diff);
}

// A record with a field list.
template <class T>
concept FieldRecord = requires(const T& record) {
  visit_fields(record, detail::AnyField{});
};

}  // namespace tavu_profile
