// A request in words, for the first lines of tables: every field that the request's field list
// gives words, in the order a reader takes them (what is selected, how it is grouped, ordered and
// cut, and on which clock), with the field's value written in.
#pragma once

#include <array>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tavu_profile/request_fields.hpp>
#include <tavu_profile/result_fields.hpp>

#include "table_output.hpp"

namespace tavu_prof {

// "phases 1 2, phase instances 3/1"; empty for an empty selection.
std::string phase_selection_words(const tavu_profile::PhaseSelection& selection);
// "\"NAME\"" or "\"NAME\"=\"VALUE\"".
std::string metadata_filter_words(const tavu_profile::MetadataFilter& filter);

// A value that holds something, as a description writes it.
template <class Kind, class Value>
std::string value_words(const Value& value) {
  namespace kinds = tavu_profile::request_kinds;
  if constexpr (requires { typename Kind::Names; }) {
    if constexpr (tavu_profile::field_types::is_optional<Value>) {
      return std::string(Kind::Names::shown_name(*value));
    } else {
      return std::string(Kind::Names::shown_name(value));
    }
  } else if constexpr (std::is_same_v<Kind, kinds::Text>) {
    return quote_text(*value);
  } else if constexpr (std::is_same_v<Kind, kinds::Tiles>) {
    return fmt::format("{}", fmt::join(value, " "));
  } else if constexpr (std::is_same_v<Kind, kinds::Phases>) {
    return phase_selection_words(value);
  } else if constexpr (tavu_profile::field_types::is_optional<Value>) {
    return fmt::format("{}", *value);
  } else {
    return fmt::format("{}", value);
  }
}

template <class Request, class Fields>
std::string describe_request(const Fields& fields, const Request& request) {
  using tavu_profile::RequestRole;
  constexpr std::array kReadingOrder{RequestRole::Select, RequestRole::Group, RequestRole::Order,
                                     RequestRole::Limit, RequestRole::Clock};
  std::string text;
  for (const RequestRole role : kReadingOrder) {
    tavu_profile::for_each_field(fields, [&](const auto& field) {
      using Field = std::decay_t<decltype(field)>;
      using Kind = typename Field::kind_type;
      const auto& phrase = field.phrase;
      if (field.role != role || (phrase.applies != nullptr && !phrase.applies(request))) return;
      const typename Field::value_type value = field.get(request);
      if (!tavu_profile::holds_value(value)) {
        text += phrase.absent;
      } else if (!phrase.given.empty()) {
        if constexpr (std::is_same_v<Kind, tavu_profile::request_kinds::MetadataFilters>) {
          for (const tavu_profile::MetadataFilter& filter : value)
            text += fmt::format(fmt::runtime(phrase.given), metadata_filter_words(filter));
        } else {
          text += fmt::format(fmt::runtime(phrase.given), value_words<Kind>(value));
        }
      }
    });
  }
  return text;
}

}  // namespace tavu_prof
