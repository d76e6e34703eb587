/*
 * Turns finished reports into findings, each holding the figures, a sentence that states them and
 * a tavu-prof command that shows the detail behind it. A builder reads one report and the
 * FindingContext, fills the figures first and then writes the sentence, so that both carry the
 * same numbers. All builders but slower_kernels_finding return nothing when their report has
 * nothing to describe. They do not sort: the worst phase instance, the slowest tile, the top
 * kernels and the slower changes are taken from the front of lists that must arrive in that order.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <tavu_profile/findings.hpp>

#include "checked.hpp"
#include "finding_rules.hpp"
#include "finding_text.hpp"

namespace tavu_profile {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new cause; a value outside the enumeration reads "unknown". The findings' sentences do not use
// these words: worst_instance_finding writes "load imbalance" for Balance.
std::string_view to_string(LossCause cause) noexcept {
  switch (cause) {
    case LossCause::Balance:
      return "balance";
    case LossCause::Communication:
      return "communication";
  }
  return "unknown";
}

namespace detail {
namespace {

// A whole of zero or less gives 0.0, so an empty report yields "0.0%" instead of a NaN in a
// sentence.
double fraction(WideCycles part, WideCycles whole) {
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// Phase 3 of epoch 1 is "3/1", the form used both in the sentences and after --phase in the
// commands.
std::string instance_text(std::uint32_t phase, std::uint32_t epoch) {
  return integer_text(phase) + "/" + integer_text(epoch);
}

// "tavu-prof WORDS [--shared-clock] FILE": a command that reads the profile.
std::string profile_command(std::string_view words, const FindingContext& context,
                            bool placed = true) {
  // The words go in as they are, without quoting, so callers may pass only fixed text and numbers;
  // the file name is the one part that goes through shell_word.
  std::string command = "tavu-prof " + std::string(words);
  if (placed && context.shared_clock) command += " --shared-clock";
  return command + " " + shell_word(context.profile_name);
}

// A calibration key as people read it: "softmax (block=3, dtype=f16)".
std::string key_text(const CalibrationKey& key) {
  // Without dimensions the key is just the kernel's name, with no empty brackets after it.
  std::string text = key.kernel.empty() ? std::string("(no kernel)") : key.kernel;
  if (key.dimensions.empty()) return text;
  text += " (";
  bool first = true;
  for (const auto& [name, value] : key.dimensions) {
    if (!first) text += ", ";
    first = false;
    text += name + "=" + value;
  }
  return text + ")";
}

}  // namespace

std::optional<WorstInstanceFinding> worst_instance_finding(const PhaseEfficiencyReport& phases,
                                                           const FindingContext& context) {
  // The front entry is taken as the worst without a search, so the phases must be sorted with the
  // largest loss first for the sentence to hold.
  if (phases.phases.empty()) return std::nullopt;
  const PhaseInstanceFigures& instance = phases.phases.front();
  const EfficiencyFigures& figures = instance.figures;
  // Both factors are widened before they are multiplied, because tiles times cycles may need more
  // than 64 bits.
  const auto tiles = static_cast<WideCycles>(figures.tiles);
  const auto max_compute = static_cast<WideCycles>(figures.max_compute);
  WorstInstanceFinding finding;
  finding.phase = instance.phase;
  finding.epoch = instance.epoch;
  finding.tiles = figures.tiles;
  finding.window = figures.window;
  finding.lost_cycles = figures.lost_cycles;
  finding.lost_share = fraction(figures.lost_cycles, phases.instances_lost_cycles);
  // The loss is split at the busiest tile's compute: what the other tiles fall short of it is
  // balance, and the rest of the window on every tile is communication. The two parts add up to
  // tiles * window - compute. With 4 tiles, a window of 100, a maximum of 80 and 250 cycles of
  // compute in total, balance is 320 - 250 = 70 and communication is 4 * 20 = 80, so communication
  // is the cause.
  finding.balance_cycles = tiles * max_compute - static_cast<WideCycles>(figures.compute);
  finding.communication_cycles = tiles * (static_cast<WideCycles>(figures.window) - max_compute);
  // The comparison is strict, so equal parts, and an instance that loses nothing, are put down to
  // Balance.
  finding.cause = finding.communication_cycles > finding.balance_cycles ? LossCause::Communication
                                                                        : LossCause::Balance;
  finding.load_balance = figures.load_balance;
  finding.communication_efficiency = figures.communication_efficiency;
  finding.critical_tile = figures.critical_tile;

  const std::string name = instance_text(instance.phase, instance.epoch);
  std::string text =
      "phase " + name + " loses the most tile-cycles: " + integer_text(finding.lost_cycles);
  // With a single instance the share would say nothing, and with no loss at all there is nothing
  // to share.
  if (phases.instances_lost_cycles > 0 && phases.instances > 1) {
    text += " (" + percent_text(finding.lost_share) + " of all lost)";
  }
  // An instance without loss gets no cause in its sentence, though finding.cause is still set to
  // Balance.
  if (finding.lost_cycles > 0) {
    const WideCycles part = finding.cause == LossCause::Communication ? finding.communication_cycles
                                                                      : finding.balance_cycles;
    text += ", " + percent_text(fraction(part, finding.lost_cycles)) + " of them to " +
            (finding.cause == LossCause::Communication ? "communication" : "load imbalance");
  }
  text += " (load balance " + fixed_text(figures.load_balance, 2) + ", communication " +
          fixed_text(figures.communication_efficiency, 2) + ")";
  finding.text = std::move(text);
  finding.command = profile_command("phases --phase " + name + " --per-tile", context);
  return finding;
}

std::optional<SlowestTilesFinding> slowest_tiles_finding(const PhaseInstanceFigures& instance,
                                                         const FindingContext& context) {
  // Relies on instance.slowest being sorted by compute, most first: the first tile is the one
  // compared with the median and the rest follow as "next". A tile with 1500 cycles against a
  // median of 1000 has the ratio 1.5 and reads "1.50x the median tile".
  if (instance.slowest.empty()) return std::nullopt;
  SlowestTilesFinding finding;
  finding.phase = instance.phase;
  finding.epoch = instance.epoch;
  finding.tiles = instance.figures.tiles;
  finding.median_compute = instance.figures.median_compute;
  for (const PhaseTileFigures& tile : instance.slowest)  // most compute first
    finding.slowest.push_back({.tile = tile.tile, .compute = tile.compute});
  const TileCompute& slowest = finding.slowest.front();
  // A median of 0 leaves no ratio to give. The field is then 0.0, and the sentence states the
  // tile's cycles and "the median tile none" instead.
  finding.ratio = finding.median_compute > 0 ? static_cast<double>(slowest.compute) /
                                                   static_cast<double>(finding.median_compute)
                                             : 0.0;

  const std::string name = instance_text(instance.phase, instance.epoch);
  std::string text = "in phase " + name + ", tile " + integer_text(slowest.tile) + " computes ";
  if (finding.median_compute > 0) {
    text += fixed_text(finding.ratio, 2) + "x the median tile: " + integer_text(slowest.compute) +
            " against " + integer_text(finding.median_compute) + " cycles";
  } else {
    text += integer_text(slowest.compute) + " cycles, the median tile none";
  }
  for (std::size_t index = 1; index < finding.slowest.size(); ++index) {
    text += index == 1 ? "; next " : ", ";
    text += "tile " + integer_text(finding.slowest[index].tile) + " (" +
            integer_text(finding.slowest[index].compute) + ")";
  }
  finding.text = std::move(text);
  // Asks for as many stragglers as the sentence names, so the command's count follows the list.
  finding.command = profile_command(
      "phases --phase " + name + " --stragglers " + integer_text(finding.slowest.size()), context);
  return finding;
}

std::optional<TopKernelsFinding> top_kernels_finding(const QueryReport& kernels,
                                                     const FindingContext& context) {
  // The report must hold one group per kernel, sorted by work cycles with the largest first,
  // because the first groups are taken as the top ones. Works of 600, 300 and 100 with two named
  // give "2 of 3 kernels hold 90.0% of the compute work", then 60.0% and 30.0% for the two.
  if (kernels.groups.empty()) return std::nullopt;
  TopKernelsFinding finding;
  finding.kernel_count = kernels.groups.size();
  // The total runs over every group, not just the named ones, since it is the denominator of all
  // the shares.
  for (const GroupSummary& group : kernels.groups)
    finding.compute_work_cycles = checked_add(finding.compute_work_cycles, group.work_cycles);
  // At least one kernel is named even when context.named is 0, and never more than there are
  // groups: 0 of 5 becomes 1, and 10 of 5 becomes 5.
  const std::size_t named =
      std::min(std::max<std::size_t>(context.named, 1), kernels.groups.size());
  std::uint64_t listed = 0;
  for (std::size_t index = 0; index < named; ++index) {
    const GroupSummary& group = kernels.groups[index];
    // A plain addition is enough here: this is part of the sum that checked_add has already
    // accepted above.
    listed += group.work_cycles;
    finding.kernels.push_back({.kernel = group.name,
                               .work_cycles = group.work_cycles,
                               .share = fraction(group.work_cycles, finding.compute_work_cycles)});
  }
  finding.share = fraction(listed, finding.compute_work_cycles);

  std::string text = integer_text(named) + " of " + integer_text(finding.kernel_count) +
                     (finding.kernel_count == 1 ? " kernel holds " : " kernels hold ") +
                     percent_text(finding.share) + " of the compute work:";
  for (std::size_t index = 0; index < finding.kernels.size(); ++index) {
    text += (index == 0 ? " " : ", ") + finding.kernels[index].kernel + " " +
            percent_text(finding.kernels[index].share);
  }
  finding.text = std::move(text);
  finding.command = profile_command("query --kind compute --sort work-cycles", context);
  return finding;
}

std::optional<PartnerBusyFinding> partner_busy_finding(const ExchangeReport& exchange,
                                                       const FindingContext& context) {
  if (exchange.steps_counted == 0) return std::nullopt;
  PartnerBusyFinding finding;
  finding.steps = exchange.steps_counted;
  finding.window = exchange.total.window;
  finding.partner_busy = exchange.total.partner_busy;
  finding.share = fraction(finding.partner_busy, finding.window);
  // The tile that waits the most cycles: the first such entry in physical tile order.
  const TileExchangeRoles* most = nullptr;
  // Ties are settled by the physical tile number, so the result does not depend on the order of
  // exchange.tiles: if tiles 7 and 3 both wait 500 cycles, tile 3 is chosen.
  for (const TileExchangeRoles& tile : exchange.tiles) {
    if (most == nullptr || tile.roles.partner_busy > most->roles.partner_busy ||
        (tile.roles.partner_busy == most->roles.partner_busy &&
         tile.physical_tile < most->physical_tile)) {
      most = &tile;
    }
  }
  if (most != nullptr) {
    finding.tile = most->physical_tile;
    finding.tile_window = most->roles.window;
    finding.tile_partner_busy = most->roles.partner_busy;
    finding.tile_share = fraction(finding.tile_partner_busy, finding.tile_window);
  }

  std::string text;
  // When nothing waits, every tile ties at zero, so the sentence names no tile; the tile fields
  // are filled all the same.
  if (finding.partner_busy == 0) {
    text = "no exchange cycle waits on a busy partner (" + integer_text(finding.window) +
           " cycles in " + integer_text(finding.steps) + " exchange steps)";
  } else {
    text = percent_text(finding.share) +
           " of the exchange cycles wait on a busy partner: " + integer_text(finding.partner_busy) +
           " of " + integer_text(finding.window) + "; tile " + integer_text(finding.tile) +
           " waits the most, " + integer_text(finding.tile_partner_busy) + " cycles (" +
           percent_text(finding.tile_share) + " of its exchange)";
  }
  finding.text = std::move(text);
  // Passing false for placed keeps --shared-clock out of this command even when the context has it
  // set.
  finding.command =
      profile_command("exchange --sort partner-busy --limit 10", context, /*placed=*/false);
  return finding;
}

