// The forms of a query's result: the QueryReport as JSON (field names as in C++), as tables for
// people, and as CSV.
#pragma once

#include <string>
#include <string_view>

#include <tavu_profile/query.hpp>

#include <tavu_io/json_writer.hpp>

namespace tavu_prof {

// The whole report as one JSON document and a newline.
std::string query_json(const tavu_profile::QueryReport& report);

// A header (profile, span, matched samples, the query in words), the group table and, when
// samples were listed, the table of the longest samples. `all_groups` is the result of `query`
// run without its limit: the table's "% of work" is a share of the work of every matched sample,
// and a table sorted by name orders numbers by value (tile 2 before tile 10) before it keeps the
// first query.limit groups.
std::string query_table(tavu_profile::QueryReport all_groups, const tavu_profile::Query& query,
                        std::string_view file, bool colour);

// One CSV table: the groups (a row each, the grouping's dimensions as columns), or with
// `samples` the listed samples.
std::string query_csv(const tavu_profile::QueryReport& report, const tavu_profile::Query& query,
                      bool samples);

}  // namespace tavu_prof
