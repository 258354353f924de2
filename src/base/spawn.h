// Async toolkit: starting a detached task that can never take the process down.
#pragma once

#include <exception>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

namespace brm::base {

// Runs `task` on `executor` (an executor or an execution context) without
// waiting for it. An exception that ends the task is dropped: a task reports
// its failures as values or not at all.
template <class ExecutorOrContext, class T>
void spawn(ExecutorOrContext&& executor, boost::asio::awaitable<T> task) {
  boost::asio::co_spawn(std::forward<ExecutorOrContext>(executor), std::move(task),
                        [](std::exception_ptr, auto&&...) noexcept {});
}

}  // namespace brm::base
