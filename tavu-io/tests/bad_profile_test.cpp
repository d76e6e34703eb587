// Files the reader must refuse, each with the one-line message it must give: the place points at
// the offending value (or key), the path names it, and nothing partial comes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tavu_io/profile_reader.hpp>

#include "profile_reading.hpp"

namespace {

// A document whose one sample is `sample` on line 3 (so columns count from the sample's text).
std::string document_with_sample(std::string_view sample) {
  return "{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1000,\"tiles\":[\n"
         "{\"physical_tile\":0,\"samples\":[\n" +
         std::string(sample) + "\n]}\n]}\n";
}

std::string lines_with_tiles(std::string_view tiles) {
  return "{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1000,\"lines\":\"tiles\"}\n" +
         std::string(tiles);
}

// The line form whose header counts `count` tiles.
std::string counted_lines(int count, std::string_view tiles) {
  // The count is a signed int so that a case can write -1 into the header. With a one-digit count
  // the header is 81 bytes before its newline, and the digit is at column 80. The case that takes
  // substr(0, 81) therefore drops just the newline, and its error is placed at column 82, one past
  // the closing brace.
  return "{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1,\"lines\":\"tiles\","
         "\"tile_count\":" +
         std::to_string(count) + "}\n" + std::string(tiles);
}

// One row of the table: the input and the whole message it must give. The rows have no names, so a
// failure is identified by printing the text.
struct BadFile {
  // Held as a std::string because some rows contain NUL bytes or bytes that are not UTF-8, and the
  // length has to count them.
  std::string text;
  // The rendered error, compared in full: the name, then line and column counted from 1, then the
  // path to the value where there is one, then the reason. Columns count bytes. An empty file has
  // no place, so its message goes straight from the name to the reason.
  std::string expected;
};

// Turns either outcome into text so that two reads can be compared with one string comparison.
// Success gets a fixed phrase that no row expects, so a bad file that is accepted shows up as a
// plain mismatch, and error() is not called on a result that holds a value.
std::string message_of(const std::expected<tavu_package::ProfileTable, tavu_io::ProfileError>& read) {
  return read ? "(read without error)" : tavu_io::to_string(read.error());
}

// The message for `text`, read as a caller reads it; every document is also split into its tiles
// (on three threads, streamed through windows of a few bytes), which must say exactly the same.
std::string read_error(std::string_view text) {
  // This read uses the default options, and its message is the one returned, so it is what the
  // tests compare with their expected text. The second read is only compared with this one.
  const std::string message = message_of(tavu_io::parse_profile_table(text, "p.json"));
  tavu_io::ReadOptions options;
  options.threads = 3;
  tavu_io::detail::ReadLimits limits;
  // The table's texts are short, so the size minimums are set to zero here and below. Otherwise a
  // threshold could send both reads down the same path, and the comparison would prove nothing.
  limits.split_document_minimum = 0;
  limits.stream_whole_documents = true;
  limits.parallel_minimum = 0;
  // Five bytes is shorter than a key such as "physical_tile", so keys, numbers and strings have to
  // be read across window boundaries, and their places must still come out right.
  limits.line_window = 5;
  // The name must match the one given to the first read, since it is part of the message being
  // compared.
  const auto split = tavu_io::detail::read_profile_text(tavu_io::detail::memory_input(text),
                                                        "p.json", options, limits);
  // EXPECT is needed here because the ASSERT macros return without a value and so do not compile
  // in a function that returns a string. When the two reads differ, this reports it, and the
  // caller's own comparison still runs on the first message.
  EXPECT_EQ(message_of(split), message);
  return message;
}

// Places follow a few rules. A bad value is marked at its first byte, an unknown or repeated key
// at the key, and a missing key at the opening brace of the object that lacks it, so a sample
// without "end" is reported at 3:1. Text that stops early is marked one past its last byte: the
// ten bytes of {"format": give 1:11.
TEST(BadProfileTest, EachBadFileGivesItsMessageAndPlace) {
  // Built from a count and a character, because a string made from the literal "\0" would be
  // empty.
  const std::string kNul(1, '\0');
  // A valid sample, so that the error in a row that uses it comes from the text around it. It is
  // 36 bytes long: in the row cut off right after it, the tile's opening takes columns 1 to 30 and
  // the sample 31 to 66, so the end is reported at column 67.
  const std::string ok = R"({"start":1,"end":5,"kind":"compute"})";
  // Some rows contain two faults and fix which one is reported. A document without "format" is
  // refused for that even though its tile number is a string, and a line beyond tile_count is
  // refused for the count even though its JSON is cut short. Long values are shortened in the
  // message: the 400 nines appear as 37 nines and three dots, 40 characters in all. Columns were
  // counted by hand from the text, so editing a row's text means recounting its place.
  const std::vector<BadFile> files{
      // Not JSON at all.
      {"", "p.json: the file is empty"},
      {" \n ", "p.json:2:2: not valid JSON: no value"},
      {"hello",
       "p.json:1:1: not valid JSON: a comma, colon, bracket or brace is missing or out of place"},
      {"[1,2]", "p.json:1:1: not a profile file: expected an object, got an array"},
      {"\"tavu\"", "p.json:1:1: not a profile file: expected an object, got \"tavu\""},
      {"{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1000,\"tiles\":[{\"physical_tile\":"
       "0,"
       "\"sam",
       "p.json:1:86: the text ends before the document is complete"},
      {"{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1000,\"tiles\":[{\"physical_tile\":"
       "0",
       "p.json:1:81: the text ends before the document is complete"},
      {document_with_sample(R"({"start":1,"end":5,"kind":"compute",})"),
       "p.json:3:37: tiles[0].samples[0]: not valid JSON: a comma, colon, bracket or brace is "
       "missing or out of place"},
      {document_with_sample(R"({"start":1 "end":5,"kind":"compute"})"),
       "p.json:3:12: tiles[0].samples[0]: not valid JSON: a comma, colon, bracket or brace is "
       "missing or out of place"},
      {document_with_sample("{\"start\":1,\"end\":5,\"kind\":\"comp\xffte\"}"),
       "p.json:3:32: tiles[0].samples[0].kind: not valid UTF-8"},
      {document_with_sample("{\"start\":1,\"end\":5,\"kind\":\"compute\",\"k\xffy\":1}"),
       "p.json:3:39: tiles[0].samples[0]: not valid UTF-8"},
      {document_with_sample("{\"start\":1,\"end\":5,\"kind\":\"com\tpute\"}"),
       "p.json:3:31: not valid JSON: a control character in a string is not escaped"},
      {document_with_sample(ok) + "{}", "p.json:6:1: unexpected text after the JSON value"},
      {"\xEF\xBB\xBF" + document_with_sample(ok),
       "p.json:1:1: the file starts with a byte-order mark (bytes EF BB BF); save it as UTF-8 "
       "without one"},
      {"{\"format\":", "p.json:1:11: the text ends before the document is complete"},
      // Other kinds of files, told by name.
      {R"({"displayTimeUnit":"ns","traceEvents":[{"ph":"X","name":"a"}]})",
       "p.json:1:1: the file is a trace (Chrome Trace Event JSON), not a profile"},
      {std::string("\x0a\x02\x08\x01\x0a\x03\x10\x02\x22", 9),
       "p.json:1:1: the file is a trace (Perfetto protobuf), not a profile"},
      {R"( {"schema_version":1,"target":"t","build_id":"b","clock_hz":5,"measurements":[]})",
       "p.json:1:2: the file is a calibration database, not a profile"},
      // Not a profile.
      {R"({"format":"other","version":1,"clock_hz":1,"tiles":[]})",
       "p.json:1:11: format: not a profile file: unknown format \"other\" (expected "
       "\"tavu-profile\")"},
      {R"({"version":1,"clock_hz":1,"tiles":[]})",
       "p.json:1:1: not a profile file: \"format\" is missing"},
      {R"({"clock_hz":1,"tiles":[{"physical_tile":"x"}],"version":1})",
       "p.json:1:1: not a profile file: \"format\" is missing"},
      {R"({"format":"tavu-profile","version":2,"clock_hz":1,"tiles":[]})",
       "p.json:1:36: version: unknown version 2 (this reader knows version 1)"},
      {R"({"format":"tavu-profile","version":1,"clock_hz":18446744073709551616,"tiles":[]})",
       "p.json:1:49: clock_hz: 18446744073709551616 is out of range (0 to "
       "18446744073709551615)"},
      {R"({"format":"tavu-profile","version":1,"tiles":[]})",
       "p.json:1:1: \"clock_hz\" is missing"},
      {R"({"format":"tavu-profile","version":1,"clock_hz":1,"tiles":{}})",
       "p.json:1:59: tiles: expected an array, got an object"},
      {R"({"format":"tavu-profile","version":1,"clock_hz":1,"tiles":[],"lines":"tiles"})",
       "p.json:1:62: unknown key \"lines\""},
      // Bad samples.
      {document_with_sample(R"({"start":1,"end":4294967296,"kind":"compute"})"),
       "p.json:3:18: tiles[0].samples[0].end: 4294967296 is out of range (0 to 4294967295)"},
      {document_with_sample(R"({"start":-1,"end":5,"kind":"compute"})"),
       "p.json:3:10: tiles[0].samples[0].start: -1 has a sign; expected an integer from 0 to "
       "4294967295"},
      {document_with_sample(R"({"start":1.0,"end":5,"kind":"compute"})"),
       "p.json:3:10: tiles[0].samples[0].start: 1.0 has a fraction; expected an integer from 0 "
       "to 4294967295"},
      {document_with_sample(R"({"start":1e3,"end":5,"kind":"compute"})"),
       "p.json:3:10: tiles[0].samples[0].start: 1e3 has an exponent; expected an integer from 0 "
       "to 4294967295"},
      {document_with_sample(R"({"start":"1","end":5,"kind":"compute"})"),
       "p.json:3:10: tiles[0].samples[0].start: expected an integer from 0 to 4294967295, got "
       "\"1\""},
      {document_with_sample(R"({"start":01,"end":5,"kind":"compute"})"),
       "p.json:3:10: tiles[0].samples[0].start: not valid JSON: malformed number"},
      // Numbers past a double's range are JSON all the same.
      {document_with_sample(R"({"start":1e400,"end":5,"kind":"compute"})"),
       "p.json:3:10: tiles[0].samples[0].start: 1e400 has an exponent; expected an integer from 0 "
       "to 4294967295"},
      {document_with_sample("{\"start\":" + std::string(400, '9') +
                            ",\"end\":5,\"kind\":\"idle\"}"),
       "p.json:3:10: tiles[0].samples[0].start: " + std::string(37, '9') +
           "... is out of range (0 to 4294967295)"},
      {document_with_sample(R"({"start":1,"end":5,"kind":"Compute"})"),
       "p.json:3:27: tiles[0].samples[0].kind: unknown kind \"Compute\" (expected exchange, "
       "compute, synchronization or idle)"},
      {document_with_sample(R"({"start":1,"end":5,"kind":"compute","kernal":"k"})"),
       "p.json:3:37: tiles[0].samples[0]: unknown key \"kernal\""},
      {document_with_sample(R"({"start":1,"end":5,"kind":"compute","kernel":"k","kernel":"j"})"),
       "p.json:3:50: tiles[0].samples[0]: key \"kernel\" is given twice"},
      {document_with_sample(R"({"start":1,"kind":"compute"})"),
       "p.json:3:1: tiles[0].samples[0]: \"end\" is missing"},
      {document_with_sample(R"({"start":1,"end":5,"kind":"compute","metadata":[["a","b","c"]]})"),
       "p.json:3:58: tiles[0].samples[0].metadata[0][2]: a metadata entry is [name, value]; "
       "this one has more than 2 items"},
      {document_with_sample(R"({"start":1,"end":5,"kind":"compute","metadata":[["a"]]})"),
       "p.json:3:49: tiles[0].samples[0].metadata[0]: a metadata entry is [name, value]; this "
       "one has 1 item"},
      {document_with_sample(R"({"start":1,"end":5,"kind":"compute","metadata":[["a",3]]})"),
       "p.json:3:54: tiles[0].samples[0].metadata[0][1]: expected a string, got 3"},
      {document_with_sample(
           R"({"start":1,"end":5,"kind":"exchange","exchange":{"activities":[]}})"),
       "p.json:3:49: tiles[0].samples[0].exchange: \"event_cycles\" is missing"},
      {document_with_sample(
           R"({"start":1,"end":5,"kind":"exchange","exchange":{"event_cycles":3,"activities":[["sent",0,1]]}})"),
       "p.json:3:82: tiles[0].samples[0].exchange.activities[0][0]: unknown activity \"sent\" "
       "(expected send, receive or partner_busy)"},
      {document_with_sample(
           R"({"start":1,"end":5,"kind":"exchange","exchange":{"event_cycles":3,"activities":[["send",0]]}})"),
       "p.json:3:81: tiles[0].samples[0].exchange.activities[0]: an activity is [kind, "
       "start_cycle, end_cycle]; this one has 2 items"},
      {document_with_sample(
           R"({"start":1,"end":5,"kind":"exchange","exchange":{"event_cycles":3,"activities":[["send",0,1,2]]}})"),
       "p.json:3:93: tiles[0].samples[0].exchange.activities[0][3]: an activity is [kind, "
       "start_cycle, end_cycle]; this one has more than 3 items"},
      // The line form: lines count in the file, paths start at the tile.
      {lines_with_tiles("{\"physical_tile\":1,\"samples\":[]}\n{\"physical_tile\":2,"
                        "\"samples\":[" +
                        ok + "," + R"({"start":1,"end":-5,"kind":"idle"})" + "]}\n"),
       "p.json:3:85: tiles[1].samples[1].end: -5 has a sign; expected an integer from 0 to "
       "4294967295"},
      {lines_with_tiles("{\"physical_tile\":1,\"samples\":[]}\n\n{\"physical_tile\":2,"
                        "\"samples\":[]}\n"),
       "p.json:3:1: tiles[1]: expected a tile, got an empty line"},
      {lines_with_tiles("{\"physical_tile\":1,\"samples\":[]}\n\n"),
       "p.json:3:1: tiles[1]: expected a tile, got an empty line"},
      {lines_with_tiles("{\"physical_tile\":1,\"samples\":[" + ok),
       "p.json:2:67: tiles[0]: the text ends before the tile is complete"},
      {lines_with_tiles("{\"physical_tile\":1,\"samples\":[]} {}\n"),
       "p.json:2:34: tiles[0]: unexpected text after the JSON value"},
      {lines_with_tiles("{\"physical_tile\":1,\"samples\":"),
       "p.json:2:30: tiles[0]: the text ends before the tile is complete"},
      {lines_with_tiles("{\"physical_tile\":1,\"samples\":[]}\n" + std::string(4, '\0') + "\n"),
       "p.json:3:1: tiles[1]: not valid JSON: a NUL byte"},
      {lines_with_tiles("5\n"), "p.json:2:1: tiles[0]: expected an object, got 5"},
      // A NUL byte where a value is expected is named.
      {"{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1,\"tiles\":" + kNul + "}",
       "p.json:1:59: tiles: expected an array, got a NUL byte"},
      {"{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":" + kNul + ",\"tiles\":[]}",
       "p.json:1:49: clock_hz: expected an integer from 0 to 18446744073709551615, got a NUL "
       "byte"},
      {lines_with_tiles("{\"physical_tile\":" + kNul + ",\"samples\":[]}\n"),
       "p.json:2:18: tiles[0].physical_tile: expected an integer from 0 to 4294967295, got a NUL "
       "byte"},
      {lines_with_tiles("{\"physical_tile\":1,\"samples\":" + kNul + "}\n"),
       "p.json:2:30: tiles[0].samples: expected an array, got a NUL byte"},
      // Junk right after the header is pointed at.
      {"{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1000,\"lines\":\"tiles\"}#\n",
       "p.json:1:70: unexpected text after the JSON value"},
      {R"({"format":"tavu-profile","version":1,"clock_hz":1,"tiles":[]}#)",
       "p.json:1:62: unexpected text after the JSON value"},
      // The members beside the tiles fail once the tiles are split off (the parse of what is
      // left must stay within its text).
      {"{\"foormat\":\"tavq-profil\",\"n\":}\n", "p.json:1:2: unknown key \"foormat\""},
      {lines_with_tiles("{\"physical_tile\":1,\"samples\":[{\"start\":1,\"end\":5,\"kind\":"
                        "\"idle\",\"\\u006bernel\":\"\xff\"}]}\n"),
       "p.json:2:79: tiles[0].samples[0].kernel: not valid UTF-8"},
      {"{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":1,\"lines\":\"tile\"}\n",
       "p.json:1:59: lines: unknown line form \"tile\" (expected \"tiles\")"},
      {"{\"format\":\"tavu-profile\",\"version\":3,\"clock_hz\":1,\"lines\":\"tiles\"}\n",
       "p.json:1:36: version: unknown version 3 (this reader knows version 1)"},
      {"{\"format\":\"tavu-profile\",\"version\":1,\"lines\":\"tiles\"}\n",
       "p.json:1:1: \"clock_hz\" is missing"},
      // A header that counts its tiles: fewer lines end the text too early, and the first line
      // beyond the count is refused unread.
      {counted_lines(2, "{\"physical_tile\":1,\"samples\":[]}\n"),
       "p.json:3:1: tiles[1]: the text ends before this tile; the header's tile_count is 2"},
      {counted_lines(2, "{\"physical_tile\":1,\"samples\":[]}"),
       "p.json:2:33: tiles[1]: the text ends before this tile; the header's tile_count is 2"},
      {counted_lines(1, "").substr(0, 81),
       "p.json:1:82: tiles[0]: the text ends before this tile; the header's tile_count is 1"},
      {counted_lines(1, "{\"physical_tile\":1,\"samples\":[]}\n{\"physical_tile\":"),
       "p.json:3:1: tiles[1]: a line beyond the header's tile_count of 1"},
      {counted_lines(0, "\n"), "p.json:2:1: tiles[0]: a line beyond the header's tile_count of 0"},
      {counted_lines(2, "{\"physical_tile\":1,\"samples\":[]}\n{}\n{}\n"),
       "p.json:3:1: tiles[1]: \"physical_tile\" is missing"},
      {counted_lines(-1, ""),
       "p.json:1:80: tile_count: -1 has a sign; expected an integer from 0 to "
       "18446744073709551615"},
  };
  for (const BadFile& file : files) {
    // EXPECT lets the loop go on, so one run lists each row that fails. The comparison inside
    // read_error may also fail for the same row, which means that the two ways of reading
    // disagree.
    EXPECT_EQ(read_error(file.text), file.expected) << file.text;
  }
}

}  // namespace