SlowerKernelsFinding slower_kernels_finding(const BaselineComparison& comparison,
                                            const FindingContext& context) {
  // Always returns a finding, since "no kernel is slower" is a result worth stating too. The
  // counts cover all changes, while the list stops at context.named: with 5 slower and 3 named,
  // the sentence says 5 and lists 3.
  const CalibrationCheck& check = comparison.check;
  SlowerKernelsFinding finding;
  finding.tolerance = comparison.tolerance.fraction();
  finding.compared = check.compared;
  finding.slower = check.count(CalibrationChangeKind::Slower);
  finding.faster = check.count(CalibrationChangeKind::Faster);
  // The check lists the slower changes first, the largest rise first.
  for (const CalibrationChange& change : check.changes) {
    if (change.kind != CalibrationChangeKind::Slower || finding.changes.size() >= context.named) {
      break;
    }
    finding.changes.push_back(change);
  }

  // One text serves both the sentence and --tolerance, so the command checks against the limit
  // that the sentence states.
  const std::string tolerance = comparison.tolerance.to_string();
  std::string text;
  if (finding.slower == 0) {
    text = "no kernel is slower per call than the baseline beyond " + tolerance + " (" +
           integer_text(finding.compared) + " measurements compared, " +
           integer_text(finding.faster) + " faster)";
  } else {
    text = integer_text(finding.slower) + " of " + integer_text(finding.compared) +
           " kernel measurements are slower per call than the baseline beyond " + tolerance + ":";
    for (std::size_t index = 0; index < finding.changes.size(); ++index) {
      const CalibrationChange& change = finding.changes[index];
      // A change that is not finite has no percentage to print, as when a median rises from 0; it
      // reads "from 0" instead.
      text += (index == 0 ? " " : ", ") + key_text(change.key) + " " +
              (std::isfinite(change.relative_change) ? change_text(change.relative_change)
                                                     : std::string("from 0")) +
              " (" + integer_text(change.baseline_median_cycles) + " to " +
              integer_text(change.median_cycles) + " cycles)";
    }
  }
  finding.text = std::move(text);
  // Against a profile the command is a diff, with the baseline as the first file and the profile
  // as the second. Any other baseline is checked by calibrate, which is given the target and build
  // id of the comparison.
  if (comparison.kind == kProfileBaseline) {
    finding.command = "tavu-prof diff --kind compute";
    if (context.shared_clock) finding.command += " --shared-clock";
    finding.command +=
        " " + shell_word(context.baseline_name) + " " + shell_word(context.profile_name);
  } else {
    finding.command = "tavu-prof calibrate --target " + shell_word(comparison.target) +
                      " --build-id " + shell_word(comparison.build_id) + " --check " +
                      shell_word(context.baseline_name) + " --tolerance " + tolerance;
    if (comparison.min_samples > 1)
      finding.command += " --min-samples " + integer_text(comparison.min_samples);
    finding.command += " " + shell_word(context.profile_name);
  }
  return finding;
}

}  // namespace detail
}  // namespace tavu_profile
