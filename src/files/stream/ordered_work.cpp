#include "files/stream/ordered_work.h"

#include <atomic>
#include <utility>

#include <boost/asio/post.hpp>

#include "base/notify.h"

namespace brm::files {

// Shared with the queued jobs, which may outlive the stream.
struct OrderedWork::State {
  std::atomic<std::uint64_t> done = 0;
  base::Notify progressed;
};

OrderedWork::OrderedWork(boost::asio::any_io_executor strand)
    : state_(std::make_shared<State>()), strand_(std::move(strand)) {}

std::uint64_t OrderedWork::add(std::function<void()> job) {
  boost::asio::post(strand_, [state = state_, job = std::move(job)]() mutable {
    {
      // What the job holds (a file, a buffer) is let go before the job counts as done.
      auto running = std::move(job);
      running();
    }
    state->done.fetch_add(1, std::memory_order_release);
    state->progressed.notify();
  });
  return ++added_;
}

boost::asio::awaitable<void> OrderedWork::done(std::uint64_t count) const {
  // One permit serves every job: a stale one only makes the loop look once more.
  while (state_->done.load(std::memory_order_acquire) < count) co_await state_->progressed.wait();
}

}  // namespace brm::files
