/*
 * Maps step kinds to their names and back through one array, indexed by the kind's numeric value.
 */
#include <tavu_package/profile.hpp>

#include <array>

namespace tavu_package {
namespace {

// Entry n names the kind with value n, so reordering entries changes both printing and parsing.
constexpr std::array<std::string_view, 4> kKindNames{"exchange", "compute", "synchronization",
                                                     "idle"};

}  // namespace

ProfileStepKind kind_of(const CycleSample& sample) noexcept {
  return sample.step.kind;
}

std::string_view kind_name(const CycleSample& sample) noexcept {
  return to_string(kind_of(sample));
}

// A value past the array, such as 4, gives "unknown", which parse_profile_step_kind does not
// accept.
std::string_view to_string(ProfileStepKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : std::string_view{"unknown"};
}

std::optional<ProfileStepKind> parse_profile_step_kind(std::string_view text) noexcept {
  for (std::size_t index = 0; index < kKindNames.size(); ++index) {
    if (kKindNames[index] == text) return static_cast<ProfileStepKind>(index);
  }
  return std::nullopt;
}

std::span<const std::string_view> step_kind_names() noexcept {
  return kKindNames;
}

}  // namespace tavu_package
