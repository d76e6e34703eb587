// tavu_profile.SelectionWarning: a selection argument that names nothing in the profile (a tile,
// kernel, operation text, phase, metadata name or value that no sample has). Such a selection is
// likely a typing error, yet its empty answer is a valid one, so the call still returns it; the
// warning names what does occur nearest (did you mean).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>
#include <tavu_profile/query.hpp>
#include <tavu_profile/selection_check.hpp>

namespace tavu_python {

// Creates the warning class and adds it to the module.
void bind_selection_warning(pybind11::module_& module);

// Issues one SelectionWarning per miss, naming the argument as the call takes it
// ("kernel: 'sofmax' matches no kernel in the profile; did you mean 'softmax'?"); `filters` are
// the metadata filters given (a name missed is shown with its value), `profile` says which
// profile ("the profile", "profile a"). Tiles share one warning. Needs the GIL; raises
// (error_already_set) when a warning filter turns the warning into an error.
void warn_about_misses(const std::vector<tavu_profile::SelectionMiss>& misses,
                       std::span<const tavu_profile::MetadataFilter> filters,
                       std::string_view profile);

}  // namespace tavu_python
