/*
 * Checks that a CancellableTask either lets its coroutine finish its last steps after being told
 * to end, or cuts them short. The coroutine waits on a child of the token that the task holds. The
 * test then calls finish() or stop() and reads the shared Steps flags to see how far the coroutine
 * got.
 */
#include "base/cancellable_task.h"

#include <memory>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/notify.h"
#include "support/async_test.h"

namespace brm::base {
namespace {

namespace asio = boost::asio;
using test::drain;
using test::start;

// Progress flags shared with the coroutine through a shared_ptr, so the test can still read them
// after the coroutine frame is gone.
struct Steps {
  bool told_to_end = false;
  bool last_step_done = false;
};

// Ends when its token is cancelled, after one more step that waits for `last_step`.
asio::awaitable<void> task_with_a_last_step(CancellationToken token, Notify last_step, std::shared_ptr<Steps> steps) {
  co_await token.cancelled();
  steps->told_to_end = true;
  co_await last_step.wait();
  steps->last_step_done = true;
}

TEST(CancellableTask, FinishWaitsForTheTasksLastStepsAndStopAbortsThem) {
  // One pass for each ending: false runs finish() and true runs stop(). Each pass gets a fresh
  // context, token and Notify.
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "stop" : "finish");
    asio::io_context io;
    CancellationToken token;
    Notify last_step;
    auto steps = std::make_shared<Steps>();
    // The coroutine gets a child of the token and the task gets the token itself, so ending the
    // task reaches the coroutine's cancelled() wait.
    CancellableTask task(io.get_executor(), task_with_a_last_step(token.child(), last_step, steps), token);
    drain(io);
    // After the first drain the coroutine is parked in cancelled(), so nothing has ended it yet.
    ASSERT_FALSE(steps->told_to_end);

    auto ended = start(io, abort ? task.stop() : task.finish());
    drain(io);
    if (abort) {
      EXPECT_TRUE(ended->done);
      // stop() completes even though last_step is never notified in this branch, so the last step
      // never runs.
      EXPECT_FALSE(steps->last_step_done);
      continue;
    }
    EXPECT_TRUE(steps->told_to_end);
    EXPECT_FALSE(ended->done);  // the last step still waits, and is not cut short
    last_step.notify();
    drain(io);
    EXPECT_TRUE(steps->last_step_done);
    EXPECT_TRUE(ended->done);
  }
}

}  // namespace
}  // namespace brm::base
