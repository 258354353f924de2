// Async toolkit: awaiting with a cancellation reported by the operations awaited, as their error, instead
// of thrown at every co_await, while the awaiting chain keeps its own way of taking one.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

namespace brm::base {

// `body`, during which a cancellation of the chain does not throw at body's own awaits: what body awaits
// reports it (a socket's operation_aborted, say), so body can keep what it took or finish what it must.
// Asio keeps whether a cancelled chain throws at its next co_await for the whole chain of frames that
// one co_spawn runs, not per function: a helper that turned that off and returned would leave every
// later await of its callers deaf to a stop, so it goes back on whichever way body ends. Awaiting this
// is itself an await of the chain: a chain that was cancelled before it, and throws when cancelled,
// throws here without entering body.
inline boost::asio::awaitable<void> cancellation_as_error(boost::asio::awaitable<void> body) {
  const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  std::exception_ptr failure;
  try {
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await boost::asio::this_coro::throw_if_cancelled(throws);
  if (failure) std::rethrow_exception(failure);
}

namespace detail {

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> body, std::optional<T>& out) {
  out.emplace(co_await std::move(body));
}

}  // namespace detail

template <class T>
boost::asio::awaitable<T> cancellation_as_error(boost::asio::awaitable<T> body) {
  std::optional<T> result;
  co_await cancellation_as_error(detail::store_result(std::move(body), result));
  co_return std::move(*result);
}

}  // namespace brm::base
