// Files appear complete or not at all; unreadable inputs give one plain error.
#include <gtest/gtest.h>

#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <tavu_io/output_file.hpp>
#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>

#include "profile_reading.hpp"

namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() /
        ("tavu_io_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }
  static std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string read_error(const fs::path& path) const {
    const auto read = tavu_io::read_profile(path);
    return read ? "(read without error)" : tavu_io::to_string(read.error());
  }

  fs::path folder_;
};

TEST_F(FileTest, OutputFileAppearsOnlyOnCommit) {
  const fs::path target = folder_ / "out.txt";
  {
    auto file = tavu_io::OutputFile::create(target);
    ASSERT_TRUE(file.has_value());
    file->stream() << "abandoned";
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(entries(), 0U);  // no temporary file left behind
  {
    std::ofstream(target) << "old";
    auto file = tavu_io::OutputFile::create(target);
    ASSERT_TRUE(file.has_value());
    file->stream() << "new";
    EXPECT_EQ(content(target), "old");  // untouched until the commit
    auto moved = std::move(*file);
    ASSERT_TRUE(moved.commit().has_value());
  }
  EXPECT_EQ(content(target), "new");
  EXPECT_EQ(entries(), 1U);
}

TEST_F(FileTest, OutputFileRefusesAFolderOrAMissingFolder) {
  const auto into_folder = tavu_io::OutputFile::create(folder_);
  ASSERT_FALSE(into_folder.has_value());
  EXPECT_EQ(tavu_io::to_string(into_folder.error()),
            folder_.string() + ": cannot write: is a directory");
  const auto missing = tavu_io::OutputFile::create(folder_ / "no" / "p.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(tavu_io::to_string(missing.error()),
            (folder_ / "no" / "p.json").string() + ": cannot create: No such file or directory");
}

TEST_F(FileTest, TextThatIsNotUtf8IsRefusedWithItsPathAndNothingIsWritten) {
  auto report = tavu_package::generate_synthetic_profile({.tiles = 4, .steps = 20, .seed = 5});
  report.tiles[3].samples[17].step.kernel = "bad \xff";
  const fs::path target = folder_ / "p.json";
  std::ofstream(target) << "old";
  const auto written = tavu_io::write_profile(report, target);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(tavu_io::to_string(written.error()),
            target.string() + ": tiles[3].samples[17].kernel: the text is not valid UTF-8");
  EXPECT_EQ(content(target), "old");
  EXPECT_EQ(entries(), 1U);

  report.tiles[3].samples[17].step.kernel = "k";
  report.tiles[0].samples[2].step.metadata[1].value = "\xc3";
  std::ostringstream stream;
  const auto streamed = tavu_io::write_profile(report, stream, "-");
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error().path, "tiles[0].samples[2].metadata[1][1]");
  EXPECT_TRUE(stream.str().empty());
}

TEST_F(FileTest, UnreadableInputsGiveOnePlainError) {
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

TEST_F(FileTest, DeepNestingIsRefusedWithoutRecursion) {
  for (const std::string prefix :
       {R"({"tiles":)", R"({"format":"tavu-profile","tiles":[{"samples":)"}) {
    const std::string text = prefix + std::string(100000, '[') + std::string(100000, ']') + "}";
    const auto read = tavu_io::parse_profile(text, "deep");
    ASSERT_FALSE(read.has_value());
  }
}

TEST_F(FileTest, OneDocumentOverTheLimitIsRefusedAndTheLineFormIsNot) {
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
  const std::string bytes = lines.str();
  EXPECT_TRUE(
      tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(bytes), "big", {}, limits)
          .has_value());
}

}  // namespace
