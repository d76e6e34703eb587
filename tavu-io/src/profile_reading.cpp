#include "profile_reading.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <tavu_package/profile_table_builder.hpp>

#include "document_scan.hpp"
#include "file_error.hpp"
#include "line_form.hpp"
#include "parallel_runs.hpp"
#include "parquet_reading.hpp"
#include "profile_document.hpp"
#include "text_start.hpp"

namespace tavu_io::detail {
namespace {

using tavu_package::ProfileTable;
using tavu_package::ProfileTableBuilder;

// "<what> longer than N bytes, the limit on one JSON text; ..." with the option that raises it.
ProfileError limit_error(std::string_view name, std::string message) {
  ProfileError error = file_error(name, std::move(message));
  error.names_document_limit = true;
  return error;
}
std::string limit_message(std::string_view what, std::uint64_t limit) {
  return std::string(what) + " longer than " + std::to_string(limit) +
         " bytes, the limit on one JSON text; raise it with " + std::string(kDocumentLimitOption);
}

// Bytes read from the input at a time while looking for the end of the first line and while
// reading a whole document.
constexpr std::size_t kReadChunk = std::size_t{4} << 20U;
constexpr std::size_t kFirstChunk = std::size_t{64} << 10U;

ProfileError line_error(const JsonFailure& failure, std::string_view line, std::uint64_t number,
                        std::string_view name) {
  const TextPlace place = place_of(line, failure.offset);
  return ProfileError{.file = std::string(name),
                      .line = number,
                      .column = place.column,
                      .path = full_path(failure),
                      .message = failure.message,
                      .names_document_limit = failure.names_document_limit};
}

// Cuts `lines` (whole lines parted by '\n') to their first `allowed` lines; true when a line was
// cut off.
bool keep_counted_lines(std::string_view& lines, std::uint64_t allowed) {
  // A text of N bytes holds at most N + 1 lines.
  if (allowed > lines.size()) return false;
  std::size_t next = 0;  // the start of the line after those kept
  for (std::uint64_t kept = 0; kept < allowed; ++kept) {
    const std::size_t newline = lines.find('\n', next);
    if (newline == std::string_view::npos) return false;
    next = newline + 1;
  }
  lines = lines.substr(0, next == 0 ? 0 : next - 1);
  return true;
}

// A tile that failed: its index among the spans given, and why.
struct TileFailure {
  std::size_t index = 0;
  JsonFailure failure;
};

// Why a document is parsed whole rather than split into its tiles.
struct ParseWhole {
  std::string reason;
};

// What splitting a document gives: its table, an error to report as it is, or the reason to
// parse it whole instead.
using SplitOutcome = std::variant<ProfileTable, ProfileError, ParseWhole>;

// Counts of the tiles parsed so far, from which the whole table's size is estimated.
struct Parsed {
  std::uint64_t text = 0;  // bytes of text up to the end of the last tile parsed
  std::uint64_t tiles = 0;
  std::uint64_t samples = 0;
  std::uint64_t metadata = 0;
  std::uint64_t activities = 0;
};

class ProfileReading {
 public:
  ProfileReading(TextInput& input, std::string_view name, const ReadOptions& options,
                 const ReadLimits& limits)
      : input_(input),
        name_(name),
        options_(options),
        limits_(limits),
        document_limit_(std::min(options.max_document_bytes, limits.document_limit)),
        window_(std::max<std::size_t>(limits.line_window, 1)),
        parsers_(options.threads != 0
                     ? options.threads
                     : std::max<std::size_t>(1, std::thread::hardware_concurrency())) {
    // A text is refused once it is past the limit by at most one read.
    buffer_.set_ceiling(static_cast<std::size_t>(document_limit_) + kReadChunk + 1);
  }

