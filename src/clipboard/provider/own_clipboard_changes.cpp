#include "clipboard/provider/own_clipboard_changes.h"

#include <algorithm>

namespace brm::clipboard {

void OwnClipboardChanges::record(const std::function<std::uint32_t()>& read_sequence,
                                 const std::function<void()>& change) {
  std::lock_guard lock(mutex_);
  std::uint32_t before = read_sequence();
  change();
  std::uint32_t after = read_sequence();
  if (before == after) return;
  changes_.push_back({before, after});
  if (changes_.size() > kRemembered) changes_.pop_front();
}

bool OwnClipboardChanges::unchanged_since(std::uint32_t recorded, std::uint32_t current) const {
  std::lock_guard lock(mutex_);
  std::uint32_t at = recorded;
  // Follow our own changes from `recorded` on; each step moves forward, so the walk is bounded.
  for (std::size_t steps = 0; steps <= changes_.size(); ++steps) {
    if (at == current) return true;
    auto next = std::find_if(changes_.rbegin(), changes_.rend(), [&](const Change& c) { return c.before == at; });
    if (next == changes_.rend()) return false;
    at = next->after;
  }
  return false;
}

bool OwnClipboardChanges::is_own(std::uint32_t current) const {
  std::lock_guard lock(mutex_);
  return std::any_of(changes_.begin(), changes_.end(), [&](const Change& c) { return c.after == current; });
}

}  // namespace brm::clipboard
