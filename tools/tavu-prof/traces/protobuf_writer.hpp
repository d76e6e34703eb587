// Protocol Buffers wire format, written by hand for the few message fields a trace needs: varints
// and length-delimited fields. Nested messages are built in their own buffer and then appended
// with their length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavu_prof {

class ProtobufWriter {
 public:
  explicit ProtobufWriter(std::string& out) : out_(out) {}

  void varint_field(std::uint32_t field, std::uint64_t value) {
    varint(std::uint64_t{field} << 3U);  // wire type 0
    varint(value);
  }

  // A string, bytes or an embedded message already serialised.
  void bytes_field(std::uint32_t field, std::string_view bytes) {
    varint((std::uint64_t{field} << 3U) | 2U);  // wire type 2
    varint(bytes.size());
    out_.append(bytes);
  }

 private:
  void varint(std::uint64_t value) {
    while (value >= 0x80U) {
      out_ += static_cast<char>((value & 0x7FU) | 0x80U);
      value >>= 7U;
    }
    out_ += static_cast<char>(value);
  }

  std::string& out_;
};

}  // namespace tavu_prof
