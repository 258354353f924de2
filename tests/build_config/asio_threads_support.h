// The half of the Asio thread test that is compiled with Boost.Asio included first.
#pragma once

#include <boost/asio/io_context.hpp>

namespace brm::test {

// Waits on a timer of `io`, cancels it and runs `io` until it has nothing left to do; returns how
// many waits ended cancelled. The first timer of an io_context starts its timer thread.
int wait_on_a_timer_and_cancel_it(boost::asio::io_context& io);

}  // namespace brm::test
