#include "profile_reading.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tavu_package/profile_table_builder.hpp>

#include "file_error.hpp"
#include "document_scan.hpp"
#include "line_form.hpp"
#include "parallel_runs.hpp"
#include "parquet_reading.hpp"
#include "profile_document.hpp"
#include "text_start.hpp"

namespace tavu_io::detail {
namespace {

using tavu_package::ProfileTable;
using tavu_package::ProfileTableBuilder;

// "<what> longer than N bytes, the limit on one JSON text; ..." with the ways to raise the limit.
std::string limit_message(std::string_view what, std::uint64_t limit) {
  return std::string(what) + " longer than " + std::to_string(limit) +
         " bytes, the limit on one JSON text; raise it with tavu-prof --max-document-size, "
         "read(max_document_size=) in Python or ReadOptions::max_document_bytes";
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
                      .message = failure.message};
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

class ProfileReading {
 public:
  ProfileReading(TextInput& input, std::string_view name, const ReadOptions& options,
                 const ReadLimits& limits)
      : input_(input),
        name_(name),
        options_(options),
        limits_(limits),
        document_limit_(std::min(options.max_document_bytes, limits.document_limit)) {
    // A text is refused once it is past the limit by at most one read.
    buffer_.set_ceiling(static_cast<std::size_t>(document_limit_) + kReadChunk + 1);
  }

  std::expected<ProfileTable, ProfileError> run() {
    // The first line tells the form. A text that cannot be a profile is refused from its start;
    // one that ends within its first chunk is read whole, for the full diagnosis.
    std::size_t line_end = 0;
    std::size_t searched = 0;
    bool ended = false;
    bool start_checked = false;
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
      if (line_end != std::string_view::npos) break;
      if (ended) {
        line_end = text.size();
        break;
      }
      if (text.size() > document_limit_) return std::unexpected(too_large());
    }
    if (ended && buffer_.size() == 0) {
      return std::unexpected(file_error(
          name_, input_.input_was_empty() ? "the file is empty" : "the compressed text is empty"));
    }
    const std::string_view first_line(buffer_.data(), line_end);
    if (is_line_header(first_line, buffer_.readable_from(buffer_.data()))) {
      return read_lines(line_end);
    }
    return read_document(ended);
  }

 private:
  void report_progress() {
    if (options_.progress) options_.progress(input_.consumed(), input_.total());
  }

  ProfileError too_large() const {
    if (document_limit_ < limits_.document_limit) {
      return file_error(name_, limit_message("the document is", document_limit_) +
                                   ", or write the profile in the line form (JSON Lines)");
    }
    return file_error(
        name_, "the text is larger than " + std::to_string(document_limit_) +
                   " bytes, the most that one JSON document can be read in; write the profile "
                   "in the line form (JSON Lines), which has no size limit");
  }

  // The message for a line longer than the limit.
  std::string line_too_long() const {
    if (document_limit_ < limits_.document_limit) {
      return limit_message("the line is", document_limit_);
    }
    return "the line is longer than " + std::to_string(document_limit_) +
           " bytes, the most that one JSON text can be read in";
  }

  // An empty buffer, as reading starts with.
  void reset_buffer() {
    buffer_ = TextBuffer();
    buffer_.set_ceiling(static_cast<std::size_t>(document_limit_) + kReadChunk + 1);
  }

  std::size_t thread_count() const {
    return options_.threads != 0 ? options_.threads
                                 : std::max<std::size_t>(1, std::thread::hardware_concurrency());
  }

