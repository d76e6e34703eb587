// The samples that a query lists: the longest of those it selects, at most sample_limit of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tavu_package/profile_table.hpp>
#include <tavu_profile/query.hpp>

namespace tavu_profile::detail {

// A selected sample that may be listed, by its position in the table.
class Candidate {
 public:
  Candidate(std::uint32_t tile, std::uint64_t offset, std::uint32_t duration,
            std::size_t sample) noexcept
      : sample_(sample), offset_(offset), tile_(tile), duration_(duration) {}

  [[nodiscard]] std::uint32_t duration() const noexcept { return duration_; }

  // The listed record, with copies of the sample's texts from `table`.
  [[nodiscard]] SampleRecord record(const tavu_package::ProfileTable& table) const;

  // The listing order: longer first, then the smaller tile, then the smaller offset, then the
  // sample found first, which is the one at the smaller position: the walk visits the positions
  // in ascending order. A total order, since no two candidates share their position.
  friend bool lists_before(const Candidate& left, const Candidate& right) noexcept {
    if (left.duration_ != right.duration_) return left.duration_ > right.duration_;
    if (left.tile_ != right.tile_) return left.tile_ < right.tile_;
    if (left.offset_ != right.offset_) return left.offset_ < right.offset_;
    return left.sample_ < right.sample_;
  }

 private:
  std::size_t sample_;
  std::uint64_t offset_;
  std::uint32_t tile_;
  std::uint32_t duration_;
};

// Keeps the `limit` candidates that list first. Up to `limit` candidates are simply kept; from
// then on they form a heap whose front lists last, and a new candidate displaces the front only
// if it lists before it. The result equals a sort of every candidate cut to `limit`; memory is
// `limit` candidates, an offer costs O(log limit) time at most.
class CandidateSelection {
 public:
  explicit CandidateSelection(std::size_t limit) noexcept : limit_(limit) {}

  // False when a selected sample of this duration cannot be kept: then the walk need not build
  // its candidate. Once the selection is full, a candidate shorter than the front lists after it.
  [[nodiscard]] bool may_keep(std::uint32_t duration) const noexcept {
    return duration >= shortest_kept_;
  }

  void offer(const Candidate& candidate) {
    if (kept_.size() < limit_) {
      kept_.push_back(candidate);
      if (kept_.size() == limit_) {
        std::make_heap(kept_.begin(), kept_.end(), kListsBefore);
        shortest_kept_ = kept_.front().duration();
      }
      return;
    }
    if (limit_ == 0 || !lists_before(candidate, kept_.front())) return;
    std::pop_heap(kept_.begin(), kept_.end(), kListsBefore);
    kept_.back() = candidate;
    std::push_heap(kept_.begin(), kept_.end(), kListsBefore);
    shortest_kept_ = kept_.front().duration();
  }

  // The kept candidates as records of the samples of `table`, in listing order.
  [[nodiscard]] std::vector<SampleRecord> records(const tavu_package::ProfileTable& table);

 private:
  static constexpr auto kListsBefore = [](const Candidate& left, const Candidate& right) noexcept {
    return lists_before(left, right);
  };

  std::size_t limit_;
  std::vector<Candidate> kept_;
  // The duration of the front once the selection is full, 0 before: a candidate needs at least
  // this much to be kept.
  std::uint32_t shortest_kept_ = 0;
};

}  // namespace tavu_profile::detail
