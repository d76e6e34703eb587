// Placeholder until the exchange report lands.
#include <tavu_profile/exchange_report.hpp>

namespace tavu_profile {

void ExchangeRoleTotals::add(const ExchangeRoleCycles&, std::uint64_t) {}

ExchangeReport exchange_report(const tavu_package::ProfileReport&, const ExchangeSelection&) {
  return {};
}

}  // namespace tavu_profile
