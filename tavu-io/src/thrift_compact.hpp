// The Thrift compact protocol, the encoding of a Parquet file's footer and page headers: a reader
// that checks every length against the bytes it was given, and a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavu_io::detail {

// Why bytes could not be decoded: as the compact protocol, or as the values a page holds.
struct DecodeFailure {
  std::string message;
};

enum class ThriftType : std::uint8_t {
  Stop = 0,
  True = 1,  // a bool field holding true; in a list, any bool
  False = 2,
  Byte = 3,
  I16 = 4,
  I32 = 5,
  I64 = 6,
  Double = 7,
  Binary = 8,
  List = 9,
  Set = 10,
  Map = 11,
  Struct = 12
};

// Reads values from `bytes`; throws DecodeFailure when they end early or are malformed. Nesting
// deeper than 64 structs and lists is refused, so that hostile bytes cannot exhaust the stack.
class ThriftReader {
 public:
  explicit ThriftReader(std::string_view bytes) noexcept : bytes_(bytes) {}

  // Bytes read so far.
  [[nodiscard]] std::size_t position() const noexcept { return position_; }

  // Reads a struct: calls `field(id, type)` for each field, which must read its value (with the
  // read_* functions, or skip(type)); returns after the struct's stop byte.
  template <class Field>
  void read_struct(Field&& field) {
    enter();
    std::int64_t last_id = 0;
    while (true) {
      const std::uint8_t header = read_u8();
      if (header == 0) break;
      const auto type = static_cast<ThriftType>(header & 0x0FU);
      const unsigned delta = header >> 4U;
      const std::int64_t id = delta == 0 ? read_zigzag() : last_id + delta;
      last_id = id;
      field(id, type);
    }
    leave();
  }

  // Reads a list: its element type and count (the count checked against the bytes left, each
  // element taking one byte at least), then calls `element(type)` count times.
  template <class Element>
  void read_list(Element&& element) {
    enter();
    const auto [type, count] = read_list_header();
    for (std::size_t index = 0; index < count; ++index)
      element(type);
    leave();
  }

  // Integers of any width are zigzag varints; a byte is itself.
  std::int64_t read_integer(ThriftType type);
  std::int32_t read_i32(ThriftType type);
  std::string_view read_binary(ThriftType type);
  // A bool field carries its value in its type.
  bool read_bool(ThriftType type);
  void skip(ThriftType type);

 private:
  std::uint8_t read_u8();
  std::uint64_t read_varint();
  std::int64_t read_zigzag();
  std::pair<ThriftType, std::size_t> read_list_header();
  void expect(ThriftType got, ThriftType wanted) const;
  void enter();
  void leave() noexcept { --depth_; }

  std::string_view bytes_;
  std::size_t position_ = 0;
  unsigned depth_ = 0;
};

// Appends values to `out`. Structs nest: begin_struct and end_struct bracket the fields written
// with the field functions.
class ThriftWriter {
 public:
  explicit ThriftWriter(std::string& out) noexcept : out_(out) {}

  void begin_struct() { last_ids_.push_back(0); }
  void end_struct();

  void field_i32(std::int16_t id, std::int32_t value);
  void field_i64(std::int16_t id, std::int64_t value);
  void field_byte(std::int16_t id, std::int8_t value);
  void field_bool(std::int16_t id, bool value);
  void field_binary(std::int16_t id, std::string_view value);
  // A struct field: the header; the struct follows with begin_struct ... end_struct.
  void field_struct(std::int16_t id) { field_header(id, ThriftType::Struct); }
  // A list field: the header and the list's; the elements follow (element_* or structs).
  void field_list(std::int16_t id, ThriftType element, std::size_t count);

  void element_i32(std::int32_t value) { zigzag(value); }
  void element_i64(std::int64_t value) { zigzag(value); }
  void element_binary(std::string_view value);

 private:
  void field_header(std::int16_t id, ThriftType type);
  void varint(std::uint64_t value);
  void zigzag(std::int64_t value);

  std::string& out_;
  std::vector<std::int16_t> last_ids_;
};

}  // namespace tavu_io::detail
