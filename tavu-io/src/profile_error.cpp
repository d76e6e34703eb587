/*
 * Formats a ProfileError as text, and puts a caller's hint in front of the option that a
 * size-limit message names.
 */
#include <tavu_io/profile_error.hpp>

namespace tavu_io {

std::string to_string(const ProfileError& error) {
  std::string text = error.file;
  if (error.line != 0) {
    text += ':' + std::to_string(error.line) + ':' + std::to_string(error.column);
  }
  text += ": ";
  if (!error.place.empty()) text += error.place + ": ";
  if (!error.path.empty()) text += error.path + ": ";
  text += error.message;
  return text;
}

ProfileError with_limit_hint(ProfileError error, std::string_view hint) {
  if (!error.names_document_limit) return error;
  const std::size_t at = error.message.find(kDocumentLimitOption);
  if (at != std::string::npos) error.message.insert(at, hint);
  return error;
}

}  // namespace tavu_io
