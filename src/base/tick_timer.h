// Async toolkit: a loop's periodic tick on a grid from the loop's start, with one timer armed per tick
// rather than one per wait of the loop.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/clock.h"
#include "base/notify.h"

namespace brm::base {

// The loop polls due() with its other sources and parks on its waker only. run() sleeps until the
// tick is due, wakes the loop, and arms again only once the loop has taken the tick. A wait of the
// loop that ends early arms and cancels nothing, which matters where every timer change costs a round
// trip to the system (Wine).
class TickTimer {
 public:
  // The first tick falls on `start`.
  TickTimer(const Clock& clock, Clock::time_point start, Clock::duration period, Notify waker);

  bool due() const { return clock_.now() >= next_; }
  // The loop handles the tick now. Ticks missed while it was busy are skipped: the next one keeps to
  // the grid from the start.
  void take(Clock::time_point now);

  // Runs for as long as the loop does; it never ends by itself.
  boost::asio::awaitable<void> run();

 private:
  const Clock& clock_;
  const Clock::time_point start_;
  const Clock::duration period_;
  Clock::time_point next_;
  Notify waker_;
  Notify taken_;
};

}  // namespace brm::base
