#include "base/blocking.h"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "support/async_test.h"

namespace brm::base {
namespace {

namespace asio = boost::asio;

asio::awaitable<int> answer_on(asio::any_io_executor pool) {
  auto result = co_await run_blocking(pool, [] { return 42; });
  co_return result.value_or(0);
}

// Callers cancelled while their work ends on the pool: the work's result still arrives, and nothing
// that the cancellation touches is gone by then (AddressSanitizer reports it when it is). The race
// is short, so it runs many rounds.
TEST(RunBlocking, ACallerCancelledWhileItsWorkEndsGetsTheResultAndReadsNothingFreed) {
  asio::thread_pool pool(2);
  for (int round = 0; round < 2000; ++round) {
    asio::io_context io;
    asio::cancellation_signal cancel;
    auto outcome = test::start(io, answer_on(pool.get_executor()), cancel.slot());
    test::drain(io);
    cancel.emit(asio::cancellation_type::terminal);
    io.restart();
    io.run();
    ASSERT_TRUE(outcome->done) << "round " << round;
    ASSERT_EQ(outcome->value, 42) << "round " << round;
  }
  pool.join();
}

}  // namespace
}  // namespace brm::base
