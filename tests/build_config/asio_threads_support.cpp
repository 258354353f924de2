// Boost.Asio before any standard threading header: see asio_threads_test.cpp.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <mutex>

#include "build_config/asio_threads_support.h"

namespace brm::test {

int wait_on_a_timer_and_cancel_it(boost::asio::io_context& io) {
  boost::asio::steady_timer timer(io, std::chrono::hours(1));
  int cancelled = 0;
  timer.async_wait([&](boost::system::error_code error) {
    // Only operation_aborted adds one, so a wait that ran to its one-hour expiry would leave the
    // count at zero.
    cancelled += error == boost::asio::error::operation_aborted;
  });
  // The cancel comes before run, so the handler sees the abort.
  timer.cancel();
  io.run();
  return cancelled;
}

}  // namespace brm::test
