// Calibration databases written as JSON read back identically, and bad ones are refused with
// their place.
#include <gtest/gtest.h>

#include <zstd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <tavu_io/calibration_file.hpp>
#include <tavu_package/synthetic_profile.hpp>
#include <tavu_profile/calibration.hpp>

namespace {

using tavu_profile::CalibrationDatabase;

// Values chosen at the edges: text that needs escaping, an empty kernel without dimensions, and
// the largest integers. The measurements must stay in ascending order of their keys, here ""
// before "gemm", because the reader refuses any other order and the round trips would fail.
CalibrationDatabase small_database() {
  CalibrationDatabase database;
  database.target = "dev \"A\"";
  // The length is given because the literal holds a NUL byte, at which a plain conversion would
  // stop, leaving just "b".
  database.build_id = std::string("b\0\n", 3);
  // The largest 64-bit value cannot be held exactly by a double, so it comes back changed if
  // either direction goes through floating point.
  database.clock_hz = UINT64_MAX;
  database.measurements.push_back({{"", {}}, 1, 0, 0, 0, 0});
  // The numbers are positional: samples, minimum, median, p95, maximum. They all differ, so two
  // fields swapped in the writer or the reader would show.
  database.measurements.push_back(
      {{"gemm", {{"block", "3"}, {"dtype", "f\xc3\xa9"}}}, UINT64_MAX, 1, 2, 3, UINT32_MAX});
  return database;
}

// Compares the output byte for byte, including the layout of one measurement per line. The quote,
// NUL and newline must be escaped, while the two-byte character in "dtype" is written as it is.
TEST(CalibrationFileTest, WritesTheDocumentInItsShape) {
  const auto json = tavu_io::calibration_database_json(small_database());
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json,
            "{\"schema_version\":1,\"target\":\"dev \\\"A\\\"\",\"build_id\":\"b\\u0000\\n\","
            "\"clock_hz\":18446744073709551615,\"measurements\":[\n"
            "{\"kernel\":\"\",\"dimensions\":{},\"samples\":1,\"minimum_cycles\":0,"
            "\"median_cycles\":0,\"p95_cycles\":0,\"maximum_cycles\":0},\n"
            "{\"kernel\":\"gemm\",\"dimensions\":{\"block\":\"3\",\"dtype\":\"f\xc3\xa9\"},"
            "\"samples\":18446744073709551615,\"minimum_cycles\":1,\"median_cycles\":2,"
            "\"p95_cycles\":3,\"maximum_cycles\":4294967295}\n]}\n");
}

TEST(CalibrationFileTest, DatabasesReadBackIdentically) {
  // Two profiles that differ only in their seed, calibrated together below to give a database with
  // realistic contents.
  const std::array reports{
      tavu_package::generate_synthetic_profile({.tiles = 8, .steps = 60, .seed = 1}),
      tavu_package::generate_synthetic_profile({.tiles = 8, .steps = 60, .seed = 2})};
  const auto generated = tavu_profile::calibrate_profiles(reports, "t", "b");
  ASSERT_TRUE(generated.has_value());
  // Without measurements, the generated database would test no more than the empty one in the list
  // below.
  ASSERT_FALSE(generated->measurements.empty());
  for (const CalibrationDatabase& database :
       {small_database(), *generated, CalibrationDatabase{}}) {
    const auto json = tavu_io::calibration_database_json(database);
    ASSERT_TRUE(json.has_value());
    // ZSTD_compressBound gives the largest size the compressed data can need, so the buffer cannot
    // be too small. The resize afterwards cuts it to the size actually written; otherwise zero
    // bytes would trail the frame.
    std::string compressed(ZSTD_compressBound(json->size()), '\0');
    compressed.resize(
        ZSTD_compress(compressed.data(), compressed.size(), json->data(), json->size(), 3));
    // Both forms go through the same call with the same name, so the reader has to recognise
    // compressed data from the bytes themselves.
    for (const std::string& bytes : {*json, compressed}) {
      const auto read = tavu_io::parse_calibration_database(bytes, "db");
      ASSERT_TRUE(read.has_value()) << tavu_io::to_string(read.error());
      EXPECT_EQ(read->schema_version, database.schema_version);
      EXPECT_EQ(read->target, database.target);
      EXPECT_EQ(read->build_id, database.build_id);
      EXPECT_EQ(read->clock_hz, database.clock_hz);
      // ASSERT, because the loop below indexes both lists by the length of one of them.
      ASSERT_EQ(read->measurements.size(), database.measurements.size());
      for (std::size_t index = 0; index < read->measurements.size(); ++index) {
        const auto& a = read->measurements[index];
        const auto& b = database.measurements[index];
        EXPECT_EQ(a.key, b.key);
        EXPECT_EQ(
            std::tie(a.samples, a.minimum_cycles, a.median_cycles, a.p95_cycles, a.maximum_cycles),
            std::tie(b.samples, b.minimum_cycles, b.median_cycles, b.p95_cycles, b.maximum_cycles));
      }
    }
  }
}

