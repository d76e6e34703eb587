#include "output_place.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tavu_io::detail {
namespace {

constexpr int kMostLinks = 40;  // as many as the kernel follows in one path

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// A link in procfs (/proc/self/fd/1, which /dev/stdout names) stands for an open file, a pipe or
// a socket rather than for a path: it is opened through, never read as a path.
bool in_procfs(const std::filesystem::path& folder) {
  struct statfs system {};
  return ::statfs(folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

// The kernel's rule for links in sticky folders that anyone may write to: follow one only when
// it is the follower's own or the folder owner's, so that nobody can plant a link there that
// redirects another user's write.
bool may_follow(const struct stat& link, const std::filesystem::path& folder) {
  struct stat holder {};
  if (::stat(folder.c_str(), &holder) != 0) return true;  // the open will say what is wrong
  const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == holder.st_uid;
}

std::expected<std::filesystem::path, std::string> read_link(const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink(link, error);
  if (error) return std::unexpected(error.message());
  return target;
}

}  // namespace

std::expected<OutputPlace, std::string> find_output_place(const std::filesystem::path& target) {
  std::filesystem::path path = target;
  for (int links = 0; links <= kMostLinks; ++links) {
    struct stat status {};
    // Nothing there (or a folder that cannot be looked into): a new file, whose creation will
    // give the reason when it fails.
    if (::lstat(path.c_str(), &status) != 0) return OutputPlace{OutputKind::Replace, path, {}};
    if (S_ISDIR(status.st_mode)) return std::unexpected(std::string("is a directory"));
    if (S_ISREG(status.st_mode)) return OutputPlace{OutputKind::Replace, path, status};
    if (!S_ISLNK(status.st_mode)) return OutputPlace{OutputKind::InPlace, path, status};
    const std::filesystem::path folder = folder_of(path);
    if (in_procfs(folder)) return OutputPlace{OutputKind::AppendInPlace, path, status};
    if (!may_follow(status, folder)) {
      return std::unexpected(std::string(
          "refusing to follow another user's symbolic link in a folder that anyone may write to"));
    }
    auto next = read_link(path);
    if (!next) return std::unexpected(std::move(next.error()));
    path = next->is_absolute() ? *next : folder / *next;
  }
  return std::unexpected(std::string("Too many levels of symbolic links"));
}

}  // namespace tavu_io::detail
