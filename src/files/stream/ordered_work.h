// Jobs of one stage of the file stream (hashing, writing), run on the pool one after another in the order
// queued while the stream goes on with the batches after them. The stream waits on the count of jobs done
// before it fills a batch's buffer again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace brm::files {

class OrderedWork {
 public:
  // `strand` runs the jobs in order: a strand of the pool of their own, or one shared with work that must
  // come after them.
  explicit OrderedWork(boost::asio::any_io_executor strand);

  // Queues `job`. It runs to its end even when the stream has given up meanwhile, so it owns or shares what
  // it touches. The result counts the jobs queued so far.
  std::uint64_t add(std::function<void()> job);
  std::uint64_t added() const { return added_; }
  // Completes once the first `count` jobs have run and let go of what they held. May be cancelled; the jobs
  // go on regardless.
  boost::asio::awaitable<void> done(std::uint64_t count) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  boost::asio::any_io_executor strand_;
  std::uint64_t added_ = 0;
};

}  // namespace brm::files
