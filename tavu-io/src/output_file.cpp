// Placeholder until the file layer lands.
#include <tavu_io/output_file.hpp>

#include <utility>

namespace tavu_io {

std::expected<OutputFile, ProfileError> OutputFile::create(const std::filesystem::path& target) {
  return std::unexpected(ProfileError{.file = target.string(), .message = "not implemented"});
}

OutputFile::OutputFile(std::filesystem::path target, std::filesystem::path temporary)
    : target_(std::move(target)), temporary_(std::move(temporary)) {}
OutputFile::OutputFile(OutputFile&& other) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept = default;
OutputFile::~OutputFile() = default;

std::expected<void, ProfileError> OutputFile::commit() {
  if (committed_) return {};
  return std::unexpected(ProfileError{.file = target_.string(), .message = "not implemented"});
}

}  // namespace tavu_io
