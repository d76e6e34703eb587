// Feeds arbitrary bytes to the profile reader: it must give a report or an error, never crash,
// hang or read out of bounds. A report it gives must write and read back to the same figures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tavu_io::ReadOptions options;
  options.threads = 1;
  const auto report = tavu_io::parse_profile(bytes, "fuzz", options);
  if (!report) return 0;
  // A report read from a file has valid texts, so it must write and read back.
  std::ostringstream out;
  if (!tavu_io::write_profile(*report, out, "fuzz")) std::abort();
  const auto again = tavu_io::parse_profile(out.str(), "again", options);
  if (!again || again->tiles.size() != report->tiles.size() ||
      again->clock_hz != report->clock_hz) {
    std::abort();
  }
  return 0;
}
