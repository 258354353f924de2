// Async toolkit: running an awaitable until a deadline of the injectable clock or a cancellation.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/cancellation.h"
#include "base/clock.h"

namespace brm::base {

struct TimedOut {
  friend bool operator==(TimedOut, TimedOut) = default;
};

struct Cancelled {
  friend bool operator==(Cancelled, Cancelled) = default;
};

namespace detail {

// Runs `task` and `stopper` together; the first to end cancels the other.
// Both run on the caller's executor, so when the task's wake-up and the
// stopper's come in the same turn, one of them runs first and the other is
// cancelled before it runs: with the toolkit's receives, sends and locks,
// nothing is lost either way. Exceptions from the task pass through.
template <class T, class Stop>
boost::asio::awaitable<std::expected<T, Stop>> race(boost::asio::awaitable<T> task,
                                                    boost::asio::awaitable<void> stopper) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto result = co_await (std::move(task) || std::move(stopper));
  if (result.index() == 1) co_return std::unexpected(Stop{});
  if constexpr (std::is_void_v<T>)
    co_return std::expected<void, Stop>{};
  else
    co_return std::move(std::get<0>(result));
}

}  // namespace detail

// `task`, unless the clock reaches `deadline` first; on TimedOut the task has
// taken or queued nothing.
template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> with_deadline(const Clock& clock, Clock::time_point deadline,
                                                                 boost::asio::awaitable<T> task) {
  return detail::race<T, TimedOut>(std::move(task), clock.sleep_until(deadline));
}

template <class T>
boost::asio::awaitable<std::expected<T, TimedOut>> with_timeout(const Clock& clock, Clock::duration limit,
                                                                boost::asio::awaitable<T> task) {
  return with_deadline(clock, clock.now() + limit, std::move(task));
}

// `task`, unless `token` is cancelled first (or already is).
template <class T>
boost::asio::awaitable<std::expected<T, Cancelled>> with_cancellation(CancellationToken token,
                                                                      boost::asio::awaitable<T> task) {
  if (token.is_cancelled()) co_return std::unexpected(Cancelled{});
  co_return co_await detail::race<T, Cancelled>(std::move(task), token.cancelled());
}

}  // namespace brm::base
