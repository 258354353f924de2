/*
 * Tests the Win32 backend's event loop through BackendTest. Posted work runs on the main thread in
 * posting order, and work posted from inside a job queues behind work already waiting. quit ends
 * the loop with its code; after the loop has ended, post is refused and run_event_loop returns the
 * same code at once. A job that throws does not stop later jobs, and post fails before start.
 */
#include <thread>

#include "shell/backend_fixture_win.h"

namespace brm::shell {
namespace {

using EventLoopTest = testing_support::BackendTest;

TEST_F(EventLoopTest, RunsPostedWorkInOrderOnTheMainThreadUntilQuit) {
  constexpr int kCount = 500;
  std::vector<int> order;
  // Written only by posted work on the main thread, and read only after join.
  bool always_main = true;
  bool worker_on_main = true;
  // The worker posts while the loop runs, so the queue is drained and refilled under way.
  std::thread worker([&] {
    worker_on_main = backend->on_main_thread();
    for (int i = 0; i < kCount; ++i) {
      ASSERT_TRUE(backend->post([&, i] {
        order.push_back(i);
        always_main = always_main && backend->on_main_thread();
      }));
    }
    // quit comes after all 500 posts, so the loop must run every one of them before ending with 7.
    backend->quit(7);
  });
  EXPECT_TRUE(backend->on_main_thread());
  const int code = backend->run_event_loop();
  worker.join();

  EXPECT_EQ(code, 7);
  EXPECT_FALSE(worker_on_main);
  EXPECT_TRUE(always_main);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(order[i], i);
}

TEST_F(EventLoopTest, WorkPostedFromWorkRunsAfterItAndQuitFromTheMainThreadEndsTheLoop) {
  std::vector<std::string> order;
  ASSERT_TRUE(backend->post([&] {
    order.push_back("first");
    ASSERT_TRUE(backend->post([&] {
      order.push_back("nested");
      backend->quit(3);
    }));
  }));
  ASSERT_TRUE(backend->post([&] { order.push_back("second"); }));
  EXPECT_EQ(backend->run_event_loop(), 3);
  // second was queued before first ran, so nested, which first posts, comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "nested"}));
}

TEST_F(EventLoopTest, RefusesWorkOnceTheLoopHasEnded) {
  backend->quit(5);
  EXPECT_EQ(backend->run_event_loop(), 5);
  backend->quit(6);                         // too late: changes nothing
  EXPECT_EQ(backend->run_event_loop(), 5);  // returns at once instead of waiting forever
  MSG quit_message{};
  // The loop took its quit message, so none is left in the thread's queue.
  EXPECT_FALSE(::PeekMessageW(&quit_message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  bool ran = false;
  auto posted = backend->post([&] { ran = true; });
  EXPECT_FALSE(posted);
  // Posting is refused from another thread too.
  std::thread([&] { EXPECT_FALSE(backend->post([] {})); }).join();
  // Dispatching anything left over shows that the refused work never ran.
  pump_messages();
  EXPECT_FALSE(ran);
}

TEST_F(EventLoopTest, WorkThatThrowsDoesNotEndTheLoop) {
  bool after = false;
  ASSERT_TRUE(backend->post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(backend->post([&] {
    after = true;
    backend->quit(4);
  }));
  EXPECT_EQ(backend->run_event_loop(), 4);
  EXPECT_TRUE(after);
}

TEST(EventLoopStart, PostBeforeStartFails) {
  auto backend = make_backend();
  EXPECT_FALSE(backend->post([] {}));
  EXPECT_FALSE(backend->on_main_thread());
}

}  // namespace
}  // namespace brm::shell
