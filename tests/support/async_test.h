// Test helpers for coroutine code: tasks started on a test's own io_context, and their outcomes.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

namespace brm::test {

template <class T>
struct Outcome {
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  std::exception_ptr error;

  // Ended by cancellation (operation_aborted).
  bool aborted() const {
    if (!error) return false;
    try {
      std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
      return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
      return false;
    }
  }
};

// Starts `task` on `io`; the outcome fills in when it ends. The result type
// must be default-constructible (Asio's rule for spawned tasks).
template <class T>
std::shared_ptr<Outcome<T>> start(boost::asio::io_context& io, boost::asio::awaitable<T> task,
                                  boost::asio::cancellation_slot slot = {}) {
  auto outcome = std::make_shared<Outcome<T>>();
  boost::asio::co_spawn(io, std::move(task),
                        boost::asio::bind_cancellation_slot(slot, [outcome](std::exception_ptr e, auto&&... v) {
                          outcome->done = true;
                          outcome->error = e;
                          if (!e) outcome->value.emplace(std::forward<decltype(v)>(v)...);
                        }));
  return outcome;
}

// Runs every handler that is ready, without waiting for anything else.
inline void drain(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// Runs `io` until `task` ends; returns its result or rethrows its exception.
template <class T>
T run_until_done(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto outcome = start(io, std::move(task));
  io.restart();
  while (!outcome->done && io.run_one() != 0) {
  }
  if (!outcome->done) throw std::logic_error("the task can never end");
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace brm::test
