// A request's options on the command line, declared by the library's field list
// (tavu_profile/request_fields.hpp): one option a field, listed in the order of their roles, with
// the field's help, value name and text check. The texts given become the request once the
// profile's clock is known.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <tavu_profile/request_fields.hpp>
#include <tavu_profile/result_fields.hpp>

namespace tavu_prof {

// The names joined by '|', as help lists choices.
std::string choice_forms(std::span<const std::string_view> names);

// A CLI11 check by a library check of one text.
CLI::Validator library_check(std::expected<void, std::string> (*check)(std::string_view));

// CommandError for a text that gave no value: kExitInput for a time on a profile without a clock,
// kExitUsage otherwise. "--OPTION TEXT: MESSAGE".
[[noreturn]] void throw_text_error(std::string_view option, std::string_view text,
                                   const tavu_profile::RequestTextError& error);

// CommandError(kExitUsage) "--to TEXT is not after --from TEXT", each time shown with its cycles.
[[noreturn]] void throw_window_error(const tavu_profile::EmptyWindow& window,
                                     std::string_view start_text, std::string_view end_text);

// Whether `text` is a whole number of cycles (which needs no clock).
bool is_cycles_text(std::string_view text);

// The help line of a field: its "{}" replaced by the accepted forms (a choice's names, the forms
// of a time) or by `default_text` (a count's default).
template <class Field>
std::string option_help(const Field& field, std::string_view default_text) {
  using Kind = typename Field::kind_type;
  if constexpr (std::is_same_v<Kind, tavu_profile::request_kinds::Time>) {
    return fmt::format(fmt::runtime(field.help), tavu_profile::kTimePointHelp);
  } else if constexpr (requires { typename Kind::Names; }) {
    return fmt::format(fmt::runtime(field.help), choice_forms(Kind::Names::shown()));
  } else {
    return fmt::format(fmt::runtime(field.help), default_text);
  }
}

// The check of one text of a kind: the library's, or for a choice CLI11's membership test of the
// accepted names (whose message names them all).
template <class Kind>
CLI::Validator text_check() {
  if constexpr (requires { typename Kind::Names; }) {
    const auto accepted = Kind::Names::accepted();
    return CLI::IsMember(std::vector<std::string>(accepted.begin(), accepted.end()));
  } else {
    return library_check(&Kind::check);
  }
}

// The default of a field in a default request, as help shows it; empty where there is nothing to
// show (absent, empty, false, 0).
template <class Request, class Field>
std::string default_text(const Field& field) {
  using Kind = typename Field::kind_type;
  using Value = typename Field::value_type;
  namespace types = tavu_profile::field_types;
  const Value value = field.get(Request{});
  if constexpr (requires { typename Kind::Names; }) {
    if constexpr (types::is_optional<Value>) {
      return value ? std::string(Kind::Names::shown_name(*value)) : std::string();
    } else {
      return std::string(Kind::Names::shown_name(value));
    }
  } else if constexpr (std::is_integral_v<Value> && !std::is_same_v<Value, bool>) {
    return value == 0 ? std::string() : std::to_string(value);
  } else if constexpr (types::is_optional<Value> && std::is_integral_v<types::unwrapped<Value>>) {
    return value ? std::to_string(*value) : std::string();
  } else {
    return {};
  }
}

template <class Request, const auto& Fields>
class RequestOptions {
  static constexpr std::size_t kCount = std::tuple_size_v<std::decay_t<decltype(Fields)>>;

 public:
  // A command's own default for one of its options, given as the option's text: used when the
  // option is not given, and shown where the help line says the default.
  struct CommandDefault {
    std::string_view option;
    std::string_view text;
  };

  // Adds one option a field to `command`, by role, then in list order.
  void add_to(CLI::App& command, std::initializer_list<CommandDefault> defaults = {}) {
    tavu_profile::for_each_field_indexed(Fields, [&](std::size_t index, const auto& field) {
      for (const CommandDefault& given : defaults) {
        if (field.option == given.option) defaults_[index] = given.text;
      }
    });
    constexpr auto kLastRole = static_cast<std::uint8_t>(tavu_profile::RequestRole::Detail);
    for (std::uint8_t role = 0; role <= kLastRole; ++role) {
      tavu_profile::for_each_field_indexed(Fields, [&](std::size_t index, const auto& field) {
        if (static_cast<std::uint8_t>(field.role) == role) add_option(command, index, field);
      });
    }
  }

  // The request for a profile whose clock is clock_hz. Throws CommandError (throw_text_error,
  // throw_window_error).
  Request request(std::uint64_t clock_hz) const { return build(clock_hz, true); }

  // The request as far as it needs no clock (a time with a unit is left out) and with its window
  // not compared, for checks before any file is read.
  Request request_without_clock() const { return build(std::nullopt, false); }

  // Refuses, before any file is read, a window in cycles that does not end after it starts
  // (throw_window_error).
  void check_without_clock() const { build(std::nullopt, true); }

 private:
  template <class Field>
  void add_option(CLI::App& command, std::size_t index, const Field& field) {
    using Kind = typename Field::kind_type;
    const std::string name = "--" + std::string(field.option);
    const std::string shown_default = defaults_[index].empty()
                                          ? default_text<Request>(field)
                                          : std::string(defaults_[index]);
    const std::string help = option_help(field, shown_default);
    if constexpr (std::is_same_v<Kind, tavu_profile::request_kinds::Flag>) {
      command.add_flag(name, flags_[index], help);
    } else {
      CLI::Option* option = Kind::repeatable ? command.add_option(name, repeated_[index], help)
                                             : command.add_option(name, single_[index], help);
      option->check(text_check<Kind>())->option_text(std::string(field.value_name));
      if (!shown_default.empty()) option->default_str(shown_default);
    }
  }

  // The texts given for a field (its command default when it was not given); "true" for a flag
  // given. Only one of a field's three stores is ever filled.
  std::vector<std::string> texts(std::size_t index) const {
    if (flags_[index]) return {"true"};
    if (!repeated_[index].empty()) return repeated_[index];
    if (single_[index]) return {*single_[index]};
    if (!defaults_[index].empty()) return {std::string(defaults_[index])};
    return {};
  }

  Request build(std::optional<std::uint64_t> clock_hz, bool compare_window) const {
    Request request{};
    tavu_profile::for_each_field_indexed(Fields, [&](std::size_t index, const auto& field) {
      using Kind = typename std::decay_t<decltype(field)>::kind_type;
      const std::vector<std::string> given = texts(index);
      if (given.empty()) return;
      if constexpr (std::is_same_v<Kind, tavu_profile::request_kinds::Time>) {
        if (!clock_hz && !is_cycles_text(given.back())) return;
      }
      auto value = field.kind.from_texts(given, clock_hz.value_or(0));
      if (!value) throw_text_error(field.option, given.back(), value.error());
      field.set(request, std::move(*value));
    });
    if (const auto window = tavu_profile::empty_window(Fields, request);
        compare_window && window) {
      throw_window_error(*window, texts(window->start_index).back(),
                         texts(window->end_index).back());
    }
    return request;
  }

  std::array<std::vector<std::string>, kCount> repeated_{};
  std::array<std::optional<std::string>, kCount> single_{};
  std::array<bool, kCount> flags_{};
  std::array<std::string_view, kCount> defaults_{};
};

}  // namespace tavu_prof
