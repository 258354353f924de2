// The clipboard changes this program makes itself when it places or takes off its virtual files,
// so that they are told apart from the user's copies: the sequence number a change started from
// and the one it left.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace brm::clipboard {

class OwnClipboardChanges {
 public:
  // Runs `change` and records the sequence numbers read before and after it. Queries wait while a
  // change runs, so a notification of the change is never judged before it is recorded. Nothing is
  // allocated once `change` has run, so a change that happened is always recorded.
  void record(const std::function<std::uint32_t()>& read_sequence, const std::function<void()>& change);

  // True when the clipboard is unchanged since `recorded` but for changes of our own: what a
  // placement checks, so that taking off the previous selection does not fail the next one.
  bool unchanged_since(std::uint32_t recorded, std::uint32_t current) const;

  // True when the current sequence number is one that our own changes left: the clipboard service
  // ignores such a notification instead of taking it for a copy by the user. The number is read
  // only while no change of ours runs: a number seen half-way through a placement is neither the
  // user's nor ours, and would cancel the selection being placed.
  bool is_own(const std::function<std::uint32_t()>& read_sequence) const;

 private:
  struct Change {
    std::uint32_t before;
    std::uint32_t after;
  };
  static constexpr std::size_t kRemembered = 16;

  // The `age`-th newest change, 0 for the newest; `age` < `count_`.
  const Change& newest(std::size_t age) const;

  mutable std::mutex mutex_;
  std::array<Change, kRemembered> changes_{};  // a ring: the oldest is overwritten
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

}  // namespace brm::clipboard
