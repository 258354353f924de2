#include "base/tick_timer.h"

#include <utility>

namespace brm::base {

TickTimer::TickTimer(const Clock& clock, Clock::time_point start, Clock::duration period, Notify waker)
    : clock_(clock), start_(start), period_(period), next_(start), waker_(std::move(waker)) {}

void TickTimer::take(Clock::time_point now) {
  next_ = start_ + period_ * ((now - start_) / period_ + 1);
  taken_.notify();
}

boost::asio::awaitable<void> TickTimer::run() {
  for (;;) {
    const auto deadline = next_;
    co_await clock_.sleep_until(deadline);
    waker_.notify();
    // A tick the loop took before this woke has left its permit already.
    co_await taken_.wait();
  }
}

}  // namespace brm::base
