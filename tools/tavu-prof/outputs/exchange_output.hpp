// The table and CSV forms of an exchange report; its JSON is the report's field list.
#pragma once

#include <string>
#include <string_view>

#include <tavu_profile/exchange_report.hpp>

namespace tavu_prof {

// For people: the file and steps counted, then the total, the tiles and the listed steps, each
// role with its share of the window. `order` says how the rows are ordered and cut.
std::string exchange_table(const tavu_profile::ExchangeReport& report, std::string_view file,
                           std::string_view order, bool colour);

// One table: the total, every tile and every listed step, told apart by the "scope" column.
std::string exchange_csv(const tavu_profile::ExchangeReport& report);

}  // namespace tavu_prof
