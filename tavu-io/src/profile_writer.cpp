#include <tavu_io/profile_writer.hpp>

#include <optional>
#include <string>
#include <utility>

#include <tavu_io/json_text.hpp>
#include <tavu_io/output_file.hpp>

#include "file_error.hpp"
#include "json_number.hpp"
#include "text_output.hpp"

namespace tavu_io {
namespace {

using tavu_package::CycleSample;
using tavu_package::ProfileReport;

// The JSON path of the first text of `report` that is not valid UTF-8.
std::optional<std::string> first_invalid_text(const ProfileReport& report) {
  for (std::size_t tile = 0; tile < report.tiles.size(); ++tile) {
    const auto& samples = report.tiles[tile].samples;
    for (std::size_t index = 0; index < samples.size(); ++index) {
      const tavu_package::ProfileStep& step = samples[index].step;
      const auto where = [&](std::string_view rest) {
        return "tiles[" + std::to_string(tile) + "].samples[" + std::to_string(index) + "]." +
               std::string(rest);
      };
      if (!is_valid_utf8(step.operation)) return where("operation");
      if (!is_valid_utf8(step.kernel)) return where("kernel");
      for (std::size_t entry = 0; entry < step.metadata.size(); ++entry) {
        const std::string place = "metadata[" + std::to_string(entry) + "]";
        if (!is_valid_utf8(step.metadata[entry].name)) return where(place + "[0]");
        if (!is_valid_utf8(step.metadata[entry].value)) return where(place + "[1]");
      }
    }
  }
  return std::nullopt;
}

using detail::append_json_number;

// Appends `,"key":value` when the value is not the default 0.
void append_optional(std::string& out, std::string_view key, std::uint32_t value) {
  if (value == 0) return;
  out += ",\"";
  out += key;
  out += "\":";
  append_json_number(out, value);
}

std::string_view activity_name(tavu_package::ExchangeActivityKind kind) {
  switch (kind) {
    case tavu_package::ExchangeActivityKind::Send:
      return "send";
    case tavu_package::ExchangeActivityKind::Receive:
      return "receive";
    case tavu_package::ExchangeActivityKind::PartnerBusy:
      return "partner_busy";
  }
  return "send";
}

void append_sample(std::string& out, const CycleSample& sample) {
  const tavu_package::ProfileStep& step = sample.step;
  out += "{\"start\":";
  append_json_number(out, sample.start_cycle);
  out += ",\"end\":";
  append_json_number(out, sample.end_cycle);
  out += ",\"kind\":\"";
  out += tavu_package::to_string(step.kind);
  out += '"';
  append_optional(out, "local_index", step.local_index);
  append_optional(out, "phase", step.phase);
  append_optional(out, "epoch", step.epoch);
  if (!step.operation.empty()) {
    out += ",\"operation\":";
    append_json_string(out, step.operation);
  }
  if (!step.kernel.empty()) {
    out += ",\"kernel\":";
    append_json_string(out, step.kernel);
  }
  if (!step.metadata.empty()) {
    out += ",\"metadata\":[";
    for (std::size_t entry = 0; entry < step.metadata.size(); ++entry) {
      if (entry != 0) out += ',';
      out += '[';
      append_json_string(out, step.metadata[entry].name);
      out += ',';
      append_json_string(out, step.metadata[entry].value);
      out += ']';
    }
    out += ']';
  }
  if (!step.exchange_activities.empty() || step.exchange_event_cycles != 0) {
    out += ",\"exchange\":{\"event_cycles\":";
    append_json_number(out, step.exchange_event_cycles);
    out += ",\"activities\":[";
    for (std::size_t index = 0; index < step.exchange_activities.size(); ++index) {
      const auto& activity = step.exchange_activities[index];
      if (index != 0) out += ',';
      out += "[\"";
      out += activity_name(activity.kind);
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

// Writes a report whose texts were checked. The document form puts each tile's header and each
// sample on a line of its own, so that the file reads well and diffs line by line; the line form
// puts each tile on one line.
std::expected<void, ProfileError> write_checked(const ProfileReport& report, std::ostream& out,
                                                std::string_view name,
                                                const WriteOptions& options) {
  detail::TextOutput output(out, options.compress, options.compression_level);
  std::string& text = output.text();
  const bool lines = options.form == ProfileForm::Lines;
  text += "{\"format\":\"tavu-profile\",\"version\":1,\"clock_hz\":";
  append_json_number(text, report.clock_hz);
  if (lines) {
    // The count lets a reader tell a file cut at a line boundary from a smaller profile.
    text += ",\"lines\":\"tiles\",\"tile_count\":";
    append_json_number(text, report.tiles.size());
    text += "}\n";
  } else {
    text += report.tiles.empty() ? ",\"tiles\":[]}\n" : ",\"tiles\":[\n";
  }
  for (std::size_t tile = 0; tile < report.tiles.size(); ++tile) {
    const auto& samples = report.tiles[tile].samples;
    text += "{\"physical_tile\":";
    append_json_number(text, report.tiles[tile].physical_tile);
    text += ",\"samples\":[";
    for (std::size_t index = 0; index < samples.size(); ++index) {
      if (!lines) text += index == 0 ? "\n" : ",\n";
      if (lines && index != 0) text += ',';
      append_sample(text, samples[index]);
      if (auto written = output.write_pending(); !written) {
        return std::unexpected(detail::file_error(name, std::move(written.error())));
      }
    }
    if (!lines && !samples.empty()) text += '\n';
    text += "]}";
    if (lines) {
      text += '\n';
    } else {
      text += tile + 1 < report.tiles.size() ? ",\n" : "\n]}\n";
    }
  }
  if (auto finished = output.finish(); !finished) {
    return std::unexpected(detail::file_error(name, std::move(finished.error())));
  }
  return {};
}

std::optional<ProfileError> check_texts(const ProfileReport& report, std::string_view name) {
  if (auto path = first_invalid_text(report)) {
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
  if (name.ends_with(".zst")) {
    options.compress = true;
    name.resize(name.size() - 4);
  }
  if (name.ends_with(".jsonl")) options.form = ProfileForm::Lines;
  return options;
}

std::expected<void, ProfileError> write_profile(const ProfileReport& report,
                                                const std::filesystem::path& path,
                                                const WriteOptions& options) {
  if (auto error = check_texts(report, path.string())) return std::unexpected(std::move(*error));
  auto file = OutputFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = write_checked(report, file->stream(), path.string(), options); !written) {
    // A failed write's reason ("No space left on device") is the file's to give.
    if (auto reason = file->write_error()) return std::unexpected(std::move(*reason));
    return written;
  }
  return file->commit();
}

std::expected<void, ProfileError> write_profile(const ProfileReport& report, std::ostream& out,
                                                std::string_view name,
                                                const WriteOptions& options) {
  if (auto error = check_texts(report, name)) return std::unexpected(std::move(*error));
  return write_checked(report, out, name, options);
}

std::expected<void, ProfileError> write_profile(const tavu_package::ProfileTable& table,
                                                const std::filesystem::path& path,
                                                const WriteOptions& options) {
  return write_profile(table.to_report(), path, options);
}

std::expected<void, ProfileError> write_profile(const tavu_package::ProfileTable& table,
                                                std::ostream& out, std::string_view name,
                                                const WriteOptions& options) {
  return write_profile(table.to_report(), out, name, options);
}

}  // namespace tavu_io
