// Async toolkit: running blocking work on the pool and awaiting its result on the caller's executor.
#pragma once

#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brm::base {

// `work()`'s result, or none when the work threw. The work runs to its end even when the caller is
// cancelled meanwhile, so it must own (or share) everything it touches.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>>> run_blocking(
    boost::asio::any_io_executor pool, F work) {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto body = [work = std::move(work)]() mutable -> boost::asio::awaitable<std::optional<Value>> {
    if constexpr (std::is_void_v<R>) {
      work();
      co_return Value{};
    } else {
      co_return work();
    }
  };
  // The caller's cancellation is not passed to the pool: the work ignores it anyway, and Asio hands a
  // cancellation to a task on another executor by posting a pointer to a signal that the task's end
  // destroys, so a cancellation that crosses the work's end would be read after it is freed.
  auto [error, result] = co_await boost::asio::co_spawn(
      pool, std::move(body),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                          boost::asio::as_tuple(boost::asio::use_awaitable)));
  if (error) co_return std::nullopt;
  co_return std::move(result);
}

}  // namespace brm::base
