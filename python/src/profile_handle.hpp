// The data behind a Python Profile: one compact table, immutable once built, shared by every
// Python object that refers to it. Calls read it with the GIL released; since nothing ever changes
// it, any number of threads may read it at once without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <tavu_package/profile_table.hpp>

namespace tavu_python {

class ProfileData {
 public:
  // `source`: the file the table was read from; empty for a generated one.
  explicit ProfileData(tavu_package::ProfileTable table, std::string source = {});

  const tavu_package::ProfileTable& table() const noexcept { return *table_; }
  const std::string& source() const noexcept { return source_; }

  std::size_t tile_count() const noexcept { return table_->tile_count(); }
  std::size_t sample_count() const noexcept { return table_->sample_count(); }
  // The span of the normalised (cropped) timeline and of the shared clock, in cycles; computed
  // once at construction.
  std::uint64_t span_cycles() const noexcept { return span_cycles_; }
  std::uint64_t shared_clock_span_cycles() const noexcept { return shared_clock_span_cycles_; }

 private:
  std::shared_ptr<const tavu_package::ProfileTable> table_;
  std::uint64_t span_cycles_ = 0;
  std::uint64_t shared_clock_span_cycles_ = 0;
  std::string source_;
};

using ProfileHandle = std::shared_ptr<ProfileData>;

}  // namespace tavu_python
