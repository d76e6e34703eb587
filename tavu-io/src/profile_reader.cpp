// Placeholder until the file layer lands.
#include <tavu_io/profile_reader.hpp>

#include <string>

namespace tavu_io {

std::expected<tavu_package::ProfileReport, ProfileError> read_profile(
    const std::filesystem::path& path, const ReadOptions&) {
  return std::unexpected(
      ProfileError{.file = path.string(), .path = {}, .message = "not implemented"});
}

std::expected<tavu_package::ProfileReport, ProfileError> read_profile(std::istream&,
                                                                      std::string_view name,
                                                                      const ReadOptions&) {
  return std::unexpected(
      ProfileError{.file = std::string(name), .path = {}, .message = "not implemented"});
}

std::expected<tavu_package::ProfileReport, ProfileError> parse_profile(std::string_view,
                                                                       std::string_view name,
                                                                       const ReadOptions&) {
  return std::unexpected(
      ProfileError{.file = std::string(name), .path = {}, .message = "not implemented"});
}

}  // namespace tavu_io
