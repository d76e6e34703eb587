#include "profile_input.hpp"

#include <algorithm>
#include <iostream>

#include <tavu_io/profile_reader.hpp>

#include "command_error.hpp"
#include "diagnostic.hpp"
#include "terminal.hpp"

namespace tavu_prof {

CLI::Option* add_read_options(CLI::App& command, ReadSettings& settings) {
  if (command.get_option_no_throw("--verbose") == nullptr) {
    command.add_flag("--verbose", settings.verbose,
                     "Say on standard error why a one-document profile is parsed whole rather "
                     "than tile by tile (which takes more memory)");
  }
  return command
      .add_option("--max-document-size", settings.max_document_bytes,
                  "The most text of one JSON document or one line of the line form (default "
                  "2G; units k, M, G, T count in 1024s); larger ones are refused")
      ->transform(CLI::AsSizeValue(false).description(""))
      ->type_name("SIZE");
}

tavu_package::ProfileTable load_profile(const std::string& name, const ReadSettings& settings) {
  ProgressLine progress(name, settings.progress);
  tavu_io::ReadOptions options;
  options.max_document_bytes = settings.max_document_bytes;
  options.threads = settings.threads;
  if (progress.enabled()) {
    options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
      progress.update(done, total);
    };
  }
  std::string parsed_whole;
  if (settings.verbose) {
    options.parsed_whole = [&parsed_whole](std::string_view reason) { parsed_whole = reason; };
  }
  auto table = name == "-" ? tavu_io::read_profile_table(std::cin, name, options)
                           : tavu_io::read_profile_table(std::filesystem::path(name), options);
  progress.finish();
  if (!parsed_whole.empty()) {
    print_diagnostic("note: " + name + " is parsed whole, not tile by tile: " + parsed_whole);
  }
  if (!table) {
    throw CommandError(kExitInput, tavu_io::to_string(tavu_io::with_limit_hint(
                                       std::move(table.error()),
                                       "tavu-prof --max-document-size, read(max_document_size=) "
                                       "in Python or ")));
  }
  return std::move(*table);
}

void require_standard_input_once(const std::vector<std::string>& names) {
  if (std::ranges::count(names, "-") > 1) {
    throw CommandError(kExitUsage,
                       "standard input (\"-\") is named more than once; it can be read only once");
  }
}

}  // namespace tavu_prof
