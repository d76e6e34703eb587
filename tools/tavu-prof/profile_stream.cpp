/*
 * Reads a list of profiles on several threads and hands each table to the caller's fold. The
 * threads share one atomic counter that deals out positions in list order; reading and folding run
 * outside the lock, while the failure, the count and the progress line are updated under it. A
 * failure or a fold that returns false sets a stop flag, which a thread looks at only before
 * taking its next file.
 */
#include "profile_stream.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "cli_options.hpp"
#include "command_error.hpp"
#include "terminal.hpp"

namespace tavu_prof {

CLI::Option* add_threads_option(CLI::App& command, unsigned& threads) {
  return command
      .add_option("--threads", threads,
                  "Threads that read the profiles, one file each at a time (default 0: every "
                  "core); memory holds about one profile per thread")
      ->transform(decimal<unsigned>())
      ->option_text("N");
}

CLI::Option* add_files_from_option(CLI::App& command, std::string& list) {
  return command
      .add_option("--files-from", list,
                  "Also read the profile files listed in LIST, one path a line (- reads the "
                  "list from standard input)")
      ->option_text("LIST");
}

std::vector<std::string> read_file_list(const std::string& list) {
  std::ifstream file;
  if (list != "-") {
    file.open(list, std::ios::binary);
    if (!file) {
      throw CommandError(kExitInput, fmt::format("{}: cannot open the list of files: {}", list,
                                                 std::strerror(errno)));
    }
  }
  std::istream& in = list == "-" ? std::cin : file;
  std::vector<std::string> paths;
  // The line is moved from below; getline empties it before each read, so its reuse is sound.
  for (std::string line; std::getline(in, line);) {
    // Strips the carriage return of a "\r\n" ending, which would otherwise become part of the
    // path; a line holding only that is then skipped as empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(std::move(line));
  }
  if (in.bad()) {
    throw CommandError(kExitInput, fmt::format("{}: the list of files could not be read",
                                               list == "-" ? "standard input" : list));
  }
  return paths;
}

namespace {

// The threads that --threads N asks for.
std::size_t thread_count(unsigned threads) {
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  return threads != 0 ? threads : std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

std::size_t stream_workers(std::size_t files, unsigned threads) {
  // At least 1 even for an empty list, as stream_profiles divides by this number.
  return std::max<std::size_t>(1, std::min(files, thread_count(threads)));
}

std::optional<StreamFailure> stream_profiles(std::span<const std::string> files,
                                             const ReadSettings& settings, unsigned threads,
                                             const ProfileFold& fold) {
  const std::size_t workers = stream_workers(files.size(), threads);
  ReadSettings each = settings;
  // A file to each thread; the threads left over go to the reader's own threads.
  each.threads = static_cast<unsigned>(std::max<std::size_t>(1, thread_count(threads) / workers));
  // One file at a time shows its own progress; several show how many were read.
  each.progress = workers == 1;

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex lock;  // guards failure, read and the progress line
  std::optional<StreamFailure> failure;
  std::size_t read = 0;
  ProgressLine progress("profiles", workers > 1);

  const auto work = [&](std::size_t worker) {
    while (!stop.load(std::memory_order_relaxed)) {
      // A position once taken is always worked through. As positions are dealt in ascending order,
      // every file before a failed one has been taken too.
      const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= files.size()) return;
      bool more = true;
      std::exception_ptr error;
      try {
        more = fold(worker, index, load_profile(files[index], each));
      } catch (...) {
        // An exception leaving a thread's function would end the program, so it is kept and handed
        // to the caller.
        error = std::current_exception();
      }
      const std::scoped_lock guard(lock);
      if (error) {
        // Failures can arrive out of order: if file 5 fails first and file 3 later, file 3
        // replaces it.
        if (!failure || index < failure->index) failure = StreamFailure{index, error};
        more = false;
      }
      if (!more) stop = true;
      progress.update_count(++read, files.size());
    }
  };

  if (workers == 1) {
    work(0);
  } else {
    // The calling thread serves as worker 0, so one thread fewer is started. The jthreads join
    // when the pool leaves this block, and only then may the failure be read without the lock.
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (std::size_t worker = 1; worker < workers; ++worker)
      pool.emplace_back(work, worker);
    work(0);
  }
  progress.finish();
  return failure;
}

}  // namespace tavu_prof
