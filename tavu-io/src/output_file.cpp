#include <tavu_io/output_file.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "descriptor_buffer.hpp"
#include "file_error.hpp"
#include "output_place.hpp"
#include "temporary_file.hpp"

namespace tavu_io {
namespace {

std::string system_message(int error) {
  return std::generic_category().message(error);
}

// Gives the new file at `descriptor` the permission bits of the file it replaces, and its owner
// and group where the process may set them. Where it may not, the set-user-ID and set-group-ID
// bits are dropped rather than handed to another owner. An errno value on failure.
int keep_mode_and_owner(int descriptor, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  struct stat now {};
  if (::fstat(descriptor, &now) != 0) return errno;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    const bool owner_kept = ::fchown(descriptor, old.st_uid, old.st_gid) == 0;
    if (!owner_kept) mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
  }
  return ::fchmod(descriptor, mode) == 0 ? 0 : errno;
}

int open_in_place(const std::filesystem::path& path, bool append) {
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0);
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), flags);
  } while (descriptor < 0 && errno == EINTR);  // a FIFO waits for its reader
  return descriptor;
}

}  // namespace

struct OutputFile::State {
  State(std::string name_, int descriptor_, bool owned_)
      : name(std::move(name_)), descriptor(descriptor_), owned(owned_), buffer(descriptor_) {}

  std::string name;                  // the target as the caller gave it, for errors
  std::filesystem::path target;      // where the twin is renamed to
  std::filesystem::path temporary;   // the twin; empty when written in place or once renamed
  int descriptor;
  bool owned;                        // closed here (standard output is not)
  detail::DescriptorBuffer buffer;
  std::ostream stream{&buffer};
  bool committed = false;
};

std::expected<OutputFile, ProfileError> OutputFile::create(const std::filesystem::path& target) {
  const std::string name = target.string();
  auto place = detail::find_output_place(target);
  if (!place) return std::unexpected(detail::file_error(name, "cannot write: " + place.error()));

  if (place->kind != detail::OutputKind::Replace) {
    const int descriptor =
        open_in_place(place->path, place->kind == detail::OutputKind::AppendInPlace);
    if (descriptor < 0) {
      return std::unexpected(detail::file_error(name, "cannot open: " + system_message(errno)));
    }
    return OutputFile(std::make_unique<State>(name, descriptor, true));
  }

  const std::filesystem::path file = place->path.filename();
  if (file.empty()) {
    return std::unexpected(detail::file_error(name, "cannot create: " + system_message(EISDIR)));
  }
  std::filesystem::path folder = place->path.parent_path();
  if (folder.empty()) folder = ".";
  detail::remove_stale_temporary_files(folder, file.string());
  // Private until it has the mode of the file it replaces.
  const mode_t mode = place->existing ? 0600 : 0666;
  auto temporary = detail::create_temporary_file(folder, file.string(), mode);
  if (!temporary) {
    return std::unexpected(
        detail::file_error(name, "cannot create: " + system_message(temporary.error())));
  }
  auto state = std::make_unique<State>(name, temporary->descriptor, true);
  state->target = place->path;
  state->temporary = temporary->path;
  OutputFile output(std::move(state));
  if (place->existing) {
    if (const int error = keep_mode_and_owner(temporary->descriptor, *place->existing)) {
      return std::unexpected(detail::file_error(name, "cannot create: " + system_message(error)));
    }
  }
  return output;
}

OutputFile OutputFile::standard_output() {
  return OutputFile(std::make_unique<State>("standard output", STDOUT_FILENO, false));
}

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept = default;

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    state_ = std::move(other.state_);
  }
  return *this;
}

OutputFile::~OutputFile() {
  discard();
}

std::ostream& OutputFile::stream() noexcept {
  return state_->stream;
}

std::optional<ProfileError> OutputFile::write_error() const {
  if (!state_ || state_->buffer.error() == 0) return std::nullopt;
  return detail::file_error(state_->name, "cannot write: " + system_message(state_->buffer.error()));
}

void OutputFile::discard() noexcept {
  if (!state_ || state_->committed) return;
  state_->committed = true;
  // Removed while still open, so that its lock covers it to the end.
  if (!state_->temporary.empty()) ::unlink(state_->temporary.c_str());
  if (state_->owned) ::close(state_->descriptor);
}

std::expected<void, ProfileError> OutputFile::commit() {
  if (!state_ || state_->committed) {
    return std::unexpected(
        detail::file_error(state_ ? state_->name : std::string(), "already committed"));
  }
  State& state = *state_;
  const bool in_place = state.target.empty();
  state.stream.flush();
  std::string failure;
  if (state.buffer.error() != 0 || !state.stream) {
    failure = "cannot write: " + system_message(state.buffer.error() != 0 ? state.buffer.error()
                                                                            : EIO);
  } else if (!in_place) {
    // On the disk before it takes the target's name, so that a crash never leaves a target
    // whose data is missing.
    if (::fsync(state.descriptor) != 0) {
      failure = "cannot write: " + system_message(errno);
    } else if (::rename(state.temporary.c_str(), state.target.c_str()) != 0) {
      failure = "cannot write: " + system_message(errno);
    } else {
      state.temporary.clear();
    }
  }
  if (!failure.empty()) {
    discard();
    return std::unexpected(detail::file_error(state.name, std::move(failure)));
  }
  state.committed = true;
  // Closing a file written in place can report a write that failed on the way (NFS).
  if (state.owned && ::close(state.descriptor) != 0 && errno != EINTR && in_place) {
    return std::unexpected(
        detail::file_error(state.name, "cannot write: " + system_message(errno)));
  }
  return {};
}

}  // namespace tavu_io
