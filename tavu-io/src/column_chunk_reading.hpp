// Reading the pages of one column chunk of the columnar form: page headers, decompression, the
// definition and repetition levels, and the values, each read as its column's (an integer checked
// to fit 32 bits unsigned, a text as its number among the row group's texts, a kind as its code)
// into storage the caller gives: the table's own column where the values go there as they are,
// else a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "group_texts.hpp"
#include "page_compression.hpp"
#include "parquet_metadata.hpp"
#include "parquet_schema.hpp"

namespace tavu_io::detail {

// What a value that cannot be read as its column (a text that is not UTF-8, an unknown kind)
// reads as; the chunk's BadValue says why.
inline constexpr std::uint32_t kInvalidValue = std::numeric_limits<std::uint32_t>::max();

// The first value of a chunk that cannot be read as its column, by its place among the chunk's
// values, with what is wrong.
struct BadValue {
  std::size_t index = 0;
  std::string message;
};

// One column chunk read.
struct ChunkValues {
  std::vector<std::uint8_t> definitions;  // one per level entry, when the column has them
  std::vector<std::uint8_t> repetitions;
  std::span<std::uint32_t> values;  // the values present (not null), in the storage given
  std::optional<BadValue> bad;
  // A list member whose pages encode the very levels of the list's first member (given to
  // ChunkReader::read) does not decode them again: its `definitions` and `repetitions` stay empty.
  bool levels_as_first = false;
  // Each data page's levels as the file encodes them, and its number of values present, kept for
  // a list's other members.
  std::vector<std::string> encoded_levels;
  std::vector<std::size_t> page_present;
};

class ChunkReader {
 public:
  ChunkReader(const ColumnPlan& plan, ColumnRole role, GroupTexts& texts,
              parquet::PageDecompressor& decompressor, std::vector<char>& page_buffer,
              std::uint64_t page_limit);

  // Reads the pages of `chunk`, whose footer declares `declared_values` level entries compressed
  // with `codec`, into `out`, the values into `storage` (room for `declared_values`). `first` is
  // the list's first member when this column is another member of the same list, whose levels
  // are at the same definition and repetition levels. Throws DecodeFailure for pages that are
  // damaged, of an unknown kind or encoding, or that do not add up to what the chunk declares.
  void read(std::string_view chunk, std::int32_t codec, std::uint64_t declared_values,
            std::span<std::uint32_t> storage, ChunkValues& out, const ChunkValues* first = nullptr);

 private:
  struct Dictionary {
    std::uint32_t entries = 0;
    // Each entry read as the column's value, then padding up to a power of two.
    std::vector<std::uint32_t> values;
    std::vector<std::pair<std::size_t, std::string>> invalid;  // entry, message
    bool present = false;
  };

  std::string_view decompress(std::int32_t codec, std::string_view payload,
                              const parquet::PageHeader& page);
  bool read_in_place(std::int32_t codec, std::string_view payload, const parquet::PageHeader& page);
  void read_data_page_v1(const parquet::PageHeader& page, std::string_view bytes);
  void read_data_page_v2(std::int32_t codec, const parquet::PageHeader& page,
                         std::string_view payload);
  std::size_t take_levels(std::size_t count, std::string_view repetitions,
                          std::string_view definitions, std::string encoded);
  void note_bad(std::size_t index, std::string message);
  std::optional<std::uint32_t> integer(std::uint64_t raw, std::string* message) const;
  std::uint32_t text_value(std::string_view text, std::string& message);
  template <class Each>
  void for_each_integer(std::int32_t encoding, std::string_view bytes, std::size_t count,
                        Each&& each);
  void read_dictionary(const parquet::PageHeader& page, std::string_view bytes);
  void read_values(std::int32_t encoding, std::string_view bytes, std::size_t count);
  std::uint32_t* room(std::size_t count);

  const ColumnPlan& plan_;
  ColumnRole role_;
  GroupTexts& texts_;
  bool dictionary_reading_ = false;
  parquet::PageDecompressor& decompressor_;
  std::vector<char>& page_;
  std::uint64_t page_limit_;
  Dictionary dictionary_;
  std::vector<std::uint64_t> delta_;
  // The chunk being read.
  ChunkValues* out_ = nullptr;
  std::span<std::uint32_t> storage_;
  std::size_t count_ = 0;  // values written to storage_
  const ChunkValues* first_ = nullptr;
  std::size_t pages_ = 0;            // data pages read
  std::size_t levels_as_first_ = 0;  // level entries taken as the first member's, while all were
  bool diverged_ = false;            // a page's levels differed from the first member's
};

}  // namespace tavu_io::detail
