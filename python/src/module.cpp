// The extension module tavu_profile._core; the package tavu_profile re-exports it.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "arguments.hpp"
#include "bindings.hpp"
#include "profile_error.hpp"
#include "selection_warnings.hpp"

// Fills the extension by calling one bind function after another, then adds a small helper for
// parsing times. bind_profile must run before the binders that take its result, because they
// attach their methods to the class object it returns. Python runs this body when the extension is
// imported, and an exception thrown here makes that import fail.
PYBIND11_MODULE(_core, module) {
  module.doc() = "The compiled half of tavu_profile; use the package tavu_profile instead.";
  module.attr("__version__") = TAVU_VERSION;
  tavu_python::bind_profile_error(module);
  tavu_python::bind_selection_warning(module);
  tavu_python::ProfileClass profile = tavu_python::bind_profile(module);
  tavu_python::bind_summary(profile);
  tavu_python::bind_query(module, profile);
  tavu_python::bind_diff(module);
  tavu_python::bind_exchange(module, profile);
  tavu_python::bind_phases(module, profile);
  tavu_python::bind_heatmap(module, profile);
  tavu_python::bind_calibration(module);
  tavu_python::bind_calibration_state(module);
  // The library's parser of cycles and times, for the package's plots.
  module.def(
      "_time_cycles",
      [](const std::string& text, std::uint64_t clock_hz, const std::string& name, bool round_up) {
        // The pointer from c_str() holds for the whole call, since name outlives it.
        return tavu_python::text_time_cycles(text, name.c_str(), clock_hz, round_up);
      },
      pybind11::arg("text"), pybind11::arg("clock_hz"), pybind11::arg("name"),
      pybind11::arg("round_up") = false);
  tavu_python::bind_overview(profile);
}
