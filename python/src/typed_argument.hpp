// Arguments that the bindings take as they come and check themselves (arguments.hpp), shown in
// signatures (help(), __doc__) under the Python type that they accept rather than as "handle".
#pragma once

#include <pybind11/pybind11.h>

namespace tavu_python {

// A Python argument of any type, named `Type::name` in signatures. It converts to the handle
// that the parse_* functions take; the argument stays alive for the call.
template <class Type>
struct Typed {
  pybind11::handle value;
  operator pybind11::handle() const noexcept { return value; }  // NOLINT: implicit on purpose
};

namespace argument_types {
using pybind11::detail::const_name;
struct Str {
  static constexpr auto name = const_name("str");
};
struct OptionalStr {
  static constexpr auto name = const_name("str | None");
};
struct Int {
  static constexpr auto name = const_name("int");
};
struct OptionalInt {
  static constexpr auto name = const_name("int | None");
};
struct Numbers {
  static constexpr auto name = const_name("int | Iterable[int]");
};
struct Phases {
  static constexpr auto name = const_name("int | Iterable[int | tuple[int, int]]");
};
struct MetadataFilters {
  static constexpr auto name =
      const_name("Iterable[str | tuple[str, str | None]] | Mapping[str, str | None]");
};
struct MetadataNames {
  static constexpr auto name = const_name("str | Iterable[str]");
};
struct TimePoint {
  static constexpr auto name = const_name("int | float | str | None");
};
struct Path {
  static constexpr auto name = const_name("str | bytes | os.PathLike");
};
struct Profiles {
  static constexpr auto name = const_name("Iterable[Profile | str | bytes | os.PathLike]");
};
struct ProfileOrPath {
  static constexpr auto name = const_name("Profile | str | bytes | os.PathLike");
};
struct States {
  static constexpr auto name = const_name("Iterable[CalibrationState]");
};
struct Baseline {
  static constexpr auto name =
      const_name("Profile | CalibrationDatabase | str | bytes | os.PathLike | None");
};
struct Tolerance {
  static constexpr auto name = const_name("str | float");
};
struct ChangeKinds {
  static constexpr auto name = const_name("str | Iterable[str]");
};
struct Slowdowns {
  static constexpr auto name = const_name("Mapping[str, float]");
};
struct Fraction {
  static constexpr auto name = const_name("float");
};
}  // namespace argument_types

using StrArg = Typed<argument_types::Str>;
using OptionalStrArg = Typed<argument_types::OptionalStr>;
using IntArg = Typed<argument_types::Int>;
using OptionalIntArg = Typed<argument_types::OptionalInt>;
using NumbersArg = Typed<argument_types::Numbers>;
using PhasesArg = Typed<argument_types::Phases>;
using MetadataFiltersArg = Typed<argument_types::MetadataFilters>;
using MetadataNamesArg = Typed<argument_types::MetadataNames>;
using TimePointArg = Typed<argument_types::TimePoint>;
using PathArg = Typed<argument_types::Path>;
using ProfilesArg = Typed<argument_types::Profiles>;
using ProfileOrPathArg = Typed<argument_types::ProfileOrPath>;
using StatesArg = Typed<argument_types::States>;
using BaselineArg = Typed<argument_types::Baseline>;
using ToleranceArg = Typed<argument_types::Tolerance>;
using ChangeKindsArg = Typed<argument_types::ChangeKinds>;
using SlowdownsArg = Typed<argument_types::Slowdowns>;
using FractionArg = Typed<argument_types::Fraction>;

}  // namespace tavu_python

namespace pybind11::detail {

// Takes any object: the binding checks it and raises errors that name the argument.
template <class Type>
struct type_caster<tavu_python::Typed<Type>> {
  PYBIND11_TYPE_CASTER(tavu_python::Typed<Type>, Type::name);
  bool load(handle source, bool /*convert*/) {
    value.value = source;
    return true;
  }
  static handle cast(const tavu_python::Typed<Type>& source, return_value_policy /*policy*/,
                     handle /*parent*/) {
    return source.value.inc_ref();
  }
};

}  // namespace pybind11::detail
