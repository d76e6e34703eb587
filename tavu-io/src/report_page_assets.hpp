// The report page's template, style sheet and script, built into the library from the files in
// src/report_page/ (cmake/embed_file.cmake).
#pragma once

#include <string_view>

namespace tavu_io::detail {

std::string_view
report_page_html();  // with @GENERATOR@, @TITLE@, @STYLE@, @DATA@, @SCRIPT@ in order
std::string_view report_page_css();
std::string_view report_page_js();

}  // namespace tavu_io::detail
