// The three forms of a phase efficiency result: JSON (the fixed contract), CSV and a table that
// leads with the answer in words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tavu_profile/phase_efficiency.hpp>

#include "table_output.hpp"

namespace tavu_prof {

// {"samples", "instances", "total": FIGURES or null, "phases": [{"phase", "epoch", FIGURES...,
// "per_tile": [...] when the tiles were listed}]}, followed by a newline.
std::string phases_json(const tavu_profile::PhaseEfficiencyReport& report);

// One table: the total, every listed instance and, with per_tile, every tile of each after it,
// told apart by the "scope" column (total, instance, tile).
std::string phases_csv(const tavu_profile::PhaseEfficiencyReport& report);

// The total (with `with_total`) and at most `rows` listed instances: size, efficiencies, loss,
// critical tile and the shares of the window's tile-cycles.
Table instances_table(const tavu_profile::PhaseEfficiencyReport& report, bool with_total,
                      std::size_t rows);

// For people: what was analysed, the answer in one sentence, the total and the listed instances
// with the shares of their tile-cycles, and each instance's tiles when listed.
// `selection` says in words what was selected.
std::string phases_table(const tavu_profile::PhaseEfficiencyReport& report, std::string_view file,
                         std::string_view selection, bool colour);

}  // namespace tavu_prof
