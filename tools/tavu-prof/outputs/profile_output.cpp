#include "profile_output.hpp"

#include <cstdint>
#include <ostream>
#include <sstream>
#include <streambuf>

#include <fmt/core.h>
#include <tavu_io/profile_writer.hpp>

#include "command_error.hpp"
#include "output_target.hpp"
#include "terminal.hpp"

namespace tavu_prof {
namespace {

// Counts the bytes written through it and keeps none.
class ByteCounter : public std::streambuf {
 public:
  std::uint64_t bytes() const noexcept { return bytes_; }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++bytes_;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize count) override {
    bytes_ += static_cast<std::uint64_t>(count);
    return count;
  }

 private:
  std::uint64_t bytes_ = 0;
};

// "312 MB", or "40 KB" below a megabyte.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKilobyte = 1024;
  constexpr std::uint64_t kMegabyte = kKilobyte * kKilobyte;
  if (bytes >= kMegabyte) return fmt::format("{} MB", (bytes + kMegabyte / 2) / kMegabyte);
  return fmt::format("{} KB", (bytes + kKilobyte - 1) / kKilobyte);
}

// A profile is far too long to read on a terminal and would bury it: refuse, and say how large
// it would be.
void refuse_terminal(const tavu_package::ProfileTable& table) {
  ByteCounter counter;
  std::ostream counting(&counter);
  (void)tavu_io::write_profile(table, counting, "standard output");
  refuse_terminal_output(size_text(counter.bytes()));
}

}  // namespace

void write_profile_output(const tavu_package::ProfileTable& table, const std::string& path) {
  if (!path.empty()) {
    const auto written = tavu_io::write_profile(table, path, tavu_io::write_options_for(path));
    if (!written) throw CommandError(kExitInput, tavu_io::to_string(written.error()));
    return;
  }
  if (is_terminal(stdout)) refuse_terminal(table);
  std::ostringstream text;
  const auto written = tavu_io::write_profile(table, text, "standard output");
  if (!written) throw CommandError(kExitInput, tavu_io::to_string(written.error()));
  write_output({}, text.view());
}

}  // namespace tavu_prof
