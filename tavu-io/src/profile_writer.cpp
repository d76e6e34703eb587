// Placeholder until the file layer lands.
#include <tavu_io/profile_writer.hpp>

#include <string>

namespace tavu_io {

WriteOptions write_options_for(const std::filesystem::path&) {
  return {};
}

std::expected<void, ProfileError> write_profile(const tavu_package::ProfileReport&,
                                                const std::filesystem::path& path,
                                                const WriteOptions&) {
  return std::unexpected(
      ProfileError{.file = path.string(), .path = {}, .message = "not implemented"});
}

std::expected<void, ProfileError> write_profile(const tavu_package::ProfileReport&, std::ostream&,
                                                std::string_view name, const WriteOptions&) {
  return std::unexpected(
      ProfileError{.file = std::string(name), .path = {}, .message = "not implemented"});
}

}  // namespace tavu_io