TEST(CalibrationFileTest, WritesThroughATemporaryFileAndRefusesBadText) {
  const auto folder = std::filesystem::temp_directory_path() / "tavu_io_calibration";
  // Clears what an interrupted run may have left, since the count of files at the end must be
  // exactly one. A failed ASSERT returns before the clean-up on the last line, so leftovers are
  // possible.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto path = folder / "db.json";
  ASSERT_TRUE(tavu_io::write_calibration_database(small_database(), path).has_value());
  const auto read = tavu_io::read_calibration_database(path);
  ASSERT_TRUE(read.has_value()) << tavu_io::to_string(read.error());
  EXPECT_EQ(read->measurements.size(), 2U);

  CalibrationDatabase bad = small_database();
  bad.measurements[1].key.dimensions["dtype"] = "\xff";
  // Written to the path that already holds the good database, so that a refused write which
  // touched the file would be noticed below.
  const auto refused = tavu_io::write_calibration_database(bad, path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(
      tavu_io::to_string(refused.error()),
      path.string() + ": measurements[1].dimensions: the value of \"dtype\" is not valid UTF-8");
  EXPECT_TRUE(tavu_io::read_calibration_database(path).has_value());  // the old file stays
  // One entry means that neither the successful write nor the refused one left a temporary file
  // behind. The {} is a default directory_iterator, which marks the end.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  std::filesystem::remove_all(folder);
}

TEST(CalibrationFileTest, BadDatabasesAreRefusedWithTheirPlace) {
  // These are 61 bytes and "measurements":[ adds 16, so the first measurement starts at column 78.
  // The measurement a is 113 bytes and b is 120, so with the comma a second one starts at column
  // 192 after a and 199 after b.
  const std::string head = R"({"schema_version":1,"target":"t","build_id":"b","clock_hz":5,)";
  const std::string a = R"({"kernel":"a","dimensions":{},"samples":1,"minimum_cycles":1,)"
                        R"("median_cycles":1,"p95_cycles":1,"maximum_cycles":1})";
  const std::string b = R"({"kernel":"b","dimensions":{"x":"1"},"samples":1,"minimum_cycles":1,)"
                        R"("median_cycles":1,"p95_cycles":1,"maximum_cycles":1})";
  // An empty expected message means that the text must be accepted; the second row is such a case
  // and shows that the shared opening is itself valid.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "db: the file is empty"},
      {head + R"("measurements":[]})", ""},
      {head + R"("measurements":[],"extra":1})", "db:1:80: unknown key \"extra\""},
      {head + R"("measurements":[],"clock_hz":1})", "db:1:80: key \"clock_hz\" is given twice"},
      {R"({"schema_version":2,"target":"t","build_id":"b","clock_hz":5,"measurements":[]})",
       "db:1:19: schema_version: unknown schema_version 2 (this reader knows 1)"},
      {R"({"schema_version":1,"target":"t","build_id":"b","measurements":[]})",
       "db:1:1: \"clock_hz\" is missing"},
      {head + "\"measurements\":[" + b + "," + a + "]}",
       "db:1:199: measurements[1]: measurements must be in ascending order of kernel and "
       "dimensions, each once"},
      {head + "\"measurements\":[" + a + "," + a + "]}",
       "db:1:192: measurements[1]: measurements must be in ascending order of kernel and "
       "dimensions, each once"},
      {head + R"("measurements":[{"kernel":"a","dimensions":{"x":"1","x":"2"}}]})",
       "db:1:114: measurements[0].dimensions: key \"x\" is given twice"},
      {head + R"("measurements":[{"kernel":"a","dimensions":{"x":1}}]})",
       "db:1:110: measurements[0].dimensions.x: expected a string, got 1"},
      {head + R"("measurements":[{"kernel":"a","minimum_cycles":4294967296}]})",
       "db:1:109: measurements[0].minimum_cycles: 4294967296 is out of range (0 to 4294967295)"},
      {head + R"("measurements":[{"kernel":"a"}]})",
       "db:1:78: measurements[0]: \"dimensions\" is missing"},
      {head + R"("measurements":[]} x)", "db:1:81: unexpected text after the JSON value"},
      {"5", "db:1:1: expected an object, got 5"},
      {R"({"schema_version":)",
       "db:1:19: schema_version: the text ends before the document is complete"},
      {"\xEF\xBB\xBF" + head + R"("measurements":[]})",
       "db:1:1: the file starts with a byte-order mark (bytes EF BB BF); save it as UTF-8 without "
       "one"},
      // A profile in either form, or a trace, is named.
      {R"({"format":"tavu-profile","version":1,"clock_hz":1,"tiles":[]})",
       "db:1:1: the file is a profile, not a calibration database"},
      {"{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1,\"lines\":\"tiles\"}\n{}\n",
       "db:1:1: the file is a profile, not a calibration database"},
      {R"({"traceEvents":[]})",
       "db:1:1: the file is a trace (Chrome Trace Event JSON), not a calibration database"},
  };
  for (const auto& [text, expected] : cases) {
    const auto read = tavu_io::parse_calibration_database(text, "db");
    // Success becomes an empty string, so a bad database that is accepted fails against its
    // message, and a good one that is refused shows its error.
    EXPECT_EQ(read ? std::string() : tavu_io::to_string(read.error()), expected) << text;
  }
}

}  // namespace
