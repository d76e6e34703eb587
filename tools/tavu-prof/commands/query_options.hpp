// The request options of `query` and `diff`, from the library's field lists, and the rule that
// their grouping by metadata names its key.
#pragma once

#include <tavu_profile/group_diff.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/request_fields.hpp>

#include "request_options.hpp"

namespace tavu_prof {

using QueryRequestOptions = RequestOptions<tavu_profile::Query, tavu_profile::query_request_fields>;
using DiffRequestOptions =
    RequestOptions<tavu_profile::DiffRequest, tavu_profile::diff_request_fields>;

// Refuses a query that groups by metadata without the entry to group on (which would put every
// step into "(missing)"). Throws CommandError(kExitUsage).
void check_grouping(const tavu_profile::Query& query);

// Refuses, before any file is read, a query that cannot be meant: check_grouping, then a window in
// cycles that does not end after it starts. Throws CommandError(kExitUsage).
template <class Options>
void check_query_options(const Options& options) {
  check_grouping(options.request_without_clock());
  options.check_without_clock();
}

}  // namespace tavu_prof
