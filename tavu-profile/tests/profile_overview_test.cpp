/*
 * Checks the overview of a profile: the findings it picks out, the sentences and commands that go
 * with them, and the views beside them. A small hand-built report becomes a ProfileTable and goes
 * to profile_overview, with expected figures that can be worked out on paper. A stretched copy of
 * that report is then held against the original, once as a baseline profile and once as a
 * calibration database. Random reports are compared with the plain model in tavu_reference, where
 * a finding must be present exactly when the report has something to base it on. The number and
 * shell quoting helpers come last.
 */
#include <tavu_profile/profile_overview.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tavu_package/profile_table.hpp>

#include "finding_text.hpp"
#include "random_report.hpp"
#include "reference_model.hpp"
#include "report_builder.hpp"

namespace {

using namespace tavu_test;
using tavu_package::ExchangeActivityKind;
using tavu_package::ProfileTable;
using tavu_profile::CalibrationChangeKind;
using tavu_profile::LossCause;
using tavu_profile::OverviewBaseline;
using tavu_profile::OverviewOptions;
using tavu_profile::profile_overview;
using tavu_profile::WideCycles;

// start and end place the sample on the tile's clock, while window is the cycle count that the
// partner-busy shares are taken of. Neither is derived from the other, so a caller passes both, as
// fixture does with 0 to 20 and 20.
CycleSample exchange_with_busy_partner(std::uint32_t start, std::uint32_t end, std::uint32_t phase,
                                       std::uint32_t window, std::uint32_t partner_busy) {
  CycleSample s = in_phase(exchange(start, end), phase);
  s.step.exchange_event_cycles = window;
  // Activity cycles count from the start of the exchange window, not on the tile's clock. With
  // partner_busy 0 the activity is empty, which is how tile 7 has an exchange step but no wait.
  s.step.exchange_activities = {
      {.kind = ExchangeActivityKind::PartnerBusy, .start_cycle = 0, .end_cycle = partner_busy}};
  return s;
}

// Phase 1: three tiles compute 100, 90 and 40 cycles in a window of 120 after an exchange of 20;
// tile 9 waits 15 of its 20 exchange cycles. Phase 2: two tiles compute all of a short window.
ProfileReport fixture() {
  // Tile 7 has no phase 2 sample, so that instance runs on two tiles. The kernel totals are gemm
  // 100 + 90 = 190, softmax 40 and relu 10 + 10 = 20; the tests below quote these numbers in their
  // expected texts.
  return report({
      tile(9, {exchange_with_busy_partner(0, 20, 1, 20, 15), compute(20, 120, "gemm", 1),
               compute(120, 130, "relu", 2)}),
      tile(4, {exchange_with_busy_partner(0, 20, 1, 20, 5), compute(20, 110, "gemm", 1),
               compute(120, 130, "relu", 2)}),
      tile(7, {exchange_with_busy_partner(0, 20, 1, 20, 0), compute(20, 60, "softmax", 1)}),
  });
}

TEST(ProfileOverview, FindingsOfAWorkedExample) {
  const ProfileTable table = ProfileTable::from_report(fixture());
  OverviewOptions options;
  options.profile_name = "run 1.json";
  // With two names allowed, the third entry of each ranking is cut: tile 7 from the slowest tiles
  // and relu from the kernels. The median and the totals still count them.
  options.named = 2;
  const auto overview = profile_overview(table, options);
  const auto& findings = overview.findings;

  // Phase 1: window 120 on 3 tiles, compute 230: lost 130, of which the tiles computing less
  // than tile 9's 100 lose 300 - 230 = 70 and the window beyond its compute 3 x 20 = 60.
  ASSERT_TRUE(findings.worst_instance);
  const auto& worst = *findings.worst_instance;
  EXPECT_EQ(std::tie(worst.phase, worst.epoch, worst.tiles, worst.window),
            std::tuple(1u, 0u, 3u, 120u));
  // These wide counts are compared inside EXPECT_TRUE, so a failure shows the expression but not
  // the two numbers.
  EXPECT_TRUE(worst.lost_cycles == 130);
  EXPECT_TRUE(worst.balance_cycles == 70);
  EXPECT_TRUE(worst.communication_cycles == 60);
  EXPECT_EQ(worst.cause, LossCause::Balance);
  EXPECT_EQ(worst.critical_tile, 9u);
  EXPECT_DOUBLE_EQ(worst.lost_share, 130.0 / 130.0);  // phase 2 loses nothing
  // 53.8% is 70 / 130. Load balance is the compute done over three times the largest, 230 / 300 =
  // 0.77, and communication is the largest compute over the window, 100 / 120 = 0.83.
  EXPECT_EQ(worst.text,
            "phase 1/0 loses the most tile-cycles: 130 (100.0% of all lost), 53.8% of them to load "
            "imbalance (load balance 0.77, communication 0.83)");
  // The profile name holds a space and must come out quoted, or the shell would split it into two
  // arguments.
  EXPECT_EQ(worst.command, "tavu-prof phases --phase 1/0 --per-tile 'run 1.json'");

  ASSERT_TRUE(findings.slowest_tiles);
  const auto& slowest = *findings.slowest_tiles;
  EXPECT_EQ(slowest.median_compute, 90u);
  ASSERT_EQ(slowest.slowest.size(), 2u);
  EXPECT_EQ(slowest.slowest[0], (tavu_profile::TileCompute{.tile = 9, .compute = 100}));
  EXPECT_EQ(slowest.slowest[1], (tavu_profile::TileCompute{.tile = 4, .compute = 90}));
  EXPECT_DOUBLE_EQ(slowest.ratio, 100.0 / 90.0);
  EXPECT_EQ(slowest.text,
            "in phase 1/0, tile 9 computes 1.11x the median tile: 100 against 90 cycles; next tile "
            "4 (90)");

  ASSERT_TRUE(findings.top_kernels);
  const auto& kernels = *findings.top_kernels;
  EXPECT_EQ(kernels.kernel_count, 3u);
  // The 250 includes relu's 20 cycles although relu is not listed, so the share is (190 + 40) /
  // 250 = 92%.
  EXPECT_EQ(kernels.compute_work_cycles, 250u);
  ASSERT_EQ(kernels.kernels.size(), 2u);
  EXPECT_EQ(kernels.kernels[0].kernel, "gemm");
  EXPECT_EQ(kernels.kernels[0].work_cycles, 190u);
  EXPECT_EQ(kernels.kernels[1].kernel, "softmax");
  EXPECT_DOUBLE_EQ(kernels.share, 230.0 / 250.0);
  EXPECT_EQ(kernels.text,
            "2 of 3 kernels hold 92.0% of the compute work: gemm 76.0%, softmax 16.0%");

  ASSERT_TRUE(findings.partner_busy);
  const auto& busy = *findings.partner_busy;
  EXPECT_EQ(std::tie(busy.steps, busy.window, busy.partner_busy), std::tuple(3u, 60u, 20u));
  EXPECT_EQ(std::tie(busy.tile, busy.tile_window, busy.tile_partner_busy),
            std::tuple(9u, 20u, 15u));
  EXPECT_EQ(busy.text,
            "33.3% of the exchange cycles wait on a busy partner: 20 of 60; tile 9 waits the most, "
            "15 cycles (75.0% of its exchange)");
  EXPECT_EQ(busy.command, "tavu-prof exchange --sort partner-busy --limit 10 'run 1.json'");

  EXPECT_FALSE(findings.slower_kernels);
  EXPECT_FALSE(overview.baseline);
  EXPECT_FALSE(overview.diff);
}

// The views beside the findings are the library's own results for the same selections: the
// phases with their stragglers, and the heatmap binned as asked on the overview's timeline.
TEST(ProfileOverview, ViewsAreTheLibrarysResults) {
  const ProfileTable table = ProfileTable::from_report(fixture());
  for (const bool shared_clock : {false, true}) {
    OverviewOptions options;
    options.shared_clock = shared_clock;
    options.named = 2;
    // The heatmap options leave their own shared_clock at its default, yet the expected heatmap
    // follows the overview's clock; only bins and max_rows are carried over.
    options.heatmap = tavu_profile::TileHeatmapOptions{.tiles = {9}, .bins = 7, .max_rows = 2};
    const auto overview = profile_overview(table, options);

    tavu_profile::PhaseEfficiencyOptions phases;
    phases.shared_clock = shared_clock;
    phases.limit = options.instances;
    phases.stragglers = 2;
    EXPECT_EQ(overview.phases, tavu_profile::phase_efficiency(table, phases));
    ASSERT_TRUE(overview.heatmap);
    // Every tile, whatever selection the options carried.
    EXPECT_EQ(*overview.heatmap,
              tavu_profile::tile_heatmap(table,
                                         {.shared_clock = shared_clock, .bins = 7, .max_rows = 2}));
  }
  const OverviewOptions defaults;
  EXPECT_FALSE(profile_overview(table, defaults).heatmap);
}

TEST(ProfileOverview, WhatAProfileLacksItsFindingsLack) {
  const OverviewOptions defaults;
  const auto none = profile_overview(ProfileTable::from_report(report({})), defaults);
  EXPECT_EQ(none.findings, tavu_profile::Findings{});
  EXPECT_EQ(none.tile_count, 0u);

  // Compute only: no exchange step to wait in. Synchronization only: no kernel.
  const auto compute_only =
      profile_overview(ProfileTable::from_report(report({tile(1, {compute(0, 10)})})), defaults);
  EXPECT_TRUE(compute_only.findings.top_kernels);
  EXPECT_FALSE(compute_only.findings.partner_busy);
  const auto no_kernel =
      profile_overview(ProfileTable::from_report(
                           report({tile(1, {sample(ProfileStepKind::Synchronization, 0, 10)})})),
                       defaults);
  EXPECT_FALSE(no_kernel.findings.top_kernels);
  ASSERT_TRUE(no_kernel.findings.worst_instance);
  // Nothing computes: every cycle of the window is lost, none of it to imbalance.
  EXPECT_EQ(no_kernel.findings.worst_instance->cause, LossCause::Communication);
  // With a median of zero there is no ratio to quote, so the sentence takes another form than the
  // "1.11x the median tile" of the worked example.
  EXPECT_EQ(no_kernel.findings.slowest_tiles->text,
            "in phase 0/0, tile 1 computes 0 cycles, the median tile none");
}

// The fixture with every "gemm" sample stretched by `factor`.
ProfileReport slowed(double factor) {
  // Only end_cycle moves, and later samples keep their places. At 1.3, tile 9's gemm runs from 20
  // to 150 and overlaps its relu at 120 to 130, which leaves relu's own length unchanged.
  ProfileReport r = fixture();
  for (TileProfile& t : r.tiles) {
    for (CycleSample& s : t.samples) {
      if (s.step.kernel != "gemm") continue;
      // Adding 0.5 before the cast rounds to the nearest cycle: 1.02 x 90 = 91.8 becomes 92, where
      // a plain cast would give 91.
      s.end_cycle =
          s.start_cycle + static_cast<std::uint32_t>(factor * (s.end_cycle - s.start_cycle) + 0.5);
    }
  }
  return r;
}

TEST(ProfileOverview, AgainstABaselineProfileOrDatabase) {
  const ProfileTable before = ProfileTable::from_report(fixture());
  OverviewOptions options;
  options.profile_name = "after.json";
  options.baseline_name = "before.json";
  options.check.tolerance = tavu_profile::CalibrationTolerance::parse("5%").value();

  // 2% is within the tolerance; 30% is beyond it.
  const ProfileTable noisy = ProfileTable::from_report(slowed(1.02));
  // The baseline is handed over as a pointer, so before has to outlive the call. gemm's shorter
  // call goes from 90 to 92 cycles, about 2.2%, which stays inside 5%.
  const auto within = profile_overview(noisy, options, OverviewBaseline{.profile = &before});
  ASSERT_TRUE(within.findings.slower_kernels);
  EXPECT_EQ(within.findings.slower_kernels->slower, 0u);
  EXPECT_EQ(within.findings.slower_kernels->compared, 3u);
  EXPECT_EQ(within.findings.slower_kernels->text,
            "no kernel is slower per call than the baseline beyond 5% (3 measurements compared, 0 "
            "faster)");

  const ProfileTable slow = ProfileTable::from_report(slowed(1.3));
  const auto against_profile =
      profile_overview(slow, options, OverviewBaseline{.profile = &before});
  ASSERT_TRUE(against_profile.findings.slower_kernels);
  const auto& finding = *against_profile.findings.slower_kernels;
  EXPECT_EQ(finding.slower, 1u);
  ASSERT_EQ(finding.changes.size(), 1u);
  EXPECT_EQ(finding.changes[0].key.kernel, "gemm");
  EXPECT_EQ(finding.changes[0].kind, CalibrationChangeKind::Slower);
  // gemm's two calls take 100 and 90 cycles before, 130 and 117 after. The text quotes the lower
  // of each pair, and 117 / 90 gives the 30%.
  EXPECT_EQ(finding.text,
            "1 of 3 kernel measurements are slower per call than the baseline beyond 5%: gemm "
            "+30.0% (90 to 117 cycles)");
  EXPECT_EQ(finding.command, "tavu-prof diff --kind compute before.json after.json");
  ASSERT_TRUE(against_profile.baseline);
  EXPECT_EQ(against_profile.baseline->kind, tavu_profile::kProfileBaseline);
  // The diff is the library's diff of the compute kernels, the baseline on side a: the slower
  // gemm first.
  ASSERT_TRUE(against_profile.diff);
  tavu_profile::Query compute;
  compute.kind = ProfileStepKind::Compute;
  EXPECT_EQ(*against_profile.diff, tavu_profile::diff_profiles(before, slow, compute));
  EXPECT_EQ(against_profile.diff->groups.front().name, "gemm");

  // A database is compared as the profile's own calibration under its target and build.
  const std::array<const ProfileTable*, 1> tables{&before};
  const auto database = tavu_profile::calibrate_tables(tables, "board a", "42").value();
  const auto against_database =
      profile_overview(slow, options, OverviewBaseline{.database = &database});
  ASSERT_TRUE(against_database.baseline);
  EXPECT_EQ(against_database.baseline->kind, tavu_profile::kDatabaseBaseline);
  EXPECT_FALSE(against_database.baseline->check.target_differs);
  EXPECT_FALSE(against_database.diff);
  // The database was built from the same table as the profile baseline, so both routes must find
  // identical changes.
  EXPECT_EQ(against_database.findings.slower_kernels->changes, finding.changes);
  EXPECT_EQ(against_database.findings.slower_kernels->command,
            "tavu-prof calibrate --target 'board a' --build-id 42 --check before.json --tolerance "
            "5% after.json");
}

// Random exchange activities on the exchange samples of a random report.
void add_activities(Random& random, ProfileReport& r) {
  for (auto& t : r.tiles) {
    for (auto& s : t.samples) {
      if (s.step.kind != ProfileStepKind::Exchange) continue;
      // The window is drawn below 12 and activity starts below 14, without regard to the sample's
      // own length. Activities may therefore begin past the window's end, reach over it, overlap
      // one another or have no length.
      s.step.exchange_event_cycles = random.below(12);
      for (auto n = random.below(4); n > 0; --n) {
        const auto start = random.below(14);
        s.step.exchange_activities.push_back(
            {.kind = static_cast<ExchangeActivityKind>(random.below(3)),
             .start_cycle = start,
             .end_cycle = start + random.below(6)});
      }
    }
  }
}

// The findings of random reports against the plain model's phase efficiency, query and exchange
// classification, each finding's subject picked here by brute force.
TEST(ProfileOverview, FindingsMatchPlainModelOnRandomReports) {
  Random random(2718);
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ProfileReport r = random_report(random, 6, 10);
    add_activities(random, r);
    OverviewOptions options;
    options.shared_clock = random.one_in(2);
    options.named = 1 + random.below(3);
    // The table is a temporary that is gone after this statement, while the findings are read
    // further down, so the test relies on the overview holding its own data.
    const auto overview = profile_overview(ProfileTable::from_report(r), options);
    const auto& findings = overview.findings;

    // The worst instance: the plain model's first, its loss split into the two causes.
    const auto phases = tavu_reference::phase_efficiency(r, {.shared_clock = options.shared_clock});
    ASSERT_EQ(findings.worst_instance.has_value(), !phases.phases.empty());
    if (!phases.phases.empty()) {
      const auto& first = phases.phases.front();
      const auto& worst = *findings.worst_instance;
      ASSERT_EQ(std::tie(worst.phase, worst.epoch), std::tie(first.phase, first.epoch));
      EXPECT_TRUE(worst.balance_cycles + worst.communication_cycles == first.figures.lost_cycles);
      // Imbalance is what the tiles would have computed had each matched the slowest, less what
      // they did compute: 3 x 100 - 230 = 70 in the worked example.
      EXPECT_TRUE(worst.balance_cycles ==
                  static_cast<WideCycles>(first.figures.tiles * first.figures.max_compute) -
                      static_cast<WideCycles>(first.figures.compute));
      // An even split counts as Balance, since Communication has to be strictly larger.
      EXPECT_EQ(worst.cause, worst.communication_cycles > worst.balance_cycles
                                 ? LossCause::Communication
                                 : LossCause::Balance);

      // Its tiles: the lower median of their compute, the slowest by compute, then tile number.
      const auto tiles =
          tavu_reference::phase_efficiency(r, {.phase_instances = {{first.phase, first.epoch}},
                                               .shared_clock = options.shared_clock,
                                               .per_tile = true});
      std::vector<std::pair<std::uint64_t, std::uint32_t>> computes;
      for (const auto& t : tiles.phases.front().per_tile)
        computes.emplace_back(t.compute, t.tile);
      std::ranges::sort(computes);
      ASSERT_TRUE(findings.slowest_tiles);
      // The pairs sort by compute first, so index (n - 1) / 2 is the lower median: index 1 for 3
      // tiles and also for 4.
      EXPECT_EQ(findings.slowest_tiles->median_compute, computes[(computes.size() - 1) / 2].first);
      // Compute runs downwards but tile numbers upwards, so simply reversing the first sort would
      // put tiles of equal compute the wrong way round.
      std::ranges::sort(computes, [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
      });
      const auto& slowest = findings.slowest_tiles->slowest;
      ASSERT_EQ(slowest.size(), std::min<std::size_t>(options.named, computes.size()));
      for (std::size_t i = 0; i < slowest.size(); ++i)
        EXPECT_EQ(std::tie(slowest[i].compute, slowest[i].tile),
                  std::tie(computes[i].first, computes[i].second));
    }

    // The kernels: the plain model's compute query by kernel, most work first.
    tavu_profile::Query by_kernel;
    by_kernel.kind = ProfileStepKind::Compute;
    by_kernel.sort_by = tavu_profile::SortBy::WorkCycles;
    by_kernel.shared_clock = options.shared_clock;
    const auto kernels = tavu_reference::query(r, by_kernel);
    ASSERT_EQ(findings.top_kernels.has_value(), !kernels.groups.empty());
    if (!kernels.groups.empty()) {
      // The query sets no limit, so its groups hold every kernel and their sum is the full compute
      // work, though the finding lists at most options.named of them.
      std::uint64_t work = 0;
      for (const auto& g : kernels.groups)
        work += g.work_cycles;
      EXPECT_EQ(findings.top_kernels->compute_work_cycles, work);
      const auto& listed = findings.top_kernels->kernels;
      ASSERT_EQ(listed.size(), std::min<std::size_t>(options.named, kernels.groups.size()));
      for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i].kernel, kernels.groups[i].name);
    }

    // Partner busy: every exchange step's window classified cycle by cycle, summed per tile.
    std::uint64_t steps = 0, window = 0, busy = 0;
    // Holds partner-busy cycles and window cycles per entry of r.tiles, not per tile number, so
    // two entries with the same number stay apart.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> per_entry(r.tiles.size());
    for (std::size_t entry = 0; entry < r.tiles.size(); ++entry) {
      for (const auto& s : r.tiles[entry].samples) {
        if (s.step.kind != ProfileStepKind::Exchange) continue;
        const auto roles = tavu_reference::exchange_cycle_by_cycle(s.step.exchange_activities,
                                                                   s.step.exchange_event_cycles);
        ++steps;
        window += s.step.exchange_event_cycles;
        busy += roles[3];
        per_entry[entry].first += roles[3];
        per_entry[entry].second += s.step.exchange_event_cycles;
      }
    }
    // The finding depends on the number of exchange steps, not on their cycles: a step with a
    // window of 0 still makes it appear.
    ASSERT_EQ(findings.partner_busy.has_value(), steps > 0);
    if (steps > 0) {
      const auto& finding = *findings.partner_busy;
      EXPECT_EQ(std::tie(finding.steps, finding.window, finding.partner_busy),
                std::tie(steps, window, busy));
      std::size_t most = 0;
      for (std::size_t entry = 1; entry < r.tiles.size(); ++entry) {
        // Negating the tile number lets the larger pair mean more waiting and, at equal waiting,
        // the lower number: (5, -4) beats (5, -9). The signed 64-bit cast comes first because
        // negating an unsigned 32-bit number would wrap.
        if (std::make_pair(per_entry[entry].first,
                           -static_cast<std::int64_t>(r.tiles[entry].physical_tile)) >
            std::make_pair(per_entry[most].first,
                           -static_cast<std::int64_t>(r.tiles[most].physical_tile))) {
          most = entry;
        }
      }
      EXPECT_EQ(
          std::tie(finding.tile, finding.tile_partner_busy, finding.tile_window),
          std::tie(r.tiles[most].physical_tile, per_entry[most].first, per_entry[most].second));
    }
  }
}