  std::expected<ProfileTable, ProfileError> run() {
    // The start of the text tells the form. A text that cannot be a profile is refused from its
    // start; one that ends within its first chunk is read whole, for the full diagnosis.
    std::size_t line_end = 0;
    std::size_t searched = 0;
    bool ended = false;
    bool start_checked = false;
    FirstLine form = FirstLine::Undecided;
    // Small inputs get a small buffer: the first read asks for little, later ones for more.
    std::size_t chunk = kFirstChunk;
    while (true) {
      auto got = input_.read_into(buffer_, chunk);
      chunk = kReadChunk;
      if (!got) return std::unexpected(file_error(name_, std::move(got.error())));
      report_progress();
      ended = *got == 0;
      const std::string_view text = buffer_.view();
      if (text.starts_with(kParquetMagic)) {
        return read_columnar_profile(input_, buffer_, name_, options_);
      }
      if (!ended && !start_checked) {
        if (text.size() < kFirstChunk) continue;
        if (auto refused = text_start_failure(text, true)) {
          return std::unexpected(to_error(*refused, text, name_));
        }
        // Nothing but whitespace so far: read on before looking for the first line.
        start_checked = text.find_first_not_of(" \t\r\n") != std::string_view::npos;
        if (!start_checked) continue;
      }
      line_end = text.find('\n', searched);
      searched = text.size();
      const bool complete = line_end != std::string_view::npos || ended;
      if (line_end == std::string_view::npos) line_end = text.size();
      // A document on one long line is told by the key that its first bytes name, so that it
      // streams like any other; a header is needed whole.
      if (form == FirstLine::Undecided) {
        form = classify_first_line(text.substr(0, std::min(line_end, kFormSearch)),
                                   complete && line_end <= kFormSearch);
        if (form == FirstLine::Document) break;
      }
      if (complete) break;
      if (text.size() > document_limit_) return std::unexpected(too_large());
    }
    if (ended && buffer_.size() == 0) {
      return std::unexpected(file_error(
          name_, input_.input_was_empty() ? "the file is empty" : "the compressed text is empty"));
    }
    if (form == FirstLine::WholeLine) {
      const std::string_view first_line(buffer_.data(), line_end);
      form = is_line_header(first_line, buffer_.readable_from(buffer_.data()))
                 ? FirstLine::Header
                 : FirstLine::Document;
    }
    if (form == FirstLine::Header) return read_lines(line_end);
    return read_document(ended);
  }

 private:
  void report_progress() {
    if (options_.progress) options_.progress(input_.consumed(), input_.total());
  }

  ProfileError too_large() const {
    if (document_limit_ < limits_.document_limit) {
      return limit_error(name_, limit_message("the document is", document_limit_) +
                                    ", or write the profile in the line form (JSON Lines)");
    }
    return file_error(
        name_, "the text is larger than " + std::to_string(document_limit_) +
                   " bytes, the most that one JSON document can be read in; write the profile "
                   "in the line form (JSON Lines), which has no size limit");
  }

  // The error for a line longer than the limit.
  ProfileError line_too_long(std::uint64_t line, std::size_t tile) const {
    ProfileError error{.file = std::string(name_),
                       .line = line,
                       .column = 1,
                       .path = "tiles[" + std::to_string(tile) + "]",
                       .message = {}};
    if (document_limit_ < limits_.document_limit) {
      error.message = limit_message("the line is", document_limit_);
      error.names_document_limit = true;
    } else {
      error.message = "the line is longer than " + std::to_string(document_limit_) +
                      " bytes, the most that one JSON text can be read in";
    }
    return error;
  }

  // An empty buffer, as reading starts with.
  void reset_buffer() {
    buffer_ = TextBuffer();
    buffer_.set_ceiling(static_cast<std::size_t>(document_limit_) + kReadChunk + 1);
  }

  // Reads until the buffer holds the window's worth of text or the text ends; true at the end.
  std::expected<bool, ProfileError> fill_window() {
    while (buffer_.size() < window_) {
      auto got = input_.read_into(buffer_, window_ - buffer_.size());
      if (!got) return std::unexpected(file_error(name_, std::move(got.error())));
      if (*got == 0) return true;
    }
    return false;
  }

  // Doubles the window, for a line or tile longer than it, no further than the limit allows.
  void widen_window() {
    window_ = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::uint64_t{window_} * 2, document_limit_ + 1));
  }

