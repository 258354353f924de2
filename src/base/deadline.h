// Async toolkit: running an awaitable against a deadline of the injectable clock.
#pragma once

#include <expected>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.h"

namespace brm::base {

struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

// Runs `task` until it completes or the clock reaches `deadline`, whichever
// comes first; the other is cancelled. With the toolkit's own receives,
// sends and locks nothing is lost either way: on TimedOut the task has taken
// or queued nothing. Exceptions from the task pass through.
template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> with_deadline(const Clock& clock, Clock::time_point deadline,
                                                                 boost::asio::awaitable<T> task) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto result = co_await (std::move(task) || clock.sleep_until(deadline));
  if (result.index() == 1) co_return std::unexpected(TimedOut{});
  if constexpr (std::is_void_v<T>)
    co_return std::expected<void, TimedOut>{};
  else
    co_return std::move(std::get<0>(result));
}

template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> with_timeout(const Clock& clock, Clock::duration limit,
                                                                boost::asio::awaitable<T> task) {
  return with_deadline(clock, clock.now() + limit, std::move(task));
}

}  // namespace brm::base