TEST(FindingText, FiguresAndShellWords) {
  using namespace tavu_profile::detail;
  EXPECT_EQ(integer_text(0), "0");
  EXPECT_EQ(integer_text(-130), "-130");
  EXPECT_EQ(integer_text(WideCycles{3} * (WideCycles{1} << 63)), "27670116110564327424");
  // This is -2^127, the lowest signed 128-bit value, built from 2^126 because 2^127 itself does
  // not fit. It has no positive counterpart, so negating it before printing would overflow.
  EXPECT_EQ(integer_text(-(WideCycles{1} << 126) * 2), "-170141183460469231731687303715884105728");
  EXPECT_EQ(percent_text(0.25955), "26.0%");
  EXPECT_EQ(percent_text(-0.0001), "0.0%");  // no "-0.0%"
  EXPECT_EQ(change_text(0.253), "+25.3%");
  EXPECT_EQ(change_text(-0.1), "-10.0%");
  // 0.815 has no exact double and the nearest one lies just below it, so two places give 0.81 and
  // not 0.82.
  EXPECT_EQ(fixed_text(0.815, 2), "0.81");
  // An empty word needs quotes to remain an argument at all. A single quote cannot be escaped
  // inside single quotes, so the quoting is closed, the quote written with a backslash, and the
  // quoting reopened. Control bytes and bytes beyond ASCII switch the whole word to the $'...'
  // form, with each such byte in hex.
  for (const auto& [word, quoted] : std::vector<std::pair<std::string, std::string>>{
           {"run/a-1.json.zst", "run/a-1.json.zst"},
           {"", "''"},
           {"a b", "'a b'"},
           {"it's", "'it'\\''s'"},
           {"$HOME;rm", "'$HOME;rm'"},
           {"odd\n\x1b[31m\xff'\\.json", "$'odd\\x0a\\x1b[31m\\xff\\'\\\\.json'"},
           {"caf\xc3\xa9", "$'caf\\xc3\\xa9'"}}) {
    EXPECT_EQ(shell_word(word), quoted);
  }
}

}  // namespace
