// --phase N or --phase N/E, repeatable: whole phases (every epoch) and single phase instances,
// as query and phases take them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_prof {

struct PhaseSelection {
  std::set<std::uint32_t> phases;
  std::set<tavu_profile::PhaseInstance> instances;
};

// Adds --phase to `command`, each value checked to be N or N/E (decimal, below 2^32) and stored
// as given in `values`.
CLI::Option* add_phase_option(CLI::App& command, std::vector<std::string>& values);

// The phases and instances that checked --phase values name.
PhaseSelection to_phase_selection(const std::vector<std::string>& values);

// The selection in words for table headers: "phases 1 2, phase instances 3/1", or empty.
std::string describe(const PhaseSelection& selection);

}  // namespace tavu_prof