namespace {

// Text that is not UTF-8 is refused at its first bad byte, wherever it lies: random valid text
// (ASCII and 2- to 4-byte characters, in strings on many lines) with one bad sequence inserted.
TEST(BadProfileTest, TextThatIsNotUtf8IsPlacedAtItsFirstBadByte) {
  // "\",\n\"" ends a string of the array and starts the next on a new line.
  const std::vector<std::string> characters{"a", "\",\n\"", "\xc3\xa9", "\xe2\x82\xac",
                                            "\xf0\x9f\x98\x80"};
  // Each bad sequence, and how many of its bytes come before the first bad one.
  const std::vector<std::pair<std::string, std::size_t>> bad{{"\x80", 0},
                                                             {"\xff", 0},
                                                             {"\xc3"
                                                              "a",
                                                              0},
                                                             {"\xe2\x82"
                                                              "a",
                                                              0},
                                                             {"\xc0\xaf", 0},
                                                             {"\xed\xa0\x80", 0},
                                                             {"\xc3\xa9\x80", 2}};
  // The seed is fixed and the standard defines this generator's output exactly, so the rounds are
  // the same on each run and platform. The values are reduced with % rather than a distribution,
  // whose results may differ between libraries.
  std::mt19937 random(8);
  for (int round = 0; round < 200; ++round) {
    // Made of whole characters, so it is valid UTF-8 whatever is drawn, and the first bad byte can
    // only come from the sequence added after it.
    std::string kernel;
    // About half the rounds are short, 0 to 49 bytes, which puts the bad byte near the start, even
    // directly after the opening quote. The others are 70000 to 139999 bytes, which puts it far
    // into the text and many lines down. The loop below adds whole pieces of up to four bytes, so
    // it can pass the length by up to three.
    const std::size_t length = random() % 2 == 0 ? random() % 50 : 70000 + random() % 70000;
    while (kernel.size() < length)
      kernel += characters[random() % characters.size()];
    // A sequence that breaks off is blamed on its lead byte, not on the byte that fails to
    // continue it, so "\xc3" followed by "a" counts 0 good bytes. The last sequence is a complete
    // two-byte character followed by a stray continuation byte, so the bad byte is its third and 2
    // come before it.
    const auto& [sequence, good_bytes] = bad[random() % bad.size()];
    // Ends inside an open string, since each separator in the random text closes one string and
    // opens the next. The sequence therefore lands in the last element of the array.
    std::string prefix = "{\"format\":\"tavu-profile\",\"kernel\":[\"" + kernel;
    // The document is well-formed JSON apart from the bad bytes, but it has no version, clock_hz
    // or tiles. The expected message is still the one about UTF-8, so the encoding error must win
    // over the missing keys.
    const std::string text = prefix + sequence + "\"]}";
    // The place of the first bad byte, counted the simple way.
    const std::size_t offset = prefix.size() + good_bytes;
    // The fixed opening is 36 bytes. With no random text and "\x80", the bad byte is at offset 36,
    // giving 1:37 and kernel[0]. With a single separator, the newline is at offset 38 and the bad
    // byte at 40, giving 2:2 and kernel[1].
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t index = 0; index < offset; ++index) {
      if (text[index] == '\n') {
        ++line;
        // The new line starts after the newline byte, so a bad byte right there would be at column
        // 1.
        line_start = index + 1;
      }
    }
    // Each line holds one string of the array.
    const std::string expected = "p.json:" + std::to_string(line) + ":" +
                                 std::to_string(offset - line_start + 1) + ": kernel[" +
                                 std::to_string(line - 1) + "]: not valid UTF-8";
    // ASSERT stops at the first failing round, because a failure prints messages for texts that
    // can exceed 100000 bytes. The round number is enough to find the text again, as the seed is
    // fixed.
    ASSERT_EQ(read_error(text), expected) << round;
  }
}

}  // namespace
