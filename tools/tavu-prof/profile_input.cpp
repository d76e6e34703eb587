/*
 * Turns a name from the command line into a profile table or a baseline. Both loaders build a
 * FileReading, pass its options to the tavu_io reader and hand the result to finish, which clears
 * the progress line, prints a note if one is due and returns the value or throws CommandError. The
 * reader calls back into the FileReading while it works, so that object has to live until the read
 * is over.
 */
#include "profile_input.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <iostream>
#include <string_view>

#include <tavu_io/profile_reader.hpp>

#include "command_error.hpp"
#include "diagnostic.hpp"
#include "terminal.hpp"

namespace tavu_prof {

CLI::Option* add_read_options(CLI::App& command, ReadSettings& settings) {
  // CLI11 throws when a name is added twice. A command with its own --verbose must therefore add
  // it before this call, and settings.verbose is then not bound here.
  if (command.get_option_no_throw("--verbose") == nullptr) {
    command.add_flag("--verbose", settings.verbose,
                     "Say on standard error why a one-document profile is parsed whole rather "
                     "than tile by tile (which takes more memory)");
  }
  // The false makes every unit count in 1024s, so 512M is 536870912 bytes; the empty description
  // keeps the transform's own text out of the help.
  return command
      .add_option("--max-document-size", settings.max_document_bytes,
                  "The most text of one JSON document or one line of the line form (default "
                  "2G; units k, M, G, T count in 1024s); larger ones are refused")
      ->transform(CLI::AsSizeValue(false).description(""))
      ->type_name("SIZE");
}

namespace {

// How one file is read: the reader's options for `settings`, reporting to a progress line drawn
// under the file's name, and the reason the reader gives for parsing a document whole.
class FileReading {
 public:
  FileReading(const std::string& name, const ReadSettings& settings)
      : name_(name), progress_(name, settings.progress) {
    options_.max_document_bytes = settings.max_document_bytes;
    options_.threads = settings.threads;
    if (progress_.enabled()) {
      options_.progress = [this](std::uint64_t done, std::uint64_t total) {
        progress_.update(done, total);
      };
    }
    if (settings.verbose) {
      // The reason is copied and kept, since finish prints it only after the progress line is
      // gone.
      options_.parsed_whole = [this](std::string_view reason) { parsed_whole_ = reason; };
    }
  }

  // The callbacks hold this object's address, so a copy would go on reporting to the original.
  // Deleting the copies also leaves the class without moves.
  FileReading(const FileReading&) = delete;
  FileReading& operator=(const FileReading&) = delete;

  const tavu_io::ReadOptions& options() const noexcept { return options_; }

  // Erases the progress line, says why the document was parsed whole (with --verbose), and
  // turns a failure into the command's error.
  template <class T>
  T finish(std::expected<T, tavu_io::ProfileError> read) {
    // Comes first, so that neither the note nor the error message lands on a half-drawn progress
    // line.
    progress_.finish();
    if (!parsed_whole_.empty()) {
      print_diagnostic("note: " + name_ + " is parsed whole, not tile by tile: " + parsed_whole_);
    }
    if (!read) {
      // The limit hint names the option for raising the size limit, on the command line and in
      // Python.
      throw CommandError(kExitInput, tavu_io::to_string(tavu_io::with_limit_hint(
                                         std::move(read.error()),
                                         "tavu-prof --max-document-size, read(max_document_size=) "
                                         "in Python or ")));
    }
    return std::move(*read);
  }

 private:
  std::string name_;
  ProgressLine progress_;
  tavu_io::ReadOptions options_;
  std::string parsed_whole_;
};

}  // namespace

tavu_package::ProfileTable load_profile(const std::string& name, const ReadSettings& settings) {
  FileReading reading(name, settings);
  // The explicit path selects the reader's file overload; "-" goes to the stream overload, with
  // the name passed along.
  return reading.finish(
      name == "-" ? tavu_io::read_profile_table(std::cin, name, reading.options())
                  : tavu_io::read_profile_table(std::filesystem::path(name), reading.options()));
}

tavu_io::Baseline load_baseline(const std::string& name, const ReadSettings& settings) {
  // Refused before a FileReading exists, so no progress line is started.
  if (name == "-") {
    throw CommandError(kExitUsage, "the baseline cannot be standard input; name its file");
  }
  FileReading reading(name, settings);
  return reading.finish(tavu_io::read_baseline(name, reading.options()));
}

void require_standard_input_once(const std::vector<std::string>& names) {
  if (std::ranges::count(names, "-") > 1) {
    throw CommandError(kExitUsage,
                       "standard input (\"-\") is named more than once; it can be read only once");
  }
}

}  // namespace tavu_prof
