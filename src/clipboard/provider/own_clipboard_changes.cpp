/*
 * Keeps the last sixteen sequence-number pairs of this program's own clipboard changes in a ring,
 * all under one mutex, so that record never overlaps a query; unchanged_since follows chains of
 * those pairs, and is_own matches the current number against any recorded end.
 */
#include "clipboard/provider/own_clipboard_changes.h"

namespace brm::clipboard {

void OwnClipboardChanges::record(const std::function<std::uint32_t()>& read_sequence,
                                 const std::function<void()>& change) {
  std::lock_guard lock(mutex_);
  std::uint32_t before = read_sequence();
  change();
  std::uint32_t after = read_sequence();
  // A change that left the number as it was has nothing to follow or match, so it takes no slot.
  if (before == after) return;
  changes_[next_] = {before, after};
  next_ = (next_ + 1) % kRemembered;
  if (count_ < kRemembered) ++count_;
}

const OwnClipboardChanges::Change& OwnClipboardChanges::newest(std::size_t age) const {
  // With next_ 3, age 0 gives (3+16-1)%16 = 2, the slot written last.
  return changes_[(next_ + kRemembered - 1 - age) % kRemembered];
}

bool OwnClipboardChanges::unchanged_since(std::uint32_t recorded, std::uint32_t current) const {
  std::lock_guard lock(mutex_);
  std::uint32_t at = recorded;
  // Follow our own changes from `recorded` on; each step moves forward, so the walk is bounded.
  for (std::size_t steps = 0; steps <= count_; ++steps) {
    if (at == current) return true;
    std::size_t age = 0;
    while (age < count_ && newest(age).before != at) ++age;
    // No change of ours started from `at`, so another program moved the number.
    if (age == count_) return false;
    at = newest(age).after;
  }
  return false;
}

bool OwnClipboardChanges::is_own(const std::function<std::uint32_t()>& read_sequence) const {
  std::lock_guard lock(mutex_);
  const std::uint32_t current = read_sequence();
  for (std::size_t age = 0; age < count_; ++age) {
    if (newest(age).after == current) return true;
  }
  return false;
}

}  // namespace brm::clipboard
