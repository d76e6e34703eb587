#include <tavu_io/output_file.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "file_error.hpp"

namespace tavu_io {
namespace {

std::string system_message(int error) {
  return std::generic_category().message(error);
}

// Creates a new file (never an existing one) beside `target`, named after it with a random
// suffix, with the permissions a new file gets from the umask. Gives its path.
std::expected<std::filesystem::path, std::string> create_temporary(
    const std::filesystem::path& target) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path folder = target.parent_path();
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "." + std::string at -O3.
  std::string stem(".");
  stem += target.filename().string();
  stem += ".tmp-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        folder / (stem + std::to_string(random() % 1000000000000U));
    const int descriptor =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor >= 0) {
      ::close(descriptor);
      return candidate;
    }
    if (errno != EEXIST) return std::unexpected(system_message(errno));
  }
  return std::unexpected(std::string("no free temporary name"));
}

// Forces the file's content to the disk, so that the rename never publishes a file whose data
// is not there yet.
bool sync_file(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool synced = ::fsync(descriptor) == 0;
  ::close(descriptor);
  return synced;
}

// Closes and removes a temporary file that was not committed.
void discard(std::ofstream& stream, const std::filesystem::path& temporary) {
  stream.close();
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
}

}  // namespace

std::expected<OutputFile, ProfileError> OutputFile::create(const std::filesystem::path& target) {
  std::error_code error;
  if (std::filesystem::is_directory(target, error)) {
    return std::unexpected(detail::file_error(target.string(), "cannot write: is a directory"));
  }
  auto temporary = create_temporary(target);
  if (!temporary) {
    return std::unexpected(
        detail::file_error(target.string(), "cannot create: " + std::move(temporary.error())));
  }
  OutputFile file(target, std::move(*temporary));
  file.stream_.open(file.temporary_, std::ios::binary | std::ios::trunc);
  if (!file.stream_) {
    return std::unexpected(
        detail::file_error(target.string(), "cannot create: " + system_message(errno)));
  }
  return file;
}

OutputFile::OutputFile(std::filesystem::path target, std::filesystem::path temporary)
    : target_(std::move(target)), temporary_(std::move(temporary)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      stream_(std::move(other.stream_)),
      committed_(std::exchange(other.committed_, true)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (!committed_) discard(stream_, temporary_);
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    stream_ = std::move(other.stream_);
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (!committed_) discard(stream_, temporary_);
}

std::expected<void, ProfileError> OutputFile::commit() {
  if (committed_) {
    return std::unexpected(detail::file_error(target_.string(), "already committed"));
  }
  stream_.flush();
  const bool written = static_cast<bool>(stream_);
  const int write_error = errno;
  stream_.close();
  std::string failure;
  if (!written || !stream_) {
    failure = "cannot write: " + system_message(write_error != 0 ? write_error : EIO);
  } else if (!sync_file(temporary_)) {
    failure = "cannot write: " + system_message(errno);
  } else {
    std::error_code error;
    std::filesystem::rename(temporary_, target_, error);
    if (error) failure = "cannot write: " + error.message();
  }
  if (!failure.empty()) {
    discard(stream_, temporary_);
    committed_ = true;
    return std::unexpected(detail::file_error(target_.string(), std::move(failure)));
  }
  committed_ = true;
  return {};
}

}  // namespace tavu_io
