// Writing a profile that a subcommand made (generate, convert).
#pragma once

#include <string>

#include <tavu_package/profile_table.hpp>

namespace tavu_prof {

// Writes `table` to the file `path` in the form its name chooses (tavu_io::write_options_for:
// ".parquet" the columnar form, ".jsonl" the line form, otherwise one document; ".zst" compresses
// the JSON forms); an empty `path` writes one JSON document to standard output, which is refused
// as a usage error when standard output is a terminal. A failure throws CommandError.
void write_profile_output(const tavu_package::ProfileTable& table, const std::string& path);

}  // namespace tavu_prof
