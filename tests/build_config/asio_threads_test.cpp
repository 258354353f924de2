// Files that include a standard threading header before Boost.Asio and files that include Asio
// first must agree on Asio's thread type. The io_context starts its timer thread in code that
// only the timer's file has (asio_threads_support.cpp, Asio first) and joins and closes it in
// code that only this file has (a standard header first, io_contexts made and ended, never a
// timer): with two thread types the linker pairs a thread made as one with a join of the other.
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "build_config/asio_threads_support.h"

namespace brm::test {
namespace {

TEST(AsioThreads, TimerThreadsMadeInOneFileAreEndedInAnother) {
  // A wrong pairing does not fail every time (a join that finds nothing to do, a handle that
  // happens to be valid): hundreds of rounds show it.
  for (int round = 0; round < 300; ++round) {
    boost::asio::io_context io;
    ASSERT_EQ(wait_on_a_timer_and_cancel_it(io), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace brm::test
