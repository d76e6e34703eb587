// Writes the type stubs of the compiled module from their template, at build time:
//
//   tavu_profile_stub_writer TEMPLATE OUTPUT
//
// Each template line "@arguments NAME@" becomes the keyword arguments of request NAME, one line a
// field with its name, type and default, indented as the placeholder; "@choice aliases@" becomes a
// Literal alias of every choice's accepted names. Both come from the library's request field
// lists, as the module's own signatures do. Lines that start with "#@" are the template's own
// notes and are left out. Exits 1 with a message on an unknown placeholder or a
// file that cannot be read or written.
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include <tavu_profile/request_fields.hpp>
#include <tavu_profile/result_fields.hpp>

namespace {

namespace kinds = tavu_profile::request_kinds;

// The stub's alias of the names of a choice of T.
template <class T>
constexpr std::string_view choice_alias_name() {
  if constexpr (std::is_same_v<T, tavu_profile::GroupBy>) return "GroupByName";
  if constexpr (std::is_same_v<T, tavu_profile::SortBy>) return "SortName";
  if constexpr (std::is_same_v<T, tavu_profile::DiffSort>) return "DiffSortName";
  if constexpr (std::is_same_v<T, tavu_package::ProfileStepKind>) return "KindName";
}

// Texts are built by appending: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts)
    text += part;
  return text;
}

// The stub's type of a keyword argument of kind Kind (aliases from the template's head).
template <class Kind>
std::string stub_type() {
  if constexpr (requires { typename Kind::Names; }) {
    const std::string_view alias = choice_alias_name<typename Kind::Chosen>();
    return std::is_same_v<Kind, kinds::Choice<typename Kind::Chosen>>
               ? std::string(alias)
               : joined({"Optional[", alias, "]"});
  } else if constexpr (std::is_same_v<Kind, kinds::Text>) {
    return "Optional[Text]";
  } else if constexpr (std::is_same_v<Kind, kinds::Tiles>) {
    return "Numbers";
  } else if constexpr (std::is_same_v<Kind, kinds::Phases>) {
    return "Phases";
  } else if constexpr (std::is_same_v<Kind, kinds::MetadataFilters>) {
    return "MetadataFilters";
  } else if constexpr (std::is_same_v<Kind, kinds::Time>) {
    return "Optional[TimePoint]";
  } else if constexpr (std::is_same_v<Kind, kinds::Flag>) {
    return "bool";
  } else if constexpr (tavu_profile::field_types::is_optional<typename Kind::Value>) {
    return "Optional[int]";
  } else {
    return "int";
  }
}

// The default of a field as Python source, as the module's signature gives it.
template <class Request, class Field>
std::string stub_default(const Field& field) {
  using Kind = typename Field::kind_type;
  if constexpr (Kind::repeatable) {
    return "()";
  } else {
    const typename Field::value_type value = field.get(Request{});
    if constexpr (requires { typename Kind::Names; }) {
      if constexpr (std::is_same_v<Kind, kinds::Choice<typename Kind::Chosen>>) {
        return joined({"\"", Kind::Names::name(value), "\""});
      } else {
        return value ? joined({"\"", Kind::Names::name(*value), "\""}) : "None";
      }
    } else if constexpr (std::is_same_v<Kind, kinds::Flag>) {
      return value ? "True" : "False";
    } else if constexpr (tavu_profile::field_types::is_optional<typename Field::value_type>) {
      if constexpr (std::is_same_v<Kind, kinds::Text>) {
        return value ? joined({"\"", *value, "\""}) : "None";
      } else {
        return value ? std::to_string(*value) : "None";
      }
    } else {
      return std::to_string(value);
    }
  }
}

template <class Request, class Fields>
std::string arguments(const Fields& fields, const std::string& indent) {
  std::string text;
  tavu_profile::for_each_field(fields, [&](const auto& field) {
    using Field = std::decay_t<decltype(field)>;
    text += joined({indent, field.name, ": ", stub_type<typename Field::kind_type>(), " = ",
                    stub_default<Request>(field), ",\n"});
  });
  return text;
}

template <class T>
std::string choice_alias() {
  std::string text = joined({choice_alias_name<T>(), " = Literal["});
  bool first = true;
  for (const std::string_view name : tavu_profile::ChoiceNames<T>::accepted()) {
    text += joined({first ? "\"" : ", \"", name, "\""});
    first = false;
  }
  text += "]\n";
  return text;
}

// The lines that replace a placeholder (without its "@"s), or nothing for an unknown one.
std::optional<std::string> expansion(std::string_view placeholder, const std::string& indent) {
  namespace tp = tavu_profile;
  if (placeholder == "choice aliases") {
    return choice_alias<tp::GroupBy>() + choice_alias<tp::SortBy>() +
           choice_alias<tp::DiffSort>() + choice_alias<tavu_package::ProfileStepKind>();
  }
  if (placeholder == "arguments query") {
    return arguments<tp::Query>(tp::query_request_fields, indent);
  }
  if (placeholder == "arguments diff") {
    return arguments<tp::DiffRequest>(tp::diff_request_fields, indent);
  }
  if (placeholder == "arguments phases") {
    return arguments<tp::PhaseEfficiencyOptions>(tp::phase_efficiency_request_fields, indent);
  }
  if (placeholder == "arguments exchange") {
    return arguments<tp::ExchangeSelection>(tp::exchange_request_fields, indent);
  }
  if (placeholder == "arguments tile_heatmap") {
    return arguments<tp::TileHeatmapOptions>(tp::tile_heatmap_request_fields, indent);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tavu_profile_stub_writer TEMPLATE OUTPUT\n";
    return 1;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  std::string text = "# Written by the build from _core.pyi.in: edit that.\n";
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.starts_with("#@")) continue;
    const std::size_t start = line.find_first_not_of(' ');
    const bool placeholder = start != std::string::npos && line[start] == '@' &&
                             line.size() > start + 1 && line.back() == '@';
    if (!placeholder) {
      text += line + "\n";
      continue;
    }
    const std::string name = line.substr(start + 1, line.size() - start - 2);
    const auto lines = expansion(name, line.substr(0, start));
    if (!lines) {
      std::cerr << argv[1] << ":" << number << ": unknown placeholder @" << name << "@\n";
      return 1;
    }
    text += *lines;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << argv[2] << ": cannot be written\n";
    return 1;
  }
  return 0;
}
