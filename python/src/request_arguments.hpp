// Keyword arguments from the library's request field lists (tavu_profile/request_fields.hpp): a
// bound function takes one typed parameter a field, with the field's name and default, parses
// them once into the request, and gives a request back as keyword arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <tavu_profile/request_fields.hpp>

#include "arguments.hpp"
#include "typed_argument.hpp"

namespace tavu_python {

// How one kind of value is a keyword argument: the Parameter type that signatures show, its
// parser (raising TypeError or ValueError that name the argument), and the value as Python.
template <class Kind>
struct KindArgument;

template <class T>
struct KindArgument<tavu_profile::request_kinds::Choice<T>> {
  using Parameter = StrArg;
  using Names = tavu_profile::ChoiceNames<T>;
  template <class Field>
  static T parse(pybind11::handle value, const Field& field, std::uint64_t /*clock_hz*/) {
    const auto names = Names::accepted();
    return *Names::parse(names[parse_name(value, field.name.data(), names)]);
  }
  static pybind11::object python(const T& value) {
    return pybind11::str(std::string(Names::name(value)));
  }
};

template <class T>
struct KindArgument<tavu_profile::request_kinds::OptionalChoice<T>> {
  using Parameter = OptionalStrArg;
  using Choice = KindArgument<tavu_profile::request_kinds::Choice<T>>;
  template <class Field>
  static std::optional<T> parse(pybind11::handle value, const Field& field,
                                std::uint64_t clock_hz) {
    if (value.is_none()) return std::nullopt;
    return Choice::parse(value, field, clock_hz);
  }
  static pybind11::object python(const std::optional<T>& value) {
    return value ? Choice::python(*value) : pybind11::none();
  }
};

template <>
struct KindArgument<tavu_profile::request_kinds::Text> {
  using Parameter = OptionalStrArg;
  template <class Field>
  static std::optional<std::string> parse(pybind11::handle value, const Field& field,
                                          std::uint64_t /*clock_hz*/) {
    return parse_optional_text(value, field.name.data());
  }
  static pybind11::object python(const std::optional<std::string>& value) {
    return value ? pybind11::object(python_text(*value)) : pybind11::none();
  }
};

template <>
struct KindArgument<tavu_profile::request_kinds::Tiles> {
  using Parameter = NumbersArg;
  template <class Field>
  static std::set<std::uint32_t> parse(pybind11::handle value, const Field& field,
                                       std::uint64_t /*clock_hz*/) {
    return parse_number_set(value, field.name.data());
  }
  static pybind11::object python(const std::set<std::uint32_t>& value);
};

template <>
struct KindArgument<tavu_profile::request_kinds::Phases> {
  using Parameter = PhasesArg;
  template <class Field>
  static tavu_profile::PhaseSelection parse(pybind11::handle value, const Field& field,
                                            std::uint64_t /*clock_hz*/) {
    return parse_phase_selection(value, field.name.data());
  }
  // Whole phases as numbers, then single instances as (phase, epoch) pairs.
  static pybind11::object python(const tavu_profile::PhaseSelection& value);
};

template <>
struct KindArgument<tavu_profile::request_kinds::MetadataFilters> {
  using Parameter = MetadataFiltersArg;
  template <class Field>
  static std::vector<tavu_profile::MetadataFilter> parse(pybind11::handle value,
                                                         const Field& field,
                                                         std::uint64_t /*clock_hz*/) {
    return parse_metadata_filters(value, field.name.data());
  }
  // (NAME, VALUE or None) pairs.
  static pybind11::object python(const std::vector<tavu_profile::MetadataFilter>& value);
};

template <>
struct KindArgument<tavu_profile::request_kinds::Time> {
  using Parameter = TimePointArg;
  template <class Field>
  static std::optional<std::uint64_t> parse(pybind11::handle value, const Field& field,
                                            std::uint64_t clock_hz) {
    return parse_time_point(value, field.name.data(), clock_hz,
                            field.kind.bound == tavu_profile::request_kinds::TimeBound::To);
  }
  static pybind11::object python(const std::optional<std::uint64_t>& value) {
    return value ? pybind11::object(pybind11::int_(*value)) : pybind11::none();
  }
};

template <>
struct KindArgument<tavu_profile::request_kinds::Flag> {
  using Parameter = bool;
  template <class Field>
  static bool parse(pybind11::handle value, const Field& /*field*/, std::uint64_t /*clock_hz*/) {
    return value.cast<bool>();
  }
  static pybind11::object python(bool value) { return pybind11::bool_(value); }
};

template <class T>
struct KindArgument<tavu_profile::request_kinds::Count<T>> {
  using Parameter = IntArg;
  template <class Field>
  static T parse(pybind11::handle value, const Field& field, std::uint64_t /*clock_hz*/) {
    return static_cast<T>(parse_unsigned(value, field.name.data(), std::numeric_limits<T>::max()));
  }
  static pybind11::object python(T value) { return pybind11::int_(value); }
};

template <class T>
struct KindArgument<tavu_profile::request_kinds::OptionalCount<T>> {
  using Parameter = OptionalIntArg;
  template <class Field>
  static std::optional<T> parse(pybind11::handle value, const Field& field,
                                std::uint64_t /*clock_hz*/) {
    const auto number =
        parse_optional_unsigned(value, field.name.data(), std::numeric_limits<T>::max());
    if (!number) return std::nullopt;
    return field.kind.normalised(static_cast<T>(*number));
  }
  static pybind11::object python(const std::optional<T>& value) {
    return value ? pybind11::object(pybind11::int_(*value)) : pybind11::none();
  }
};

template <class Field>
using ArgumentOf = KindArgument<typename Field::kind_type>;

// The default of a field's keyword argument: the request's own default as Python, () for a list.
template <class Request, class Field>
pybind11::object default_argument(const Field& field) {
  if constexpr (Field::kind_type::repeatable) {
    return pybind11::tuple();
  } else {
    return ArgumentOf<Field>::python(field.get(Request{}));
  }
}

// ValueError "END: VALUE is not after START (N cycles, M cycles)", VALUE as the call gave it.
[[noreturn]] void raise_window_error(const tavu_profile::EmptyWindow& window,
                                     pybind11::handle end_value);

// The keyword arguments of a request as a call gave them; parse() makes the request.
template <class Request, const auto& Fields>
class RequestArguments {
 public:
  static constexpr std::size_t kCount = std::tuple_size_v<std::decay_t<decltype(Fields)>>;

