// A stream buffer that writes to a file descriptor and keeps the reason of the first failed write,
// which a std::ofstream loses.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>

namespace tavu_io::detail {

class DescriptorBuffer : public std::streambuf {
 public:
  // Writes to `descriptor`, which the caller keeps open while the buffer is used and closes.
  explicit DescriptorBuffer(int descriptor);
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  // The errno of the first failed write, or 0. After a failure nothing more is written and the
  // stream using the buffer goes bad.
  int error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  // Writes all of [data, data + size); false (with error_ set) when a write fails.
  bool write_all(const char* data, std::size_t size);
  bool drain();

  int descriptor_;
  int error_ = 0;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace tavu_io::detail
