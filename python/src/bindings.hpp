// The parts of the extension module tavu_profile._core, each bound by its own file.
#pragma once

#include <vector>

#include <pybind11/pybind11.h>

#include "profile_handle.hpp"

namespace tavu_python {

using ProfileClass = pybind11::class_<ProfileData, ProfileHandle>;

// Profile, read() and generate(); returns the Profile class for the other parts to extend.
ProfileClass bind_profile(pybind11::module_& module);
// Profile.query and its result types.
void bind_query(pybind11::module_& module, ProfileClass& profile);
// Profile.exchange and its result types.
void bind_exchange(pybind11::module_& module, ProfileClass& profile);
// Profile.phases and its result type.
void bind_phases(pybind11::module_& module, ProfileClass& profile);
// Profile.tile_heatmap and its result type.
void bind_heatmap(pybind11::module_& module, ProfileClass& profile);
// Profile.info.
void bind_summary(ProfileClass& profile);
// Profile.summary and Profile.report.
void bind_overview(ProfileClass& profile);
// diff() and its result type.
void bind_diff(pybind11::module_& module);
// calibrate(), read_database() and the database types.
void bind_calibration(pybind11::module_& module);
// CalibrationState, calibration_state() and merge_states().
void bind_calibration_state(pybind11::module_& module);

// __eq__ of a bound type by its C++ equality; NotImplemented for an object of another type.
template <class T>
pybind11::object equal_values(const T& left, pybind11::handle right) {
  if (!pybind11::isinstance<T>(right))
    return pybind11::reinterpret_borrow<pybind11::object>(Py_NotImplemented);
  return pybind11::bool_(left == right.cast<const T&>());
}

// A list of Python views of the elements of `items`, each keeping `owner` (the Python object that
// owns `items`) alive. Needs the GIL.
template <class T>
pybind11::list element_views(const std::vector<T>& items, pybind11::handle owner) {
  pybind11::list views;
  for (const T& item : items) {
    views.append(pybind11::cast(&item, pybind11::return_value_policy::reference_internal, owner));
  }
  return views;
}

}  // namespace tavu_python
