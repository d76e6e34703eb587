// Reading many profiles in one command without holding them all: each file is read on one of a
// few threads, handed to the command on that thread, and dropped, so that memory is bounded by
// one profile per reading thread whatever the number of files.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <tavu_package/profile_table.hpp>

#include "profile_input.hpp"

namespace tavu_prof {

// Adds --threads N (0, the default, uses every core).
CLI::Option* add_threads_option(CLI::App& command, unsigned& threads);

// Adds --files-from LIST: more profile files, one path a line ("-" reads the list from standard
// input).
CLI::Option* add_files_from_option(CLI::App& command, std::string& list);

// The paths of a --files-from list, in order: one a line, without its line end ("\n" or "\r\n");
// empty lines are skipped. A list that cannot be read throws CommandError(kExitInput).
std::vector<std::string> read_file_list(const std::string& list);

// A file that could not be used: its position in the list and what was thrown.
struct StreamFailure {
  std::size_t index = 0;
  std::exception_ptr error;
};

// Called on a reading thread with that thread's number (below the number of threads used), the
// file's position and its table; returns false to read no further file. Calls on one thread come
// one at a time, in ascending position; calls on different threads run at once.
using ProfileFold =
    std::function<bool(std::size_t worker, std::size_t index, tavu_package::ProfileTable table)>;

// The number of threads stream_profiles reads `files` files on, given --threads `threads`.
std::size_t stream_workers(std::size_t files, unsigned threads);

// Reads every file of `files` into a table and folds it. Files are taken in list order, each by
// the next free thread; one thread reads a file with the reader's threads when there are fewer
// files than threads. The first failure (a file that cannot be read, or an exception thrown by
// `fold`) stops the taking of files; the files taken before it are still read. Returns the failure
// at the lowest position, if any: every file before it was read and folded. A terminal shows one
// progress line, of the file being read or of the files read so far.
std::optional<StreamFailure> stream_profiles(std::span<const std::string> files,
                                             const ReadSettings& settings, unsigned threads,
                                             const ProfileFold& fold);

}  // namespace tavu_prof