  std::expected<ProfileTable, ProfileError> read_document(bool ended) {
    // A document that is not small is split into its tiles, which are parsed like the line
    // form's lines. That path takes only what it fully understands; for anything else (text
    // that is not a plain profile, a failure, a read error, a text past the limit) it gives up,
    // and the document is read again and parsed whole, which gives the same table or says
    // exactly what is wrong. Dropping text that was split requires an input that can be read
    // again; a text read whole by the first reads is split in place.
    if (!ended || buffer_.size() >= limits_.split_document_minimum) {
      if (ended || input_.can_rewind()) {
        if (ended && limits_.stream_whole_documents && input_.can_rewind()) {
          if (!input_.rewind()) {
            return std::unexpected(file_error(name_, "cannot read the input a second time"));
          }
          reset_buffer();
          ended = false;
        }
        if (auto table = read_split_document(ended)) return std::move(*table);
        if (!ended) {
          if (!input_.rewind()) {
            return std::unexpected(file_error(name_, "cannot read the input a second time"));
          }
          reset_buffer();
        }
      }
    }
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

  // Reads a document split into its tiles: the text streams through a window, which the scan
  // cuts into tiles, parsed in parallel runs whose tables are appended in order. Nothing when the
  // document must be read whole instead (see read_document); the buffer then holds the whole
  // text still if `ended` (nothing more was read).
  std::optional<ProfileTable> read_split_document(bool ended) {
    DocumentScan scan;
    ProfileTableBuilder builder;
    std::vector<TileParser> parsers(thread_count());
    std::vector<TileSpan> spans;
    std::size_t window = std::max<std::size_t>(limits_.line_window, 1);
    std::uint64_t dropped = 0;  // text dropped from the front of the buffer so far
    bool whole = ended;         // the buffer holds the whole text
    while (true) {
      if (dropped + buffer_.size() > document_limit_) return std::nullopt;
      const std::string_view text = buffer_.view();
      spans.clear();
      std::size_t stop = 0;
      const DocumentScan::Status status = scan.scan(text, ended, spans, stop);
      if (status == DocumentScan::Status::Unsupported) return std::nullopt;
      if (!spans.empty() && !parse_tiles(text, spans, parsers, builder)) return std::nullopt;
      if (status == DocumentScan::Status::Finished) break;
      if (whole) return std::nullopt;
      buffer_.drop_front(stop);
      dropped += stop;
      // A tile longer than the window widens it, no further than the limit allows.
      if (stop == 0 && buffer_.size() >= window) {
        window = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::uint64_t{window} * 2, document_limit_ + 1));
      }
      while (!ended && buffer_.size() < window) {
        auto got = input_.read_into(buffer_, window - buffer_.size());
        if (!got) return std::nullopt;
        ended = *got == 0;
      }
      report_progress();
    }
    // The members beside the tiles, checked as a document with no tiles.
    const std::string& outline = scan.outline();
    auto members = parse_document(outline, outline.size() + simdjson::SIMDJSON_PADDING);
    if (!members) return std::nullopt;
    builder.set_clock_hz(members->clock_hz());
    return std::move(builder).finish();
  }

