// Async toolkit: a detached task that can be told to end, by its token or by aborting what it awaits,
// and then waited for.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/cancellation.h"
#include "base/oneshot.h"

namespace boost::asio {
class cancellation_signal;
}

namespace brm::base {

// Starts `task` on `executor` at once. `token` is the one the task watches (or a parent of it).
// Dropping the handle leaves the task running, unwatched; an exception that ends the task is
// dropped like its end.
class CancellableTask {
 public:
  CancellableTask(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                  CancellationToken token);

  // Cancels the token and waits until the task has ended by itself: whatever it awaits runs to its
  // own end, so a task with steps to take on its way out takes them all.
  boost::asio::awaitable<void> finish();
  // Cancels the token, aborts whatever the task awaits (terminal cancellation), then waits for its end.
  boost::asio::awaitable<void> stop();

 private:
  CancellationToken token_;
  std::shared_ptr<boost::asio::cancellation_signal> abort_;
  std::optional<OneshotReceiver<bool>> ended_;
};

}  // namespace brm::base
