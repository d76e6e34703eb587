// Reading as a whole: inputs that cannot be read give one plain error, deep nesting is refused
// without recursion, and the limit on one JSON text applies to a whole document but to each line
// of the line form.
#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <tavu_io/profile_reader.hpp>
#include <tavu_io/profile_writer.hpp>
#include <tavu_package/synthetic_profile.hpp>

#include "profile_reading.hpp"
#include "respelt_json.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

class ProfileReaderTest : public tavu_io_test::ScratchFolderTest {
 protected:
  static std::string read_error(const fs::path& path) {
    const auto read = tavu_io::read_profile(path);
    return read ? "(read without error)" : tavu_io::to_string(read.error());
  }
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

// Memory handed out a few bytes at a time, counting how often it is started again.
class CountingInput final : public tavu_io::detail::ByteInput {
 public:
  CountingInput(std::string_view bytes, std::size_t piece, int& rewinds)
      : bytes_(bytes), piece_(piece), rewinds_(rewinds) {}
  std::expected<std::size_t, std::string> read(char* into, std::size_t capacity) override {
    const std::size_t count = std::min({capacity, piece_, bytes_.size() - position_});
    std::copy_n(bytes_.data() + position_, count, into);
    position_ += count;
    return count;
  }
  bool can_rewind() const noexcept override { return true; }
  bool rewind() override {
    ++rewinds_;
    position_ = 0;
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t piece_;
  int& rewinds_;
  std::size_t position_ = 0;
};

// A document assembled from the line form's header and tile lines, with its members in a random
// order, random whitespace between its tokens, and an extra member where `extra` is not empty.
std::string assembled_document(std::string_view lines, std::mt19937& random,
                               std::string_view extra = {}) {
  const std::size_t header_end = lines.find('\n');
  std::vector<std::string> tiles;
  for (std::size_t start = header_end + 1; start < lines.size();) {
    const std::size_t end = std::min(lines.find('\n', start), lines.size());
    tiles.emplace_back(lines.substr(start, end - start));
    start = end + 1;
  }
  const auto space = [&] {
    static const std::string kSpaces[] = {"", " ", "\n", "\r\n\t ", std::string(300, ' ')};
    return kSpaces[random() % std::size(kSpaces)];
  };
  std::string tile_array = "[" + space();
  for (std::size_t tile = 0; tile < tiles.size(); ++tile)
    tile_array += (tile == 0 ? "" : "," + space()) + tiles[tile] + space();
  tile_array += "]";
  std::vector<std::string> members{"\"format\"" + space() + ":\"tavu-profile\"",
                                   "\"version\":" + space() + "1", "\"clock_hz\" : 1330000000",
                                   "\"tiles\":" + space() + tile_array};
  if (!extra.empty()) members.emplace_back(extra);
  std::shuffle(members.begin(), members.end(), random);
  std::string document = space() + "{" + space();
  for (std::size_t member = 0; member < members.size(); ++member)
    document += (member == 0 ? "" : "," + space()) + members[member] + space();
  return document + "}" + space();
}

TEST_F(ProfileReaderTest, ADocumentSplitIntoItsTilesReadsAsTheWholeDocumentDoes) {
  std::mt19937 random(11);
  auto report = tavu_package::generate_synthetic_profile({.tiles = 9, .steps = 60, .seed = 3});
  // Texts whose brackets, quotes and escapes the scan must skip.
  report.tiles[2].samples[5].step.kernel = "k\"}]\\\",{[";
  report.tiles[4].samples[0].step.operation = "\\";
  report.tiles[4].samples[1].step.metadata.push_back({"\"tiles\"", "]}"});
  report.tiles.emplace_back();  // a tile without samples
  std::ostringstream lines;
  ASSERT_TRUE(tavu_io::write_profile(report, lines, "-", {.form = tavu_io::ProfileForm::Lines})
                  .has_value());
  struct Case {
    std::string extra;  // an extra member, which sends the reader back to the whole document
    bool falls_back;
  };
  const std::vector<Case> cases{{"", false},
                                {"\"format\":\"tavu-profile\"", true},
                                {"\"kernel\":1", true},
                                {"\"ti\\u006ces\":[]", true},
                                {"\"tiles\":[]", true}};
  for (int round = 0; round < 40; ++round) {
    const Case& c = cases[static_cast<std::size_t>(round) % cases.size()];
    const std::string text = assembled_document(lines.str(), random, c.extra);
    const simdjson::padded_string padded(text);
    const auto whole = tavu_io::detail::parse_document(
        std::string_view(padded.data(), padded.size()), padded.size() + simdjson::SIMDJSON_PADDING);
    tavu_io::ReadOptions options;
    options.threads = 1 + static_cast<unsigned>(random() % 3);
    tavu_io::detail::ReadLimits limits;
    limits.split_document_minimum = 0;
    limits.stream_whole_documents = random() % 2 == 0;
    limits.parallel_minimum = random() % 2 == 0 ? 0 : std::size_t{1} << 20U;
    limits.line_window = 1 + random() % 20000;
    int rewinds = 0;
    const auto split = tavu_io::detail::read_profile_text(
        std::make_unique<CountingInput>(text, 1 + random() % 70000, rewinds), "p", options,
        limits);
    ASSERT_EQ(split.has_value(), whole.has_value()) << round;
    if (whole) {
      EXPECT_EQ(*split, *whole) << round;
      EXPECT_EQ(split->to_report(), report) << round;
    } else {
      EXPECT_EQ(tavu_io::to_string(split.error()),
                tavu_io::to_string(tavu_io::detail::to_error(whole.error(), text, "p")))
          << round;
    }
    // Only a text that is not the plain shape is read a second time, whole (unless the first
    // reads took it whole).
    EXPECT_LE(rewinds, (c.falls_back ? 1 : 0) + (limits.stream_whole_documents ? 1 : 0)) << round;
  }
}

}  // namespace

namespace {

// Standard input or a pipe: the bytes cannot be read a second time.
class OnceInput final : public tavu_io::detail::ByteInput {
 public:
  explicit OnceInput(std::string_view bytes) : bytes_(bytes) {}
  std::expected<std::size_t, std::string> read(char* into, std::size_t capacity) override {
    const std::size_t count = std::min(capacity, bytes_.size() - position_);
    std::copy_n(bytes_.data() + position_, count, into);
    position_ += count;
    return count;
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// A document of 1 MiB or more is read tile by tile in every spelling of the plain shape: on one
// line, with the separators of other writers, indented, with its tiles first. One that is parsed
// whole says why.
TEST(DocumentSpellingTest, EverySpellingIsReadTileByTileAndAWholeParseSaysWhy) {
  const auto report =
      tavu_package::generate_synthetic_profile({.tiles = 16, .steps = 400, .seed = 5});
  std::ostringstream out;
  ASSERT_TRUE(tavu_io::write_profile(report, out, "-").has_value());
  const std::string own = out.str();
  ASSERT_GT(own.size(), std::size_t{1} << 20U);
  const auto expected = tavu_io::parse_profile_table(own, "own");
  ASSERT_TRUE(expected.has_value());

  const std::string one_line = tavu_test_support::respelt_json(own, [](char byte) {
    return byte == '\n' ? std::string() : std::string(1, byte);
  });
  // What Python's json.dump writes by default.
  const std::string dumped = tavu_test_support::respelt_json(one_line, [](char byte) {
    return byte == ',' || byte == ':' ? std::string(1, byte) + " " : std::string(1, byte);
  });
  std::size_t depth = 0;
  const std::string indented = tavu_test_support::respelt_json(one_line, [&](char byte) {
    if (byte == '}' || byte == ']') --depth;
    if (byte == '{' || byte == '[') ++depth;
    const std::string indent = "\r\n" + std::string(depth * 2, ' ');
    if (byte == '{' || byte == '[' || byte == ',') return byte + indent;
    if (byte == '}' || byte == ']') return indent + byte;
    return std::string(1, byte);
  });
  const std::size_t tiles_at = one_line.find("\"tiles\"");
  const std::string tiles_first = "{" + one_line.substr(tiles_at, one_line.size() - tiles_at - 1) +
                                  "," + one_line.substr(1, tiles_at - 2) + "}";
  std::string escaped_key = own;
  escaped_key.replace(escaped_key.find("\"version\""), 9, "\"v\\u0065rsion\"");

  struct Case {
    std::string name;
    std::string text;
    std::string reason;  // why it is parsed whole; empty when it is read tile by tile
    bool once = false;   // read from an input that cannot be read a second time
  };
  const std::vector<Case> cases{
      {"own", own, ""},
      {"one line", one_line, ""},
      {"json.dump", dumped, ""},
      {"indented", indented, ""},
      {"tiles first", tiles_first, ""},
      {"tiles first, json.dump", tavu_test_support::respelt_json(tiles_first, [](char byte) {
         return byte == ',' ? std::string(", ") : std::string(1, byte);
       }),
       ""},
      {"escaped key", escaped_key,
       "a key is written with escapes at byte " + std::to_string(own.find("\"version\""))},
      {"small", R"({"format":"tavu-profile","version":1,"clock_hz":5,"tiles":[]})",
       "it is smaller than 1048576 bytes"},
      {"pipe", own, "the input cannot be read a second time (a pipe)", true},
  };
  for (const Case& c : cases) {
    std::string reason;
    tavu_io::ReadOptions options;
    options.threads = 2;
    options.parsed_whole = [&reason](std::string_view why) { reason = why; };
    const auto read = tavu_io::detail::read_profile_text(
        c.once ? std::make_unique<OnceInput>(c.text) : tavu_io::detail::memory_input(c.text),
        c.name, options);
    ASSERT_TRUE(read.has_value()) << c.name << ": " << tavu_io::to_string(read.error());
    EXPECT_EQ(reason, c.reason) << c.name;
    if (c.name != "small") {
      EXPECT_EQ(*read, *expected) << c.name;
    }
  }
}

}  // namespace