  // Parses the tiles of `text` at `spans` into tables appended to `builder`, in runs of about
  // equal text, one per thread; false when a tile fails.
  bool parse_tiles(std::string_view text, std::span<const TileSpan> spans,
                   std::vector<TileParser>& parsers, ProfileTableBuilder& builder) {
    const std::size_t bytes = spans.back().end - spans.front().begin;
    const std::size_t runs =
        std::min(bytes < limits_.parallel_minimum ? 1 : parsers.size(), spans.size());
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
      parsers[run].parse(text, spans.subspan(bounds[run], bounds[run + 1] - bounds[run]), buffer_);
    });
    bool parsed = true;
    for (std::size_t run = 0; run < used; ++run) {
      TileParser& parser = parsers[run];
      if (parser.failure) parsed = false;
      if (parsed && parser.tiles) builder.append(*parser.tiles);
      parser.tiles.reset();
      parser.failure.reset();
    }
    return parsed;
  }

  std::expected<ProfileTable, ProfileError> read_lines(std::size_t header_end) {
    ProfileTableBuilder builder;
    std::optional<std::uint64_t> tile_count;
    {
      const std::string_view header(buffer_.data(), header_end);
      auto parsed = parse_header(header, buffer_.readable_from(buffer_.data()));
      if (!parsed) return std::unexpected(line_error(parsed.error(), header, 1, name_));
      builder.set_clock_hz(parsed->clock_hz);
      tile_count = parsed->tile_count;
    }
    std::vector<TileParser> parsers(thread_count());
    const std::string too_long = line_too_long();
    for (TileParser& parser : parsers) {
      parser.longest_line = static_cast<std::size_t>(document_limit_);
      parser.too_long = too_long;
    }
    std::size_t window = std::max<std::size_t>(limits_.line_window, 1);
    std::size_t consumed = std::min(header_end + 1, buffer_.size());
    // Where the text read so far ends (1-based line and byte column), for a file with fewer tile
    // lines than its header counts.
    TextPlace end = header_end < buffer_.size() ? TextPlace{2, 1} : TextPlace{1, header_end + 1};
    bool ended = false;
    while (true) {
      buffer_.drop_front(consumed);
      consumed = 0;
      // Fill the window; a line longer than the window widens it.
      while (!ended && buffer_.size() < window) {
        auto got = input_.read_into(buffer_, window - buffer_.size());
        if (!got) return std::unexpected(file_error(name_, std::move(got.error())));
        ended = *got == 0;
      }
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
          // or cannot be a tile, else widen the window, no further than the limit allows.
          const std::uint64_t line = builder.tile_count() + 2;
          if (text.size() > document_limit_) {
            return std::unexpected(ProfileError{
                .file = std::string(name_),
                .line = line,
                .column = 1,
                .path = "tiles[" + std::to_string(builder.tile_count()) + "]",
                .message = too_long});
          }
          if (auto refused = text_start_failure(text, false)) {
            refused->tile = builder.tile_count();
            return std::unexpected(line_error(*refused, text, line, name_));
          }
          window = static_cast<std::size_t>(
              std::min<std::uint64_t>(std::uint64_t{window} * 2, document_limit_ + 1));
          continue;
        }
      }
      std::string_view lines = text.substr(0, complete);
      // Lines beyond the header's count are not parsed: the first of them is the error.
      const std::uint64_t allowed = tile_count ? *tile_count - builder.tile_count() : UINT64_MAX;
      const bool beyond = tile_count && keep_counted_lines(lines, allowed);
      if (allowed > 0) {
        if (auto parsed = parse_window(lines, parsers, builder); !parsed) {
          return std::unexpected(std::move(parsed.error()));
        }
      }
      const std::uint64_t tiles = builder.tile_count();
      if (beyond) {
        return std::unexpected(
            count_error(TextPlace{tiles + 2, 1}, tiles,
                        "a line beyond the header's tile_count of " + std::to_string(*tile_count)));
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
    if (tile_count && builder.tile_count() < *tile_count) {
      return std::unexpected(count_error(end, builder.tile_count(),
                                         "the text ends before this tile; the header's "
                                         "tile_count is " +
                                             std::to_string(*tile_count)));
    }
    return std::move(builder).finish();
  }

  ProfileError count_error(TextPlace place, std::size_t tile, std::string message) const {
    return ProfileError{.file = std::string(name_),
                        .line = place.line,
                        .column = place.column,
                        .path = "tiles[" + std::to_string(tile) + "]",
                        .message = std::move(message)};
  }

  // Parses the whole lines of `text` (at least one) into tiles appended to `builder`: each thread
  // builds a table of its run of lines, and those are appended in order.
  std::expected<void, ProfileError> parse_window(std::string_view text,
                                                 std::vector<TileParser>& parsers,
                                                 ProfileTableBuilder& builder) {
    // Split at newlines into one run of lines per thread.
    std::vector<const char*> bounds{text.data()};
    const std::size_t runs = text.size() < limits_.parallel_minimum ? 1 : parsers.size();
    for (std::size_t run = 1; run < runs; ++run) {
      const std::size_t target =
          std::max(text.size() * run / runs, static_cast<std::size_t>(bounds.back() - text.data()));
      const std::size_t newline = text.find('\n', target);
      if (newline == std::string_view::npos) break;
      bounds.push_back(text.data() + newline + 1);
    }
    bounds.push_back(text.data() + text.size());
    const std::size_t used = bounds.size() - 1;
    // A run ends before the newline that separates it from the next one.
    const auto run_end = [&](std::size_t run) {
      return bounds[run + 1] - (run + 1 < used ? 1 : 0);
    };
    run_parallel(used, [&](std::size_t run) {
      parsers[run].parse(bounds[run], run_end(run), buffer_);
    });
    for (std::size_t run = 0; run < used; ++run) {
      TileParser& parser = parsers[run];
      if (parser.failure) {
        const std::size_t tile_base = builder.tile_count();
        // The failing line, for its column.
        const char* line = bounds[run];
        for (std::size_t skip = 0; skip < parser.failure->tile; ++skip) {
          line = static_cast<const char*>(
                     std::memchr(line, '\n', static_cast<std::size_t>(bounds[run + 1] - line))) +
                 1;
        }
        const char* line_end = static_cast<const char*>(
            std::memchr(line, '\n', static_cast<std::size_t>(bounds[run + 1] - line)));
        const std::string_view failed_line(
            line, static_cast<std::size_t>((line_end ? line_end : bounds[run + 1]) - line));
        JsonFailure failure = *parser.failure;
        failure.tile += tile_base;
        return std::unexpected(line_error(failure, failed_line, failure.tile + 2, name_));
      }
      if (parser.tiles) {
        builder.append(*parser.tiles);
        parser.tiles.reset();
      }
    }
    return {};
  }

  TextInput& input_;
  std::string_view name_;
  const ReadOptions& options_;
  const ReadLimits& limits_;
  std::uint64_t document_limit_;
  TextBuffer buffer_;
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