  std::expected<ProfileTable, ProfileError> read_document(bool ended) {
    // A document that is not small is split into its tiles, which are parsed like the line
    // form's lines. That path takes only what it fully understands; for anything else (text
    // that is not a plain profile, a failure) it gives up, and the document is read again and
    // parsed whole, which gives the same table or says exactly what is wrong. Dropping text that
    // was split requires an input that can be read again; a text read whole by the first reads
    // is split in place.
    std::string reason;
    if (ended && buffer_.size() < limits_.split_document_minimum) {
      reason = "it is smaller than " + std::to_string(limits_.split_document_minimum) + " bytes";
    } else if (!ended && !input_.can_rewind()) {
      reason = "the input cannot be read a second time (a pipe)";
    } else {
      const bool streamed = !ended || limits_.stream_whole_documents;
      if (ended && streamed) {
        if (!input_.rewind()) {
          return std::unexpected(file_error(name_, "cannot read the input a second time"));
        }
        reset_buffer();
        ended = false;
      }
      SplitOutcome split = read_split_document(ended);
      if (auto* table = std::get_if<ProfileTable>(&split)) return std::move(*table);
      if (auto* error = std::get_if<ProfileError>(&split))
        return std::unexpected(std::move(*error));
      reason = std::move(std::get<ParseWhole>(split).reason);
      if (streamed) {
        if (!input_.rewind()) {
          return std::unexpected(file_error(name_, "cannot read the input a second time"));
        }
        reset_buffer();
        ended = false;
      }
    }
    if (options_.parsed_whole) options_.parsed_whole(reason);
    if (!ended) {
      auto whole = input_.read_rest(buffer_, document_limit_, [this] { report_progress(); });
      if (!whole) return std::unexpected(file_error(name_, std::move(whole.error())));
      if (!*whole) return std::unexpected(too_large());
    }
    if (buffer_.size() > document_limit_) return std::unexpected(too_large());
    const std::string_view text = buffer_.view();
    auto table = parse_document(text, buffer_.readable_from(buffer_.data()));
    if (!table) return std::unexpected(to_error(table.error(), text, name_));
    return std::move(*table);
  }

  // Reads a document split into its tiles: the text streams through the window, which the scan
  // cuts into tiles, parsed in parallel runs whose tables are appended in order. Gives the reason
  // when the document must be parsed whole instead (see read_document); the buffer then holds
  // the whole text still if `ended` (nothing more was read).
  SplitOutcome read_split_document(bool ended) {
    DocumentScan scan;
    ProfileTableBuilder builder;
    std::vector<TileSpan> spans;
    std::uint64_t dropped = 0;  // text dropped from the front of the buffer so far
    while (true) {
      if (dropped + buffer_.size() > document_limit_) return too_large();
      const std::string_view text = buffer_.view();
      spans.clear();
      std::size_t stop = 0;
      const DocumentScan::Status status = scan.scan(text, ended, spans, stop);
      if (status == DocumentScan::Status::Unsupported) return ParseWhole{scan.reason()};
      if (!spans.empty()) {
        const std::size_t first_tile = builder.tile_count();
        if (auto failed = parse_spans(text, spans, dropped, builder)) {
          return ParseWhole{"tiles[" + std::to_string(first_tile + failed->index) +
                            "] does not read as a tile"};
        }
      }
      if (status == DocumentScan::Status::Finished) break;
      buffer_.drop_front(stop);
      dropped += stop;
      if (stop == 0 && buffer_.size() >= window_) widen_window();
      auto filled = fill_window();
      if (!filled) return std::move(filled.error());
      ended = *filled;
      report_progress();
    }
    // The members beside the tiles, checked as a document with no tiles, parsed from a copy
    // with the padding that the parser reads past the text's end.
    const simdjson::padded_string outline(scan.outline());
    auto members = parse_document(outline, outline.size() + simdjson::SIMDJSON_PADDING);
    if (!members) return ParseWhole{"the members beside \"tiles\" do not read"};
    builder.set_clock_hz(members->clock_hz());
    buffer_ = TextBuffer();  // the text is no longer needed while the table is finished
    return std::move(builder).finish();
  }

