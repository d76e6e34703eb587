/*
 * Writes a profile table as a JSON document, as one JSON line per tile or as Parquet, to a path or
 * to a stream. The public functions check the texts first, so invalid UTF-8 is refused before a
 * byte is written, and then share one writing function. The JSON forms are built in the output's
 * own text buffer, which is handed on after each sample. A file is committed only when all of that
 * succeeded. Reports are first converted to tables.
 */
#include <tavu_io/profile_writer.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tavu_io/json_text.hpp>
#include <tavu_io/output_file.hpp>

#include "activity_names.hpp"
#include "file_error.hpp"
#include "json_number.hpp"
#include "parquet_writing.hpp"
#include "text_output.hpp"

namespace tavu_io {
namespace {

using tavu_package::ProfileTable;
using tavu_package::TextId;

// The JSON path of the first text of `table` that is not valid UTF-8. Each distinct text is
// checked once; only when one is bad are the samples walked for its first use.
std::optional<std::string> first_invalid_text(const ProfileTable& table) {
  // Samples refer to pooled texts by id, so a verdict per id serves each use of a text.
  const tavu_package::TextPool& texts = table.texts();
  std::vector<bool> bad(texts.size());
  bool any_bad = false;
  for (TextId id = 0; id < texts.size(); ++id) {
    if (!is_valid_utf8(texts.text(id))) bad[id] = any_bad = true;
  }
  // A table with valid texts leaves here, without a walk over its samples.
  if (!any_bad) return std::nullopt;
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    const tavu_package::SampleRange range = table.tile_samples(tile);
    for (std::size_t sample = range.begin; sample < range.end; ++sample) {
      // Paths count samples within their tile: when tile 1 begins at sample 10, sample 12 gives
      // "tiles[1].samples[2].operation".
      const auto where = [&](std::string_view rest) {
        return "tiles[" + std::to_string(tile) + "].samples[" +
               std::to_string(sample - range.begin) + "]." + std::string(rest);
      };
      if (bad[table.operations()[sample]]) return where("operation");
      if (bad[table.kernels()[sample]]) return where("kernel");
      const auto entries = table.metadata(sample);
      for (std::size_t entry = 0; entry < entries.size(); ++entry) {
        const std::string place = "metadata[" + std::to_string(entry) + "]";
        if (bad[entries[entry].name]) return where(place + "[0]");
        if (bad[entries[entry].value]) return where(place + "[1]");
      }
    }
  }
  // Reached when a bad text is in the pool but no sample uses it; such a text does not stop the
  // write.
  return std::nullopt;
}

using detail::append_json_number;

// Appends `,"key":value` when the value is not the default 0.
void append_optional(std::string& out, std::string_view key, std::uint32_t value) {
  // The reader accepts a sample without these keys, so a zero can be left out. The leading comma
  // relies on an earlier member having been written.
  if (value == 0) return;
  out += ",\"";
  out += key;
  out += "\":";
  append_json_number(out, value);
}

// Start, end and kind are written without condition: the reader requires them, and they let each
// optional member begin with a comma.
void append_sample(std::string& out, const ProfileTable& table, std::size_t sample) {
  out += "{\"start\":";
  append_json_number(out, table.start_cycles()[sample]);
  out += ",\"end\":";
  append_json_number(out, table.end_cycles()[sample]);
  out += ",\"kind\":\"";
  // Written between plain quotes without escaping, so a kind's name must not contain characters
  // that JSON escapes.
  out += tavu_package::to_string(table.kinds()[sample]);
  out += '"';
  append_optional(out, "local_index", table.local_indices()[sample]);
  append_optional(out, "phase", table.phases()[sample]);
  append_optional(out, "epoch", table.epochs()[sample]);
  // An empty text is treated as absent and gets no key.
  if (const std::string_view operation = table.text(table.operations()[sample]);
      !operation.empty()) {
    out += ",\"operation\":";
    append_json_string(out, operation);
  }
  if (const std::string_view kernel = table.text(table.kernels()[sample]); !kernel.empty()) {
    out += ",\"kernel\":";
    append_json_string(out, kernel);
  }
  const auto metadata = table.metadata(sample);
  if (!metadata.empty()) {
    out += ",\"metadata\":[";
    for (std::size_t entry = 0; entry < metadata.size(); ++entry) {
      if (entry != 0) out += ',';
      out += '[';
      append_json_string(out, table.text(metadata[entry].name));
      out += ',';
      append_json_string(out, table.text(metadata[entry].value));
      out += ']';
    }
    out += ']';
  }
  const auto activities = table.exchange_activities(sample);
  const std::uint32_t event_cycles = table.exchange_event_cycles()[sample];
  // Either part alone is enough to write the object, and then both keys appear, because the reader
  // demands both. One send with a zero count gives {"event_cycles":0,"activities":[["send",3,9]]}.
  if (!activities.empty() || event_cycles != 0) {
    out += ",\"exchange\":{\"event_cycles\":";
    append_json_number(out, event_cycles);
    out += ",\"activities\":[";
    for (std::size_t index = 0; index < activities.size(); ++index) {
      const auto& activity = activities[index];
      if (index != 0) out += ',';
      out += "[\"";
      out += detail::activity_name(activity.kind);
      out += "\",";
      append_json_number(out, activity.start_cycle);
      out += ',';
      append_json_number(out, activity.end_cycle);
      out += ']';
    }
    out += "]}";
  }
  out += '}';
}

// Writes a table whose texts were checked. The document form puts each tile's header and each
// sample on a line of its own, so that the file reads well and diffs line by line; the line form
// puts each tile on one line.
std::expected<void, ProfileError> write_checked(const ProfileTable& table, std::ostream& out,
                                                std::string_view name,
                                                const WriteOptions& options) {
  if (options.form == ProfileForm::Columnar) {
    // Text compression is off here because the compression options go to the Parquet writer
    // instead; compressing the whole stream as well would wrap the Parquet file in a second
    // format.
    detail::TextOutput output(out, false, 0);
    auto written = detail::write_parquet_profile(
        table, output, {.compress = options.compress, .level = options.compression_level});
    if (!written) return std::unexpected(detail::file_error(name, std::move(written.error())));
    return {};
  }
  detail::TextOutput output(out, options.compress, options.compression_level);
  // A reference to the output's buffer: what is appended here is what write_pending and finish
  // send on, so it must not become a copy.
  std::string& text = output.text();
  const bool lines = options.form == ProfileForm::Lines;
  // The format name and version are spelled out and must agree with what the reader checks.
  text += "{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":";
  append_json_number(text, table.clock_hz());
  if (lines) {
    // The count lets a reader tell a file cut at a line boundary from a smaller profile.
    text += ",\"lines\":\"tiles\",\"tile_count\":";
    append_json_number(text, table.tile_count());
    text += "}\n";
  } else {
    // Without tiles the loop below never runs, so the array and the root object have to be closed
    // here.
    text += table.tile_count() == 0 ? ",\"tiles\":[]}\n" : ",\"tiles\":[\n";
  }
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    const tavu_package::SampleRange samples = table.tile_samples(tile);
    text += "{\"physical_tile\":";
    append_json_number(text, table.physical_tiles()[tile]);
    text += ",\"samples\":[";
    for (std::size_t sample = samples.begin; sample < samples.end; ++sample) {
      // In the document form the line break comes before the sample and the comma ends the line
      // above; the line form uses a bare comma, since a line break would split the tile's line.
      if (!lines) text += sample == samples.begin ? "\n" : ",\n";
      if (lines && sample != samples.begin) text += ',';
      append_sample(text, table, sample);
      // Offering the text after each sample keeps the buffer from having to hold a whole large
      // tile. A tile without samples skips this, and its text waits for a later call or for
      // finish.
      if (auto written = output.write_pending(); !written) {
        return std::unexpected(detail::file_error(name, std::move(written.error())));
      }
    }
    // Puts the closing bracket on its own line after samples, while an empty tile stays
    // "samples":[].
    if (!lines && !samples.empty()) text += '\n';
    text += "]}";
    if (lines) {
      text += '\n';
    } else {
      // The last tile also closes the array and the root: with two tiles, the first is followed by
      // a comma and the second by the closing brackets.
      text += tile + 1 < table.tile_count() ? ",\n" : "\n]}\n";
    }
  }
  // Text may still be waiting in the buffer, so success is known only after this call.
  if (auto finished = output.finish(); !finished) {
    return std::unexpected(detail::file_error(name, std::move(finished.error())));
  }
  return {};
}

