/*
 * Buffers stream output to a file descriptor in a block of 64 KiB. Small writes collect in the
 * buffer, and drain passes them to write_all when room runs out or the stream is synced. The first
 * write error stays in error_ and makes later writes fail at once.
 */
#include "descriptor_buffer.hpp"

#include <unistd.h>

#include <cerrno>

namespace tavu_io::detail {
namespace {

constexpr std::size_t kBufferBytes = std::size_t{64} << 10U;

}  // namespace

DescriptorBuffer::DescriptorBuffer(int descriptor)
    : descriptor_(descriptor), buffer_(new char[kBufferBytes]) {
  setp(buffer_.get(), buffer_.get() + kBufferBytes);
}

bool DescriptorBuffer::write_all(const char* data, std::size_t size) {
  if (error_ != 0) return false;
  while (size > 0) {
    const ssize_t written = ::write(descriptor_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (written == 0) {  // a write that makes no progress would loop forever
      error_ = EIO;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool DescriptorBuffer::drain() {
  const auto pending = static_cast<std::size_t>(pptr() - pbase());
  // Emptied before the write, which still reads the old bytes; those that fail to go out are not
  // tried again.
  setp(buffer_.get(), buffer_.get() + kBufferBytes);
  return write_all(buffer_.get(), pending);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  // Without a character this is only a request to flush, answered with a value that is not eof.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize DescriptorBuffer::xsputn(const char* data, std::streamsize count) {
  const auto size = static_cast<std::size_t>(count);
  if (size <= static_cast<std::size_t>(epptr() - pptr())) {
    traits_type::copy(pptr(), data, size);
    pbump(static_cast<int>(count));
    return count;
  }
  // Larger than the room left: pass what is held on, then the block itself without copying.
  if (!drain()) return 0;
  // After the drain the whole buffer is free: 10000 bytes are copied in, while 70000 go straight
  // out.
  if (size < kBufferBytes) {
    traits_type::copy(pptr(), data, size);
    pbump(static_cast<int>(count));
    return count;
  }
  return write_all(data, size) ? count : 0;
}

int DescriptorBuffer::sync() {
  return drain() ? 0 : -1;
}

}  // namespace tavu_io::detail
