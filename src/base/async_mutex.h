// Async toolkit: a first-come, first-served asynchronous mutex.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace brm::base {

class AsyncMutex;

// Holds the mutex; destroying it (or unlock()) passes it to the next waiter.
class MutexGuard {
 public:
  MutexGuard(MutexGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  MutexGuard& operator=(MutexGuard&& other) noexcept;
  ~MutexGuard() { unlock(); }

  void unlock();

 private:
  friend class AsyncMutex;
  explicit MutexGuard(AsyncMutex* mutex) : mutex_(mutex) {}

  AsyncMutex* mutex_;
};

// Waiters get the mutex strictly in the order they asked for it; try_lock
// never jumps the queue. lock() may be awaited from tasks on any executor,
// and a guard may be dropped on any thread. The mutex must outlive every
// guard and every pending lock().
class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  std::optional<MutexGuard> try_lock();
  // A lock() that does not complete (cancelled, or its task destroyed) leaves
  // the mutex as if it had never asked.
  boost::asio::awaitable<MutexGuard> lock();

 private:
  friend class MutexGuard;
  struct Ticket;
  class TicketClaim;

  // Under mutex_: hands the mutex to the first waiter, or frees it.
  void pass_on();
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<Ticket*> waiters_;
};

}  // namespace brm::base