std::optional<ProfileError> check_texts(const ProfileTable& table, std::string_view name) {
  if (auto path = first_invalid_text(table)) {
    ProfileError error = detail::file_error(name, "the text is not valid UTF-8");
    error.path = std::move(*path);
    return error;
  }
  return std::nullopt;
}

}  // namespace

WriteOptions write_options_for(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  WriteOptions options;
  // Tested on the full name before any ending is removed. Suffixes are matched with their case.
  if (name.ends_with(".parquet")) {
    options.form = ProfileForm::Columnar;
    options.compress = true;
    return options;
  }
  if (name.ends_with(".zst")) {
    options.compress = true;
    // Dropping the four characters of ".zst" uncovers the inner ending, so "run.jsonl.zst" becomes
    // "run.jsonl" and selects compressed lines.
    name.resize(name.size() - 4);
  }
  if (name.ends_with(".jsonl")) options.form = ProfileForm::Lines;
  return options;
}

std::expected<void, ProfileError> write_profile(const ProfileTable& table,
                                                const std::filesystem::path& path,
                                                const WriteOptions& options) {
  // Comes before the file is created, so a table with a bad text does not touch the path.
  if (auto error = check_texts(table, path.string())) return std::unexpected(std::move(*error));
  auto file = OutputFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = write_checked(table, file->stream(), path.string(), options); !written) {
    // A failed write's reason ("No space left on device") is the file's to give.
    if (auto reason = file->write_error()) return std::unexpected(std::move(*reason));
    return written;
  }
  // The early returns above skip this, so a failed write is never committed.
  return file->commit();
}

// A stream has no commit step: if writing fails midway, what was already sent stays in it. `name`
// serves only to label errors.
std::expected<void, ProfileError> write_profile(const ProfileTable& table, std::ostream& out,
                                                std::string_view name,
                                                const WriteOptions& options) {
  if (auto error = check_texts(table, name)) return std::unexpected(std::move(*error));
  return write_checked(table, out, name, options);
}

std::expected<void, ProfileError> write_profile(const tavu_package::ProfileReport& report,
                                                const std::filesystem::path& path,
                                                const WriteOptions& options) {
  // The temporary table lives until the call returns, so it is valid for the whole write; it is
  // held in memory beside the report.
  return write_profile(ProfileTable::from_report(report), path, options);
}

std::expected<void, ProfileError> write_profile(const tavu_package::ProfileReport& report,
                                                std::ostream& out, std::string_view name,
                                                const WriteOptions& options) {
  return write_profile(ProfileTable::from_report(report), out, name, options);
}

}  // namespace tavu_io
