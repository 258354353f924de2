// The clipboard changes this program makes itself when it places or takes off its virtual files,
// so that they are told apart from the user's copies: the sequence number a change started from
// and the one it left.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace brm::clipboard {

class OwnClipboardChanges {
 public:
  // Runs `change` and records the sequence numbers read before and after it. Queries wait while a
  // change runs, so a notification of the change is never judged before it is recorded.
  void record(const std::function<std::uint32_t()>& read_sequence, const std::function<void()>& change);

  // True when the clipboard is unchanged since `recorded` but for changes of our own: what a
  // placement checks, so that taking off the previous selection does not fail the next one.
  bool unchanged_since(std::uint32_t recorded, std::uint32_t current) const;

  // True when `current` is the sequence number one of our own changes left: the clipboard service
  // ignores such a notification instead of taking it for a copy by the user.
  bool is_own(std::uint32_t current) const;

 private:
  struct Change {
    std::uint32_t before;
    std::uint32_t after;
  };
  static constexpr std::size_t kRemembered = 16;

  mutable std::mutex mutex_;
  std::deque<Change> changes_;
};

}  // namespace brm::clipboard
