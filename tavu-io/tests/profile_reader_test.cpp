// Reading as a whole: inputs that cannot be read give one plain error, deep nesting is refused
// without recursion, and the limit on one JSON text applies to a whole document but to each line
// of the line form.
#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>

#include "profile_reading.hpp"

namespace {

namespace fs = std::filesystem;

class ProfileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() /
        ("tavu_io_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string read_error(const fs::path& path) {
    const auto read = tavu_io::read_profile(path);
    return read ? "(read without error)" : tavu_io::to_string(read.error());
  }

  fs::path folder_;
};

TEST_F(ProfileReaderTest, UnreadableInputsGiveOnePlainError) {
  const fs::path empty = folder_ / "empty.json";
  std::ofstream(empty).close();
  EXPECT_EQ(read_error(empty), empty.string() + ": the file is empty");
  EXPECT_EQ(read_error(folder_), folder_.string() + ": cannot read: is a directory");
  EXPECT_EQ(read_error(folder_ / "missing.json"),
            (folder_ / "missing.json").string() + ": cannot open: No such file or directory");

  // A compressed profile cut short anywhere, and one with bytes after its frame.
  const auto report =
      tavu_package::generate_synthetic_profile({.tiles = 3, .steps = 40, .seed = 2});
  std::ostringstream out;
  ASSERT_TRUE(tavu_io::write_profile(report, out, "-", {.compress = true}).has_value());
  const std::string bytes = out.str();
  for (const std::size_t cut :
       {std::size_t{4}, std::size_t{9}, bytes.size() / 2, bytes.size() - 1}) {
    const auto read = tavu_io::parse_profile(std::string_view(bytes).substr(0, cut), "z");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(tavu_io::to_string(read.error()), "z: the compressed stream is truncated") << cut;
  }
  const auto trailing = tavu_io::parse_profile(bytes + "junk", "z");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(tavu_io::to_string(trailing.error()).starts_with("z: not a valid zstd stream: "));

  // Compressed nothing: an empty text, not a crash.
  std::string frame(ZSTD_compressBound(0), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), "", 0, 1));
  const auto nothing = tavu_io::parse_profile(frame, "z");
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(tavu_io::to_string(nothing.error()), "z: the compressed text is empty");
}

TEST_F(ProfileReaderTest, DeepNestingIsRefusedWithoutRecursion) {
  for (const std::string prefix :
       {R"({"tiles":)", R"({"format":"tavu-profile","tiles":[{"samples":)"}) {
    const std::string text = prefix + std::string(100000, '[') + std::string(100000, ']') + "}";
    const auto read = tavu_io::parse_profile(text, "deep");
    ASSERT_FALSE(read.has_value());
  }
}

TEST_F(ProfileReaderTest, OneDocumentOverTheLimitIsRefusedAndTheLineFormIsNot) {
  const auto report =
      tavu_package::generate_synthetic_profile({.tiles = 3, .steps = 10, .seed = 4});
  tavu_io::detail::ReadLimits limits;
  limits.document_limit = 1000;
  for (const bool compress : {false, true}) {
    std::ostringstream document;
    ASSERT_TRUE(tavu_io::write_profile(report, document, "-", {.compress = compress}).has_value());
    const std::string bytes = document.str();
    const auto read =
        tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(bytes), "big", {}, limits);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(tavu_io::to_string(read.error()),
              "big: the text is larger than 1000 bytes, the most that one JSON document can be "
              "read in; write the profile in the line form (JSON Lines), which has no size limit");
  }
  std::ostringstream lines;
  ASSERT_TRUE(tavu_io::write_profile(report, lines, "-", {.form = tavu_io::ProfileForm::Lines})
                  .has_value());
  // The limit applies to each line of the line form, not to the whole file.
  const std::string bytes = lines.str();
  std::size_t longest = 0;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  ASSERT_LT(longest * 2, bytes.size());
  limits.document_limit = longest;
  EXPECT_TRUE(
      tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(bytes), "big", {}, limits)
          .has_value());
  limits.document_limit = longest - 1;
  const auto cut =
      tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(bytes), "big", {}, limits);
  ASSERT_FALSE(cut.has_value());
  EXPECT_NE(tavu_io::to_string(cut.error()).find("the most that one JSON text can be read in"),
            std::string::npos);
}

}  // namespace
