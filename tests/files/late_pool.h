// A pool whose jobs start late, as on a busy PC: each job waits a pause of its own before it may run,
// so a stage's jobs run long after whoever queued them has moved on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <random>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

namespace brm::files::testing {

class LatePool {
 public:
  // Every pause lies between `shortest` and `longest`.
  LatePool(std::chrono::microseconds shortest, std::chrono::microseconds longest, std::size_t threads = 2,
           unsigned seed = 1)
      : shortest_(shortest), longest_(longest), pool_(threads), random_(seed) {
    timers_thread_ = std::thread([this] { timers_.run(); });
  }
  LatePool(const LatePool&) = delete;
  LatePool& operator=(const LatePool&) = delete;
  ~LatePool() { join(); }

  boost::asio::any_io_executor executor() { return Executor{this}; }

  // Waits until every job queued so far, and every job those queued, has run.
  void join() {
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [&] { return pending_ == 0; });
    }
    timers_guard_.reset();
    if (timers_thread_.joinable()) timers_thread_.join();
    pool_.join();
  }

 private:
  class Executor {
   public:
    explicit Executor(LatePool* pool) : pool_(pool) {}

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return pool_->pool_; }
    static constexpr boost::asio::execution::blocking_t::never_t query(boost::asio::execution::blocking_t) noexcept {
      return boost::asio::execution::blocking.never;
    }
    Executor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

    template <class F>
    void execute(F job) const {
      pool_->later(std::move(job));
    }

    friend bool operator==(const Executor&, const Executor&) noexcept = default;

   private:
    LatePool* pool_;
  };

  template <class F>
  void later(F job) {
    std::chrono::microseconds pause{};
    {
      std::lock_guard lock(mutex_);
      ++pending_;
      pause = std::chrono::microseconds(
          std::uniform_int_distribution<long long>(shortest_.count(), longest_.count())(random_));
    }
    auto timer = std::make_shared<boost::asio::steady_timer>(timers_, pause);
    timer->async_wait([this, timer, job = std::move(job)](boost::system::error_code) mutable {
      boost::asio::post(pool_, [this, job = std::move(job)]() mutable {
        job();
        std::lock_guard lock(mutex_);
        if (--pending_ == 0) idle_.notify_all();
      });
    });
  }

  const std::chrono::microseconds shortest_;
  const std::chrono::microseconds longest_;
  boost::asio::thread_pool pool_;
  boost::asio::io_context timers_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> timers_guard_ =
      boost::asio::make_work_guard(timers_);
  std::thread timers_thread_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;
  std::minstd_rand random_;
};

}  // namespace brm::files::testing
