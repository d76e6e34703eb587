/*
 * Turns the texts given for a request field into the typed value that the field stands for. Each
 * kind of field pairs check, which judges one text without knowing the clock rate, with
 * from_texts, which builds the value from all texts given. Single-valued kinds take the last text,
 * collecting kinds take them all, and the flag asks only whether there is one. Where a text can be
 * refused, both methods use the same parser, so they agree on its form.
 */
#include <tavu_profile/request_fields.hpp>

namespace tavu_profile {

// Every selection part names a field of the query list.
static_assert([] {
  // The list is written by hand: a new part is covered only once it is added here. An empty option
  // name stops the build.
  for (const SelectionPart part :
       {SelectionPart::Tile, SelectionPart::Kernel, SelectionPart::Operation, SelectionPart::Phase,
        SelectionPart::PhaseInstance, SelectionPart::MetadataName, SelectionPart::MetadataValue}) {
    if (selection_field(part).option.empty()) return false;
  }
  return true;
}());

}  // namespace tavu_profile

namespace tavu_profile::request_kinds {
namespace {

// Wraps a parser's message as an error that has nothing to do with the clock.
RequestTextError refused(std::string message) {
  return RequestTextError{.no_clock = false, .message = std::move(message)};
}

}  // namespace

std::expected<void, std::string> Text::check(std::string_view /*text*/) {
  return {};
}

std::expected<Text::Value, RequestTextError> Text::from_texts(std::span<const std::string> texts,
                                                              std::uint64_t /*clock_hz*/) {
  // No text leaves the field unset, which is a success with an empty value and not an error.
  if (texts.empty()) return std::nullopt;
  return texts.back();
}

std::expected<void, std::string> Tiles::check(std::string_view text) {
  const auto tile = parse_decimal<std::uint32_t>(text);
  if (!tile) return std::unexpected(tile.error());
  return {};
}

std::expected<Tiles::Value, RequestTextError> Tiles::from_texts(std::span<const std::string> texts,
                                                                std::uint64_t /*clock_hz*/) {
  Value tiles;
  for (const std::string& text : texts) {
    const auto tile = parse_decimal<std::uint32_t>(text);
    // The first text that does not parse ends the conversion, and the tiles gathered so far are
    // dropped.
    if (!tile) return std::unexpected(refused(tile.error()));
    tiles.insert(*tile);
  }
  return tiles;
}

std::expected<void, std::string> Phases::check(std::string_view text) {
  const auto selector = parse_phase_selector(text);
  if (!selector) return std::unexpected(selector.error());
  return {};
}

std::expected<Phases::Value, RequestTextError> Phases::from_texts(
    std::span<const std::string> texts, std::uint64_t /*clock_hz*/) {
  Value selection;
  for (const std::string& text : texts) {
    const auto selector = parse_phase_selector(text);
    if (!selector) return std::unexpected(refused(selector.error()));
    selection.add(*selector);
  }
  return selection;
}

// Accepts every text, in step with from_texts, which has no failure path.
std::expected<void, std::string> MetadataFilters::check(std::string_view /*text*/) {
  return {};
}

std::expected<MetadataFilters::Value, RequestTextError> MetadataFilters::from_texts(
    std::span<const std::string> texts, std::uint64_t /*clock_hz*/) {
  Value filters;
  filters.reserve(texts.size());
  for (const std::string& text : texts)
    filters.push_back(parse_metadata_filter(text));
  return filters;
}

// Judges the form alone. A text that passes can still fail in from_texts, where the conversion to
// cycles needs the clock rate.
std::expected<void, std::string> Time::check(std::string_view text) {
  const auto point = TimePoint::parse(text);
  if (!point) return std::unexpected(point.error());
  return {};
}

std::expected<Time::Value, RequestTextError> Time::from_texts(std::span<const std::string> texts,
                                                              std::uint64_t clock_hz) const {
  if (texts.empty()) return std::nullopt;
  const auto point = TimePoint::parse(texts.back());
  if (!point) return std::unexpected(refused(point.error()));
  const auto cycles = point->cycles(clock_hz, rounding());
  // Passed on as it is, not through refused(), so that the conversion's own no_clock setting
  // reaches the caller.
  if (!cycles) return std::unexpected(cycles.error());
  return *cycles;
}

std::expected<void, std::string> Flag::check(std::string_view /*text*/) {
  return {};
}

// The content is ignored: even the single text "false" gives true.
std::expected<Flag::Value, RequestTextError> Flag::from_texts(std::span<const std::string> texts,
                                                              std::uint64_t /*clock_hz*/) {
  return !texts.empty();
}

}  // namespace tavu_profile::request_kinds