  explicit RequestArguments(std::array<pybind11::object, kCount> values)
      : values_(std::move(values)) {}

  // The request on a profile whose clock is clock_hz (which converts times given as text).
  // Raises TypeError or ValueError naming the argument; needs the GIL.
  Request parse(std::uint64_t clock_hz) const {
    Request request{};
    tavu_profile::for_each_field_indexed(Fields, [&](std::size_t index, const auto& field) {
      field.set(request, ArgumentOf<std::decay_t<decltype(field)>>::parse(values_[index], field,
                                                                         clock_hz));
    });
    if (const auto window = tavu_profile::empty_window(Fields, request)) {
      raise_window_error(*window, values_[window->end_index]);
    }
    return request;
  }

 private:
  std::array<pybind11::object, kCount> values_;
};

// An argument as the object the call passed.
template <class Type>
pybind11::object argument_object(const Typed<Type>& argument) {
  return pybind11::reinterpret_borrow<pybind11::object>(argument.value);
}
inline pybind11::object argument_object(bool argument) {
  return pybind11::bool_(argument);
}

// Binds `body` as `name` on `scope` (a module or a class): the parameters `Leading` (with their
// py::arg in `leading`), then one keyword argument a field of `Fields`, each with its name, type
// and default; body(leading..., RequestArguments<Request, Fields>) runs the call.
template <class Request, const auto& Fields, class... Leading, class Scope, class Body,
          class... LeadingArgs>
void def_request_function(Scope& scope, const char* name, Body body,
                          std::tuple<LeadingArgs...> leading, const char* doc) {
  using FieldList = std::decay_t<decltype(Fields)>;
  using Arguments = RequestArguments<Request, Fields>;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto function = [body](
                        Leading... before,
                        typename ArgumentOf<std::tuple_element_t<I, FieldList>>::Parameter... fields) {
      return body(before..., Arguments({argument_object(fields)...}));
    };
    const auto field_arguments = std::make_tuple(pybind11::arg_v(
        std::get<I>(Fields).name.data(), default_argument<Request>(std::get<I>(Fields)))...);
    std::apply(
        [&](const auto&... extras) { scope.def(name, function, extras..., doc); },
        std::tuple_cat(leading, field_arguments));
  }(std::make_index_sequence<std::tuple_size_v<FieldList>>{});
}

// The fields of `request` as keyword arguments that give it again: all of them, or (changed_only)
// those that differ from the default request's.
template <const auto& Fields, class Request>
pybind11::dict keyword_arguments(const Request& request, bool changed_only) {
  pybind11::dict arguments;
  tavu_profile::for_each_field(Fields, [&](const auto& field) {
    using Field = std::decay_t<decltype(field)>;
    const typename Field::value_type value = field.get(request);
    if (changed_only && value == field.get(Request{})) return;
    arguments[field.name.data()] = ArgumentOf<Field>::python(value);
  });
  return arguments;
}

}  // namespace tavu_python
