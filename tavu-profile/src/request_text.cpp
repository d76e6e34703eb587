/*
 * Parses a phase selector written N or N/E, and builds the messages that quote a refused text and
 * say why.
 */
#include <tavu_profile/request_text.hpp>

namespace tavu_profile {

// The text goes between the quotes unescaped; the 2 in the reservation is for the quotes.
std::string quoted_then(std::string_view text, std::string_view what) {
  std::string message;
  message.reserve(text.size() + what.size() + 2);
  message += '"';
  message += text;
  message += '"';
  message += what;
  return message;
}

std::expected<PhaseSelector, std::string> parse_phase_selector(std::string_view text) {
  const auto refuse = [text](const std::string& why) {
    std::string message = quoted_then(text, " is not a phase N or a phase instance N/E: ");
    message += why;
    return std::unexpected(std::move(message));
  };
  const std::size_t slash = text.find('/');
  // Without a slash, substr gets npos and takes the whole text. "3/7" gives phase 3 and epoch 7.
  const auto phase = parse_decimal<std::uint32_t>(text.substr(0, slash));
  if (!phase) return refuse(phase.error());
  // The epoch stays empty here, which keeps "3" distinct from "3/0".
  if (slash == std::string_view::npos) return PhaseSelector{.phase = *phase, .epoch = {}};
  const auto epoch = parse_decimal<std::uint32_t>(text.substr(slash + 1));
  if (!epoch) return refuse(epoch.error());
  return PhaseSelector{.phase = *phase, .epoch = *epoch};
}

}  // namespace tavu_profile
