/*
 * Stops a request that groups by metadata without naming a key, using the parsed query alone.
 */
#include "query_options.hpp"

#include "command_error.hpp"

namespace tavu_prof {

void check_grouping(const tavu_profile::Query& query) {
  if (query.group_by == tavu_profile::GroupBy::Metadata && !query.metadata_key) {
    throw CommandError(kExitUsage,
                       "--group-by metadata needs --metadata-key NAME (the entry to group on)");
  }
}

}  // namespace tavu_prof
