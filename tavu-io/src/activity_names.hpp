// The names of exchange activity kinds in profile files ("send", "receive", "partner_busy"),
// shared by every form's reader and writer.
#pragma once

#include <optional>
#include <string_view>

#include <tavu_package/profile.hpp>

namespace tavu_io::detail {

inline std::string_view activity_name(tavu_package::ExchangeActivityKind kind) noexcept {
  switch (kind) {
    case tavu_package::ExchangeActivityKind::Send:
      return "send";
    case tavu_package::ExchangeActivityKind::Receive:
      return "receive";
    case tavu_package::ExchangeActivityKind::PartnerBusy:
      return "partner_busy";
  }
  return "send";
}

// The kind named `name` exactly; nothing for any other text.
inline std::optional<tavu_package::ExchangeActivityKind> parse_activity_kind(
    std::string_view name) noexcept {
  if (name == "send") return tavu_package::ExchangeActivityKind::Send;
  if (name == "receive") return tavu_package::ExchangeActivityKind::Receive;
  if (name == "partner_busy") return tavu_package::ExchangeActivityKind::PartnerBusy;
  return std::nullopt;
}

}  // namespace tavu_io::detail
