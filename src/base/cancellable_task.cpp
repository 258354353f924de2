#include "base/cancellable_task.h"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

namespace brm::base {

namespace {

namespace asio = boost::asio;

// Runs `task` to its end; the sender goes with the frame, so whoever holds the receiver learns that
// the task is over however it ended.
asio::awaitable<void> run_then_report(asio::awaitable<void> task, OneshotSender<bool> ended) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
  (void)ended;
}

}  // namespace

CancellableTask::CancellableTask(const asio::any_io_executor& executor, asio::awaitable<void> task,
                                 CancellationToken token)
    : token_(std::move(token)), abort_(std::make_shared<asio::cancellation_signal>()) {
  auto [ended, ended_rx] = oneshot<bool>();
  ended_.emplace(std::move(ended_rx));
  asio::co_spawn(executor, run_then_report(std::move(task), std::move(ended)),
                 asio::bind_cancellation_slot(abort_->slot(), [abort = abort_](std::exception_ptr) {}));
}

asio::awaitable<void> CancellableTask::finish() {
  token_.cancel();
  co_await ended_->recv();
}

asio::awaitable<void> CancellableTask::stop() {
  token_.cancel();
  abort_->emit(asio::cancellation_type::terminal);
  co_await ended_->recv();
}

}  // namespace brm::base
