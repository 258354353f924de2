// Async toolkit: the injectable clock behind every time limit, with a real and a manual implementation.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace brm::base {

namespace detail {
class WaitList;
}

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual time_point now() const = 0;
  // Completes once now() >= deadline; a sleep may be cancelled.
  virtual boost::asio::awaitable<void> sleep_until(time_point deadline) const = 0;

  boost::asio::awaitable<void> sleep_for(duration length) const;
};

// The steady clock of the machine; sleeps run on the caller's executor.
class SteadyClock final : public Clock {
 public:
  time_point now() const override;
  boost::asio::awaitable<void> sleep_until(time_point deadline) const override;
};

// A clock that moves only when told to, so that long limits are tested in no
// time. advance() may be called from any thread; it wakes the sleepers whose
// deadline has come, earliest deadline first (equal deadlines in the order
// they went to sleep).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1));

  time_point now() const override;
  boost::asio::awaitable<void> sleep_until(time_point deadline) const override;

  void advance(duration step);
  // How many tasks sleep right now, so a test can tell that a task reached its wait.
  std::size_t sleepers() const;

 private:
  struct Key {
    time_point deadline;
    std::uint64_t order;
    auto operator<=>(const Key&) const = default;
  };
  struct Sleeper;

  mutable std::mutex mutex_;
  time_point now_;
  mutable std::uint64_t next_order_ = 0;
  mutable std::map<Key, Sleeper*> sleepers_;
};

}  // namespace brm::base