  std::expected<ProfileTable, ProfileError> read_lines(std::size_t header_end) {
    ProfileTableBuilder builder;
    {
      const std::string_view header(buffer_.data(), header_end);
      auto parsed = parse_header(header, buffer_.readable_from(buffer_.data()));
      if (!parsed) return std::unexpected(line_error(parsed.error(), header, 1, name_));
      builder.set_clock_hz(parsed->clock_hz);
      tile_count_ = parsed->tile_count;
    }
    // Longer lines fail unparsed, at their start.
    const ProfileError too_long = line_too_long(0, 0);
    for (TileParser& parser : parsers_) {
      parser.longest_line = static_cast<std::size_t>(document_limit_);
      parser.too_long = too_long.message;
      parser.too_long_names_limit = too_long.names_document_limit;
    }
    std::vector<TileSpan> lines;
    std::uint64_t dropped = 0;  // text dropped from the front of the buffer so far
    std::size_t consumed = std::min(header_end + 1, buffer_.size());
    // Where the text read so far ends (1-based line and byte column), for a file with fewer tile
    // lines than its header counts.
    TextPlace end = header_end < buffer_.size() ? TextPlace{2, 1} : TextPlace{1, header_end + 1};
    while (true) {
      buffer_.drop_front(consumed);
      dropped += consumed;
      consumed = 0;
      auto filled = fill_window();
      if (!filled) return std::unexpected(std::move(filled.error()));
      const bool ended = *filled;
      report_progress();
      const std::string_view text = buffer_.view();
      std::size_t complete = 0;
      if (ended) {
        if (text.empty()) break;
        // The file's final newline ends the last line rather than starting an empty one.
        complete = text.back() == '\n' ? text.size() - 1 : text.size();
      } else {
        complete = text.rfind('\n');
        if (complete == std::string_view::npos) {
          // The window holds the start of one line only: refuse it when it is already too long
          // or cannot be a tile, else widen the window.
          const std::uint64_t line = builder.tile_count() + 2;
          if (text.size() > document_limit_) {
            return std::unexpected(line_too_long(line, builder.tile_count()));
          }
          if (auto refused = text_start_failure(text, false)) {
            refused->tile = builder.tile_count();
            return std::unexpected(line_error(*refused, text, line, name_));
          }
          widen_window();
          continue;
        }
      }
      std::string_view counted = text.substr(0, complete);
      // Lines beyond the header's count are not parsed: the first of them is the error.
      const std::uint64_t allowed = tile_count_ ? *tile_count_ - builder.tile_count() : UINT64_MAX;
      const bool beyond = tile_count_ && keep_counted_lines(counted, allowed);
      if (allowed > 0) {
        lines.clear();
        split_lines(counted, lines);
        const std::size_t first_tile = builder.tile_count();
        if (auto failed = parse_spans(counted, lines, dropped, builder)) {
          const TileSpan& line = lines[failed->index];
          JsonFailure failure = std::move(failed->failure);
          failure.tile = first_tile + failed->index;
          return std::unexpected(line_error(
              failure, counted.substr(line.begin, line.end - line.begin), failure.tile + 2, name_));
        }
      }
      const std::uint64_t tiles = builder.tile_count();
      if (beyond) {
        return std::unexpected(count_error(
            TextPlace{tiles + 2, 1}, tiles,
            "a line beyond the header's tile_count of " + std::to_string(*tile_count_)));
      }
      if (ended && text.back() != '\n') {
        const std::size_t line_start = text.rfind('\n');
        const std::size_t length =
            text.size() - (line_start == std::string_view::npos ? 0 : line_start + 1);
        end = TextPlace{tiles + 1, length + 1};
      } else {
        end = TextPlace{tiles + 2, 1};
      }
      if (ended) break;
      consumed = complete + 1;
    }
    if (tile_count_ && builder.tile_count() < *tile_count_) {
      return std::unexpected(count_error(end, builder.tile_count(),
                                         "the text ends before this tile; the header's "
                                         "tile_count is " +
                                             std::to_string(*tile_count_)));
    }
    buffer_ = TextBuffer();  // the text is no longer needed while the table is finished
    return std::move(builder).finish();
  }

  ProfileError count_error(TextPlace place, std::size_t tile, std::string message) const {
    return ProfileError{.file = std::string(name_),
                        .line = place.line,
                        .column = place.column,
                        .path = "tiles[" + std::to_string(tile) + "]",
                        .message = std::move(message)};
  }

  // Parses the tiles of `text` at `spans` (a line form's lines, a document's tiles), which starts
  // `dropped` bytes into the whole text, into tables appended to `builder` in order: the spans
  // are cut into runs of about equal text, one per thread, each parsed into a table of its own.
  // Gives the first tile that fails, and then appends none.
  std::optional<TileFailure> parse_spans(std::string_view text, std::span<const TileSpan> spans,
                                         std::uint64_t dropped, ProfileTableBuilder& builder) {
    const std::size_t bytes = spans.back().end - spans.front().begin;
    const std::size_t runs =
        std::min(bytes < limits_.parallel_minimum ? 1 : parsers_.size(), spans.size());
    std::vector<std::size_t> bounds{0};
    for (std::size_t run = 1; run < runs; ++run) {
      const std::size_t target = spans.front().begin + bytes * run / runs;
      std::size_t next = bounds.back();
      while (next < spans.size() && spans[next].begin < target)
        ++next;
      if (next == spans.size()) break;
      if (next > bounds.back()) bounds.push_back(next);
    }
    bounds.push_back(spans.size());
    const std::size_t used = bounds.size() - 1;
    run_parallel(used, [&](std::size_t run) {
      parsers_[run].parse(text, spans.subspan(bounds[run], bounds[run + 1] - bounds[run]), buffer_);
    });
    std::optional<TileFailure> failed;
    for (std::size_t run = 0; run < used; ++run) {
      TileParser& parser = parsers_[run];
      if (parser.failure && !failed) {
        failed = TileFailure{bounds[run] + parser.failure->tile, std::move(*parser.failure)};
      }
      if (!failed && parser.tiles) {
        const ProfileTable& part = *parser.tiles;
        const Parsed before = parsed_;
        parsed_.text = dropped + spans[bounds[run + 1] - 1].end;
        parsed_.tiles += part.tile_count();
        parsed_.samples += part.sample_count();
        parsed_.metadata += part.metadata_entries().size();
        parsed_.activities += part.activities().size();
        reserve_ahead(builder, before);
        builder.append(part);
      }
      parser.tiles.reset();
      parser.failure.reset();
    }
    return failed;
  }

