// The library side of the end-to-end benchmark: read a profile file with tavu-io and run the
// default query on it, as tavu-prof does, but print only the matched count. With --read-only it
// stops after reading. tool_bench.sh times it against tavu-prof.
#include <cstdio>
#include <string_view>

#include <tavu_io/profile_reader.hpp>
#include <tavu_profile/query.hpp>

int main(int argc, char** argv) {
  const bool read_only = argc == 3 && std::string_view(argv[1]) == "--read-only";
  if (argc != (read_only ? 3 : 2)) {
    std::fprintf(stderr, "usage: tavu_read_query [--read-only] FILE\n");
    return 2;
  }
  const auto report = tavu_io::read_profile(argv[argc - 1]);
  if (!report) {
    std::fprintf(stderr, "%s\n", tavu_io::to_string(report.error()).c_str());
    return 1;
  }
  if (read_only) {
    std::printf("%zu tiles\n", report->tiles.size());
    return 0;
  }
  const auto result = tavu_profile::query(*report, {});
  std::printf("%zu matched\n", result.matched_sample_count);
  return 0;
}
