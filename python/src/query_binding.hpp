// What other bindings share with Profile.query: its arguments.
#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>
#include <tavu_profile/query.hpp>

namespace tavu_python {

// The Query of Profile.query's arguments, with its names and values (less the window, which
// needs a clock: set_window); raises ValueError or TypeError naming the argument. A time given to
// `at` is converted with clock_hz. `sort` names a group order; diff() parses its own and passes
// None.
tavu_profile::Query parse_query(pybind11::handle group_by, pybind11::handle sort,
                                pybind11::handle kind, pybind11::handle kernel,
                                pybind11::handle operation, pybind11::handle tiles,
                                pybind11::handle phases, pybind11::handle metadata,
                                pybind11::handle metadata_key, pybind11::handle at,
                                bool shared_clock, pybind11::handle limit, pybind11::handle samples,
                                std::uint64_t clock_hz);

// Sets the query's window from Profile.query's start and end (cycles or times, None for an open
// side) on a profile whose clock is clock_hz; raises ValueError when end is not after start.
void set_window(tavu_profile::Query& query, pybind11::handle start, pybind11::handle end,
                std::uint64_t clock_hz);

}  // namespace tavu_python
