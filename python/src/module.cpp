// The extension module tavu_profile._core; the package tavu_profile re-exports it.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "profile_error.hpp"
#include "selection_warnings.hpp"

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
  tavu_python::bind_overview(profile);
}
