#include "diagnostic.hpp"

#include <cstdio>
#include <string>

#include <fmt/core.h>

#include "table_output.hpp"

namespace tavu_prof {
namespace {

// CLI11 messages may span lines; a diagnostic is one line.
std::string single_line(std::string_view message) {
  std::string text(message);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

}  // namespace

void print_diagnostic(std::string_view message) {
  fmt::print(stderr, "tavu-prof: {}\n", printable(single_line(message)));
}

void warn(std::string_view message) {
  print_diagnostic(std::string("warning: ") + std::string(message));
}

}  // namespace tavu_prof
