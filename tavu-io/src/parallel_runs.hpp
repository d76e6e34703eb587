// Running a few parts of one read at once: each on a thread of its own, the first on the caller's.
#pragma once

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace tavu_io::detail {

// Calls `parse(run)` for each run in [0, count): run 0 on the calling thread, each other run on
// a thread of its own; returns once all are done, rethrowing the first run's exception.
template <class Parse>
void run_parallel(std::size_t count, Parse parse) {
  std::vector<std::exception_ptr> errors(count);
  {
    std::vector<std::jthread> workers;
    for (std::size_t run = 1; run < count; ++run) {
      workers.emplace_back([&, run] {
        try {
          parse(run);
        } catch (...) {
          errors[run] = std::current_exception();
        }
      });
    }
    try {
      if (count > 0) parse(std::size_t{0});
    } catch (...) {
      errors[0] = std::current_exception();
    }
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace tavu_io::detail
