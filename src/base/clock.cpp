/*
 * Implements the two clocks. SteadyClock sleeps on an Asio timer of the awaiting coroutine's
 * executor, while ManualClock keeps its sleepers in a map ordered by deadline and arrival and
 * wakes them only from advance(). A ManualClock sleeper's state lives in its own coroutine frame
 * and the map holds a pointer to it, so every entry must leave the map, under mutex_, before that
 * frame goes.
 */
#include "base/clock.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/wait_list.h"

namespace brm::base {

boost::asio::awaitable<void> Clock::sleep_for(duration length) const { return sleep_until(now() + length); }

Clock::time_point SteadyClock::now() const { return std::chrono::steady_clock::now(); }

boost::asio::awaitable<void> SteadyClock::sleep_until(time_point deadline) const {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

struct ManualClock::Sleeper {
  bool due = false;  // under mutex_
  detail::WaitList wake;
};

ManualClock::ManualClock(time_point start) : now_(start) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

boost::asio::awaitable<void> ManualClock::sleep_until(time_point deadline) const {
  Sleeper sleeper;
  Key key;
  {
    std::lock_guard lock(mutex_);
    // A deadline already reached returns without registering. Otherwise next_order_ makes each key
    // unique, so two sleepers with one deadline never collide in the map.
    if (now_ >= deadline) co_return;
    key = Key{deadline, next_order_++};
    sleepers_.emplace(key, &sleeper);
  }
  // Leaves the map however the sleep ends (woken, cancelled, destroyed).
  struct Leave {
    const ManualClock* clock;
    Key key;
    ~Leave() {
      std::lock_guard lock(clock->mutex_);
      clock->sleepers_.erase(key);
    }
  } leave{this, key};
  co_await detail::poll_until(sleeper.wake, [&] {
    std::lock_guard lock(mutex_);
    return sleeper.due;
  });
}

void ManualClock::advance(duration step) {
  std::lock_guard lock(mutex_);
  now_ += step;
  // Woken under the lock: a sleeper leaves the map (and may be destroyed) only under it.
  for (auto it = sleepers_.begin(); it != sleepers_.end() && it->first.deadline <= now_;) {
    it->second->due = true;
    it->second->wake.wake_all();
    // Once advance has erased an entry, the sleeper's own Leave finds nothing to erase, and that
    // erase does nothing.
    it = sleepers_.erase(it);
  }
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

}  // namespace brm::base
