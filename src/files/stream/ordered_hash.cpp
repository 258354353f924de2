#include "files/stream/ordered_hash.h"

#include <atomic>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/notify.h"

namespace brm::files {

// Shared with the queued work, which runs to its end even when the stream has given up meanwhile.
struct OrderedHash::State {
  secure::crypto::Sha256 hash;
  std::atomic<std::uint64_t> done = 0;
  base::Notify progressed;
};

OrderedHash::OrderedHash(boost::asio::any_io_executor pool)
    : state_(std::make_shared<State>()), strand_(boost::asio::make_strand(std::move(pool))) {}

std::uint64_t OrderedHash::add(secure::ByteView bytes, std::shared_ptr<const void> owner) {
  // The strand runs the batches one after another, in the order they were queued, on any pool thread.
  boost::asio::post(strand_, [state = state_, bytes, owner = std::move(owner)] {
    state->hash.update(bytes);
    state->done.fetch_add(1, std::memory_order_release);
    state->progressed.notify();
  });
  return ++added_;
}

boost::asio::awaitable<void> OrderedHash::hashed(std::uint64_t count) const {
  // One permit serves every batch: a stale one only makes the loop look once more.
  while (state_->done.load(std::memory_order_acquire) < count) co_await state_->progressed.wait();
}

boost::asio::awaitable<secure::crypto::Hash> OrderedHash::finish() {
  co_await hashed(added_);
  co_return state_->hash.finish();
}

}  // namespace brm::files
