// How a fuzz target reports a failed check: it prints what differs and aborts, so that the fuzzer
// keeps the input and the replay test fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavu_fuzz {

// Aborts, naming `what`, when `difference` (a model's account of the first difference) is not
// empty.
inline void check(const std::string& difference, const char* what) {
  if (difference.empty()) return;
  std::fprintf(stderr, "%s: %s\n", what, difference.c_str());
  std::abort();
}

// Aborts with `what` unless `holds`.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace tavu_fuzz
