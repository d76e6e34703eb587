// Reading the profiles named on the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <tavu_io/baseline_file.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_package/profile_table.hpp>

namespace tavu_prof {

// How the profiles of one subcommand are read.
struct ReadSettings {
  std::uint64_t max_document_bytes = tavu_io::kDefaultMaxDocumentBytes;
  unsigned threads = 0;  // the reader's threads; 0 uses every core
  bool progress = true;  // draw the file's progress line on a terminal
  bool verbose = false;  // note on standard error why a document is parsed whole
};

// Adds --max-document-size SIZE (bytes, or with a unit: 512M, 4G, 3GiB; units count in 1024s)
// and, unless the command has its own, --verbose.
CLI::Option* add_read_options(CLI::App& command, ReadSettings& settings);

// Reads the profile file `name` ("-" is standard input) into a compact table, drawing a progress
// line on a terminal unless settings.progress is false. A file that cannot be used throws
// CommandError(kExitInput) with the reader's one-line message.
tavu_package::ProfileTable load_profile(const std::string& name, const ReadSettings& settings);

// Reads the baseline file `name`: another profile or a calibration database, told from its
// content (tavu_io::read_baseline), with load_profile's progress line and errors. Standard input
// is refused (kExitUsage): a baseline must be a file.
tavu_io::Baseline load_baseline(const std::string& name, const ReadSettings& settings);

// Throws CommandError(kExitUsage) when `names` holds "-" (standard input) more than once: the
// second reading would find it used up.
void require_standard_input_once(const std::vector<std::string>& names);

}  // namespace tavu_prof