  // Reserves the table's columns for the whole profile, estimated from the tiles parsed so far
  // (`held` of them are in `builder`): grown by doubling, the columns would hold up to twice the
  // table at the end, and three times while they move. The estimate scales what was parsed by
  // the text's size, or by the header's tile count when it gives one, capped by the text's size,
  // so that a header's claim cannot make it large; without a known size (a pipe) nothing is
  // reserved. While less than half the text is parsed, the reservation follows the estimate as
  // it firms up (a compressed text's size is estimated from its ratio so far); later it is made
  // again only when the tiles outgrow it. A reservation that memory cannot hold is skipped: the
  // columns then grow as they go.
  void reserve_ahead(ProfileTableBuilder& builder, const Parsed& held) {
    const std::uint64_t text_size = input_.estimated_size();
    if (text_size == 0 || parsed_.text == 0 || parsed_.tiles == 0) return;
    const bool outgrown = parsed_.tiles > reserved_.tiles || parsed_.samples > reserved_.samples ||
                          parsed_.metadata > reserved_.metadata ||
                          parsed_.activities > reserved_.activities;
    if (!outgrown && parsed_.text > text_size / 2) return;
    // 1/32 to spare for tiles that vary.
    constexpr double kSpare = 1.0 + 1.0 / 32;
    const double by_text = static_cast<double>(text_size) / static_cast<double>(parsed_.text);
    double scale = by_text;
    if (tile_count_) {
      scale = std::min(static_cast<double>(*tile_count_) / static_cast<double>(parsed_.tiles),
                       by_text * 1.25);
    }
    scale *= kSpare;
    Parsed total;
    bool larger = false;
    for (std::uint64_t Parsed::*count :
         {&Parsed::tiles, &Parsed::samples, &Parsed::metadata, &Parsed::activities}) {
      auto wanted = static_cast<std::uint64_t>(static_cast<double>(parsed_.*count) * scale);
      // Outgrown, it grows by an eighth at least, so that an estimate that keeps falling short
      // cannot make it copy the columns at every window.
      if (outgrown) wanted = std::max(wanted, reserved_.*count + reserved_.*count / 8);
      total.*count = std::max({wanted, parsed_.*count, reserved_.*count});
      // Not outgrown, it follows the estimate only when it rose by more than 1/64: each
      // reservation copies what the columns hold.
      larger = larger || total.*count > reserved_.*count + (outgrown ? 0 : reserved_.*count / 64);
    }
    if (!larger) return;
    try {
      builder.reserve(static_cast<std::size_t>(total.tiles - held.tiles),
                      static_cast<std::size_t>(total.samples - held.samples),
                      static_cast<std::size_t>(total.metadata - held.metadata),
                      static_cast<std::size_t>(total.activities - held.activities));
    } catch (const std::bad_alloc&) {
      // The columns grow as they go.
    }
    reserved_ = total;
  }

  TextInput& input_;
  std::string_view name_;
  const ReadOptions& options_;
  const ReadLimits& limits_;
  std::uint64_t document_limit_;
  // The line form is parsed as each window of this much text arrives; a longer line widens it.
  std::size_t window_;
  std::vector<TileParser> parsers_;
  TextBuffer buffer_;
  std::optional<std::uint64_t> tile_count_;  // the line form header's count of tiles
  Parsed parsed_;                            // the tiles parsed so far
  Parsed reserved_;                          // what the columns have room for
};

}  // namespace

std::expected<ProfileTable, ProfileError> read_profile_text(std::unique_ptr<ByteInput> input,
                                                            std::string_view name,
                                                            const ReadOptions& options,
                                                            const ReadLimits& limits) {
  TextInput text(std::move(input));
  try {
    return ProfileReading(text, name, options, limits).run();
  } catch (const std::length_error& error) {
    // More metadata entries or activities than one table can index.
    return std::unexpected(file_error(name, error.what()));
  } catch (const std::overflow_error& error) {
    // More distinct texts than one table can number.
    return std::unexpected(file_error(name, error.what()));
  }
}

}  // namespace tavu_io::detail
