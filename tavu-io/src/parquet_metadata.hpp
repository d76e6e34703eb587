// The parts of a Parquet file's footer (FileMetaData) and page headers that a profile reader uses,
// decoded from the Thrift compact protocol. Fields not listed are skipped. Decoding throws
// DecodeFailure for bytes that do not hold the structure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "thrift_compact.hpp"

namespace tavu_io::detail::parquet {

// Physical types, repetitions, converted types, encodings, codecs and page types: the numbers of
// the format's enums.
enum PhysicalType : std::int32_t { kBoolean = 0, kInt32 = 1, kInt64 = 2, kByteArray = 6 };
enum Repetition : std::int32_t { kRequired = 0, kOptional = 1, kRepeated = 2 };
enum ConvertedType : std::int32_t { kUtf8 = 0, kList = 3, kUint32 = 13, kUint64 = 14 };
enum Encoding : std::int32_t {
  kPlain = 0,
  kPlainDictionary = 2,
  kRle = 3,
  kBitPacked = 4,
  kDeltaBinaryPacked = 5,
  kDeltaLengthByteArray = 6,
  kDeltaByteArray = 7,
  kRleDictionary = 8
};
enum Codec : std::int32_t { kUncompressed = 0, kSnappy = 1, kGzip = 2, kZstd = 6 };
enum PageType : std::int32_t {
  kDataPage = 0,
  kIndexPage = 1,
  kDictionaryPage = 2,
  kDataPageV2 = 3
};
// The LogicalType union's members that matter here.
enum LogicalKind : std::int32_t { kLogicalString = 1, kLogicalList = 3, kLogicalInteger = 10 };

struct SchemaElement {
  std::optional<std::int32_t> type;
  std::optional<std::int32_t> repetition;
  std::string name;
  std::int32_t num_children = 0;
  std::optional<std::int32_t> converted_type;
  std::optional<std::int32_t> logical_kind;
  // For an INTEGER logical type.
  std::int32_t bit_width = 0;
  bool is_signed = true;
};

struct ColumnMetaData {
  std::int32_t type = -1;
  std::vector<std::string> path;
  std::int32_t codec = -1;
  std::int64_t num_values = -1;
  std::int64_t total_uncompressed_size = -1;
  std::int64_t total_compressed_size = -1;
  std::int64_t data_page_offset = -1;
  std::optional<std::int64_t> dictionary_page_offset;
  // How many of the chunk's level entries hold each definition level, when the writer says
  // (SizeStatistics): a list's number of entries without reading its pages.
  std::vector<std::int64_t> definition_histogram;
};

struct ColumnChunk {
  bool external = false;  // its data is in another file (file_path)
  std::optional<ColumnMetaData> meta;
};

struct RowGroup {
  std::vector<ColumnChunk> columns;
  std::int64_t num_rows = -1;
};

struct FileMetaData {
  std::vector<SchemaElement> schema;
  std::int64_t num_rows = -1;
  std::vector<RowGroup> row_groups;
  std::vector<std::pair<std::string, std::string>> key_values;
  bool encrypted = false;
};

struct PageHeader {
  std::int32_t type = -1;
  std::int32_t uncompressed_size = -1;
  std::int32_t compressed_size = -1;
  // Data pages (either version) and dictionary pages.
  std::int32_t num_values = -1;
  std::int32_t encoding = -1;
  // Version 1 data pages.
  std::int32_t definition_encoding = kRle;
  std::int32_t repetition_encoding = kRle;
  // Version 2 data pages.
  std::int32_t num_nulls = 0;
  std::int32_t num_rows = 0;
  std::int32_t definition_bytes = 0;
  std::int32_t repetition_bytes = 0;
  bool values_compressed = true;
};

FileMetaData decode_file_metadata(std::string_view bytes);

// Decodes the page header at the start of `bytes`; `size` is set to the header's length.
PageHeader decode_page_header(std::string_view bytes, std::size_t& size);

}  // namespace tavu_io::detail::parquet
