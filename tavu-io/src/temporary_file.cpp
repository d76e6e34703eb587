#include "temporary_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <random>
#include <string_view>

namespace tavu_io::detail {
namespace {

// Long enough to tell files apart, short enough that the twin's name stays within the 255 bytes
// a file name may have.
constexpr std::size_t kNameBytesKept = 200;

std::string prefix_of(const std::string& name) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + std::string at -O3.
  std::string prefix(".");
  prefix.append(name, 0, kNameBytesKept);
  prefix += ".tmp-";
  return prefix;
}

// The PID in "PID-RANDOM" (both plain decimal), or 0 when `rest` is not of that form.
pid_t writer_of(std::string_view rest) {
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
  for (const char c : rest.substr(dash + 1)) {
    if (c < '0' || c > '9') return 0;
  }
  pid_t pid = 0;
  const char* end = rest.data() + dash;
  const auto [stop, error] = std::from_chars(rest.data(), end, pid);
  if (error != std::errc() || stop != end || pid <= 0) return 0;
  return pid;
}

bool is_live_process(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `path` when its lock can be taken, that is when no process has it open under lock.
// The name is removed while the lock is held, and only while it still names the locked file.
void remove_if_unlocked(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                  O_CLOEXEC);
  if (descriptor < 0) return;
  struct stat opened {};
  struct stat named {};
  if (::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
      ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
      same_file(opened, named)) {
    ::unlink(path.c_str());
  }
  ::close(descriptor);
}

}  // namespace

std::expected<TemporaryFile, int> create_temporary_file(const std::filesystem::path& folder,
                                                        const std::string& name, mode_t mode) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::string stem = prefix_of(name);
  stem += std::to_string(::getpid());
  stem += '-';
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        folder / (stem + std::to_string(random() % 1000000000000U));
    const int descriptor =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    // Held by another process: one that found it unlocked a moment ago and is removing it.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(descriptor);
      continue;
    }
    // (Where the file system has no locks, the twin stays unlocked, and no other process can
    // take its lock either, so none removes it.) Removed before the lock was taken: try again.
    struct stat opened {};
    struct stat named {};
    if (::fstat(descriptor, &opened) != 0 || ::lstat(candidate.c_str(), &named) != 0 ||
        !same_file(opened, named)) {
      ::close(descriptor);
      continue;
    }
    return TemporaryFile{candidate, descriptor};
  }
  return std::unexpected(EEXIST);
}

void remove_stale_temporary_files(const std::filesystem::path& folder, const std::string& name) {
  const std::string prefix = prefix_of(name);
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string file = entries->path().filename().string();
    if (!file.starts_with(prefix)) continue;
    const pid_t writer = writer_of(std::string_view(file).substr(prefix.size()));
    if (writer == 0 || is_live_process(writer)) continue;
    remove_if_unlocked(entries->path());
  }
}

}  // namespace tavu_io::detail
