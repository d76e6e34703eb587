#include "profile_input.hpp"

#include <algorithm>
#include <iostream>

#include <tavu_io/profile_reader.hpp>

#include "command_error.hpp"
#include "terminal.hpp"

namespace tavu_prof {

CLI::Option* add_read_options(CLI::App& command, ReadSettings& settings) {
  return command
      .add_option("--max-document-size", settings.max_document_bytes,
                  "The most text of one JSON document or one line of the line form (default "
                  "2G; units k, M, G, T count in 1024s); larger ones are refused")
      ->transform(CLI::AsSizeValue(false).description(""))
      ->type_name("SIZE");
}

namespace {

// The reader's options for `settings`, reporting to `progress` when it is drawn.
tavu_io::ReadOptions read_options(const ReadSettings& settings, ProgressLine& progress) {
  tavu_io::ReadOptions options;
  options.max_document_bytes = settings.max_document_bytes;
  if (progress.enabled()) {
    options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
      progress.update(done, total);
    };
  }
  return options;
}

}  // namespace

tavu_package::ProfileTable load_profile(const std::string& name, const ReadSettings& settings) {
  ProgressLine progress(name);
  const tavu_io::ReadOptions options = read_options(settings, progress);
  auto table = name == "-" ? tavu_io::read_profile_table(std::cin, name, options)
                           : tavu_io::read_profile_table(std::filesystem::path(name), options);
  progress.finish();
  if (!table) throw CommandError(kExitInput, tavu_io::to_string(table.error()));
  return std::move(*table);
}

tavu_io::Baseline load_baseline(const std::string& name, const ReadSettings& settings) {
  if (name == "-") {
    throw CommandError(kExitUsage, "the baseline cannot be standard input; name its file");
  }
  ProgressLine progress(name);
  auto baseline = tavu_io::read_baseline(name, read_options(settings, progress));
  progress.finish();
  if (!baseline) throw CommandError(kExitInput, tavu_io::to_string(baseline.error()));
  return std::move(*baseline);
}

void require_standard_input_once(const std::vector<std::string>& names) {
  if (std::ranges::count(names, "-") > 1) {
    throw CommandError(kExitUsage,
                       "standard input (\"-\") is named more than once; it can be read only once");
  }
}

}  // namespace tavu_prof
