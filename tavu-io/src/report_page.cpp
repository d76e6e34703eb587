#include <tavu_io/report_page.hpp>

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include <tavu_io/field_json.hpp>
#include <tavu_io/json_text.hpp>
#include <tavu_io/json_writer.hpp>

#include "report_page_assets.hpp"

namespace tavu_io {
namespace {

// `text` as HTML text or attribute value.
std::string html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A file name as the page shows it: unchanged when it is UTF-8, otherwise with every byte above
// 0x7F written as \xNN (a name is bytes; the page is UTF-8).
std::string shown_name(std::string_view name) {
  if (is_valid_utf8(name)) return std::string(name);
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kDigits[byte >> 4U];
      shown += kDigits[byte & 0xFU];
    }
  }
  return shown;
}

// The page's data: {"generator", "profile", "baseline", "overview"}, as JSON that may stand inside
// a <script> element. '<' appears in JSON only inside strings, where "\u003c" is the same text;
// with none left, no "</script>" or "<!--" can end or change the element.
std::string page_data(const tavu_profile::ProfileOverview& overview, const ReportPageNames& names) {
  std::string json;
  JsonWriter writer(json);
  writer.begin_object();
  writer.field("generator", names.generator);
  writer.field("profile", shown_name(names.profile));
  writer.key("baseline");
  if (names.baseline) {
    writer.value(shown_name(*names.baseline));
  } else {
    writer.null();
  }
  writer.key("overview");
  write_fields_json(writer, overview);
  writer.end_object();
  std::string safe;
  safe.reserve(json.size());
  for (const char c : json) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return safe;
}

}  // namespace

std::string report_page(const tavu_profile::ProfileOverview& overview,
                        const ReportPageNames& names) {
  const std::string data = page_data(overview, names);
  const struct {
    std::string_view placeholder;
    std::string value;
  } parts[] = {{"@GENERATOR@", html_text(names.generator)},
               {"@TITLE@", html_text(shown_name(names.profile)) + " - tavu-prof report"},
               {"@STYLE@", std::string(detail::report_page_css())},
               {"@DATA@", data},
               {"@SCRIPT@", std::string(detail::report_page_js())}};
  // The placeholders stand in the template in this order, each once; what replaces one is never
  // searched again.
  const std::string_view page = detail::report_page_html();
  std::string out;
  out.reserve(page.size() + data.size() + detail::report_page_css().size() +
              detail::report_page_js().size() + 256);
  std::size_t at = 0;
  for (const auto& [placeholder, value] : parts) {
    const std::size_t found = page.find(placeholder, at);
    if (found == std::string_view::npos)
      throw std::logic_error("report page template lacks a placeholder");
    out.append(page.substr(at, found - at));
    out += value;
    at = found + placeholder.size();
  }
  out.append(page.substr(at));
  return out;
}

}  // namespace tavu_io
