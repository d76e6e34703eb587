// Turning Python arguments into the library's values, with errors that name the argument and the
// accepted values; and turning the library's texts into Python strings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <tavu_profile/calibration_tolerance.hpp>
#include <tavu_profile/query.hpp>
#include <tavu_profile/request_text.hpp>

namespace tavu_python {

// The position of `value` in `names`. Raises ValueError "ARGUMENT: 'value' is not one of a, b, c"
// for any other text, TypeError for a value that is not a str.
std::size_t parse_name(pybind11::handle value, const char* argument,
                       std::span<const std::string_view> names);

// An integer from 0 to `maximum` (anything with __index__: int, numpy integers). Raises TypeError
// for other types and ValueError "ARGUMENT: V is out of range (0 to MAXIMUM)".
std::uint64_t parse_unsigned(pybind11::handle value, const char* argument, std::uint64_t maximum);

// None, or an integer as parse_unsigned.
std::optional<std::uint64_t> parse_optional_unsigned(pybind11::handle value, const char* argument,
                                                     std::uint64_t maximum);

// `text` in cycles of a clock of clock_hz, read by the library's parser of cycles and times
// (tavu_profile::TimePoint, as the tool reads --at, --from and --to): a time between two cycles
// gives the cycle running at it, or with round_up the first cycle that starts at or after it (the
// end of a window). Raises ValueError naming the argument.
std::uint64_t text_time_cycles(const std::string& text, const char* argument,
                               std::uint64_t clock_hz, bool round_up = false);

// None; an integer as parse_unsigned (cycles); a str as text_time_cycles; or a float, as cycles
// (tavu_profile._times.to_cycles). Raises TypeError or ValueError naming the argument; needs the
// GIL.
std::optional<std::uint64_t> parse_time_point(pybind11::handle value, const char* argument,
                                              std::uint64_t clock_hz, bool round_up = false);

// One 32-bit number or an iterable of them (physical tiles, phases). A str is refused.
std::set<std::uint32_t> parse_number_set(pybind11::handle value, const char* argument);

// Whole phases and single phase instances: one phase number, one (phase, epoch) pair (a tuple or
// list of two integers) inside an iterable, or an iterable of both: an integer item selects every
// epoch of its phase, a pair one phase instance. A bare pair is an iterable of two phases. A str
// is refused.
tavu_profile::PhaseSelection parse_phase_selection(pybind11::handle value, const char* argument);

// A text taken byte for byte: str (as UTF-8) or bytes. Raises TypeError for other types and
// ValueError for a str with a lone surrogate, which has no UTF-8 form.
std::string parse_text(pybind11::handle value, const char* argument);
std::optional<std::string> parse_optional_text(pybind11::handle value, const char* argument);

// Metadata filters: an iterable whose items are "NAME", "NAME=VALUE" (split at the first "="),
// or a pair (NAME, VALUE or None); or a mapping NAME -> VALUE or None.
std::vector<tavu_profile::MetadataFilter> parse_metadata_filters(pybind11::handle value,
                                                                 const char* argument);

// A tolerance as the tool takes one: a str ("5%" or "0.05") or a number, a fraction below 1.
// Raises TypeError for other types and ValueError with the library's reason.
tavu_profile::CalibrationTolerance parse_tolerance(pybind11::handle value);

// A file path: str, bytes or os.PathLike. Raises TypeError for other types and ValueError for a
// name with a NUL byte (the system would cut the name there).
std::filesystem::path parse_path(pybind11::handle value, const char* argument);

// A text of the library as str. Texts of a profile are valid UTF-8 (the reader checks them); an
// invalid byte would show as a backslash escape rather than fail.
pybind11::str python_text(std::string_view text);
// An ordered map of texts (group dimensions, calibration keys) as a dict in the map's order.
pybind11::dict python_dict(const std::map<std::string, std::string>& map);
// A file name as str, undecodable bytes kept as os.fsdecode keeps them.
pybind11::str path_text(std::string_view text);

}  // namespace tavu_python
