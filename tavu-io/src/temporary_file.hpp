// The temporary twin of an output file: ".NAME.tmp-PID-RANDOM" in the same folder, where PID is
// the writing process's. The writer holds an exclusive advisory lock (flock) on it from creation
// until it is renamed or removed; the kernel drops the lock when the process ends, however it
// ends. A twin whose lock is free and whose PID is no live process was left by a writer that
// died, and the next writer to the same file removes it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

namespace tavu_io::detail {

struct TemporaryFile {
  std::filesystem::path path;
  int descriptor = -1;  // open for writing, locked; the caller closes it
};

// Creates a new, locked twin of `folder / name` with the permission bits `mode` (less the
// umask). The error is an errno value.
std::expected<TemporaryFile, int> create_temporary_file(const std::filesystem::path& folder,
                                                        const std::string& name, mode_t mode);

// Removes the twins of `folder / name` that are provably stale: named in the form above, with a
// free lock and a PID that is no live process. Another writer's twin is never touched (its lock
// is held), and neither is anything else. Errors are ignored. Costs one pass over the folder.
void remove_stale_temporary_files(const std::filesystem::path& folder, const std::string& name);

}  // namespace tavu_io::detail
