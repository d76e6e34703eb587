// tavu-prof info: what a profile holds, at a glance.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tavu_profile/query.hpp>
#include <tavu_profile/timeline.hpp>

#include "cli_options.hpp"
#include "commands.hpp"
#include "csv_output.hpp"
#include "json_writer.hpp"
#include "output_target.hpp"
#include "profile_input.hpp"
#include "table_output.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

// The step kinds, by their values 0 to 3.
constexpr std::size_t kKindCount = 4;
std::string_view kind_text(std::size_t kind) {
  return tavu_package::to_string(static_cast<tavu_package::ProfileStepKind>(kind));
}

struct KindInfo {
  std::uint64_t samples = 0;      // every sample of the kind, zero-length ones included
  std::uint64_t busy_cycles = 0;  // union of the kind's intervals on the cropped timeline
  double busy_ms = 0.0;
  std::uint64_t work_cycles = 0;  // sum of the kind's lengths on the cropped timeline
};

struct ProfileInfo {
  std::uint64_t clock_hz = 0;
  std::uint64_t tiles = 0;
  std::uint64_t samples = 0;
  std::uint64_t span_cycles = 0;
  double span_ms = 0.0;
  std::array<KindInfo, kKindCount> kinds{};
  std::set<std::uint32_t> phases;
  std::set<std::pair<std::uint32_t, std::uint32_t>> phase_instances;  // (phase, epoch)
};

ProfileInfo gather(const tavu_package::ProfileTable& table) {
  ProfileInfo info;
  const auto kinds = table.kinds();
  const auto phases = table.phases();
  const auto epochs = table.epochs();
  for (std::size_t sample = 0; sample < table.sample_count(); ++sample) {
    ++info.kinds[static_cast<std::size_t>(kinds[sample]) % kKindCount].samples;
    // Neighbouring samples mostly share their phase instance: look the set up only on a change.
    if (sample > 0 && phases[sample] == phases[sample - 1] && epochs[sample] == epochs[sample - 1]) {
      continue;
    }
    info.phases.insert(phases[sample]);
    info.phase_instances.emplace(phases[sample], epochs[sample]);
  }
  tavu_profile::Query by_kind;
  by_kind.group_by = tavu_profile::GroupBy::Kind;
  const auto result = tavu_profile::query(table, by_kind);
  info.clock_hz = result.clock_hz;
  info.tiles = result.tile_count;
  info.samples = result.sample_count;
  info.span_cycles = result.profile_span_cycles;
  info.span_ms = result.profile_span_ms;
  for (const auto& group : result.groups) {
    for (std::size_t kind = 0; kind < kKindCount; ++kind) {
      if (group.name != kind_text(kind)) continue;
      info.kinds[kind].busy_cycles = group.phase_cycles;
      info.kinds[kind].busy_ms = group.phase_ms;
      info.kinds[kind].work_cycles = group.work_cycles;
    }
  }
  return info;
}

std::string info_json(const ProfileInfo& info) {
  std::string out;
  JsonWriter json(out);
  json.begin_object();
  json.field("clock_hz", info.clock_hz);
  json.field("tile_count", info.tiles);
  json.field("sample_count", info.samples);
  json.field("profile_span_cycles", info.span_cycles);
  json.field("profile_span_ms", info.span_ms);
  json.key("kinds");
  json.begin_array();
  for (std::size_t kind = 0; kind < kKindCount; ++kind) {
    json.begin_object();
    json.field("kind", kind_text(kind));
    json.field("sample_count", info.kinds[kind].samples);
    json.field("busy_cycles", info.kinds[kind].busy_cycles);
    json.field("busy_ms", info.kinds[kind].busy_ms);
    json.field("work_cycles", info.kinds[kind].work_cycles);
    json.end_object();
  }
  json.end_array();
  json.key("phases");
  json.begin_array();
  for (const std::uint32_t phase : info.phases)
    json.value(phase);
  json.end_array();
  json.field("phase_instance_count", info.phase_instances.size());
  json.end_object();
  out += '\n';
  return out;
}

// Consecutive numbers shown as ranges: 0-3 5 7-9.
std::string ranges_text(const std::set<std::uint32_t>& numbers) {
  std::string text;
  for (auto it = numbers.begin(); it != numbers.end();) {
    const std::uint32_t first = *it;
    std::uint32_t last = first;
    for (++it; it != numbers.end() && *it == last + 1; ++it)
      last = *it;
    if (!text.empty()) text += ' ';
    text += first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
  }
  return text;
}

std::string info_table(const ProfileInfo& info, std::string_view file, bool colour) {
  std::string out = fmt::format(
      "{}\n  clock    {} Hz\n  tiles    {}\n  samples  {}\n  span     {} cycles ({:.3f} ms, "
      "initial entry span cropped)\n  phases   {} ({} phase instances)\n\n",
      printable(file), info.clock_hz, info.tiles, info.samples, info.span_cycles, info.span_ms,
      info.phases.empty() ? std::string("none") : ranges_text(info.phases),
      info.phase_instances.size());
  Table table({{"kind", Align::Left}, {"samples"}, {"busy cycles"}, {"busy ms"}, {"work cycles"}});
  for (std::size_t kind = 0; kind < kKindCount; ++kind) {
    const KindInfo& k = info.kinds[kind];
    table.add_row({std::string(kind_text(kind)), fmt::format("{}", k.samples),
                   fmt::format("{}", k.busy_cycles), fmt::format("{:.3f}", k.busy_ms),
                   fmt::format("{}", k.work_cycles)});
  }
  table.render(out, colour);
  return out;
}

std::string info_csv(const ProfileInfo& info) {
  std::string out;
  CsvWriter csv(out);
  for (const char* name : {"kind", "sample_count", "busy_cycles", "busy_ms", "work_cycles"}) {
    csv.text(name);
  }
  csv.end_row();
  for (std::size_t kind = 0; kind < kKindCount; ++kind) {
    csv.text(kind_text(kind));
    csv.number(info.kinds[kind].samples);
    csv.number(info.kinds[kind].busy_cycles);
    csv.number(info.kinds[kind].busy_ms);
    csv.number(info.kinds[kind].work_cycles);
    csv.end_row();
  }
  return out;
}

}  // namespace

Command add_info_command(CLI::App& app) {
  struct Options {
    std::string file;
    Format format = Format::Table;
    std::string output;
    ReadSettings read;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(
      "info", "Clock, tiles, samples, span, samples and busy cycles per kind, phases present");
  command->footer("Example:\n  tavu-prof info profile.json.zst");
  add_format_option(*command, options->format, {"table", "json", "csv"});
  add_output_option(*command, options->output);
  add_read_options(*command, options->read);
  command->add_option("FILE", options->file, "Profile file (.json, .jsonl, .zst; - for stdin)")
      ->required();
  return {command, [options] {
            const ProfileInfo info = gather(load_profile(options->file, options->read));
            std::string text;
            switch (options->format) {
              case Format::Json:
                text = info_json(info);
                break;
              case Format::Csv:
                text = info_csv(info);
                break;
              default:
                text =
                    info_table(info, options->file, options->output.empty() && colour_on_stdout());
                break;
            }
            write_output(options->output, text);
            return 0;
          }};
}

}  // namespace tavu_prof
