/*
 * Implements the first-come mutex. lock() either takes a free mutex at once or queues a Ticket on
 * waiters_, then polls until pass_on() marks that ticket granted. unlock(), reached from a guard,
 * hands the mutex straight to the front ticket, so locked_ stays true across the handover and
 * try_lock cannot slip in between.
 */
#include "base/async_mutex.h"

#include <algorithm>
#include <utility>

#include "base/wait_list.h"

namespace brm::base {

MutexGuard& MutexGuard::operator=(MutexGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void MutexGuard::unlock() {
  if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->unlock();
}

struct AsyncMutex::Ticket {
  bool granted = false;  // under mutex_
  detail::WaitList wake;
};

// Withdraws a ticket whose lock() ends without a guard; a ticket granted in
// the meantime passes the mutex on, so an abandoned lock() never keeps it.
class AsyncMutex::TicketClaim {
 public:
  TicketClaim(AsyncMutex& mutex, Ticket& ticket) : mutex_(&mutex), ticket_(&ticket) {}
  TicketClaim(const TicketClaim&) = delete;
  TicketClaim& operator=(const TicketClaim&) = delete;
  ~TicketClaim() {
    if (!mutex_) return;
    std::lock_guard lock(mutex_->mutex_);
    // Granted but never taken: the mutex already belongs to this ticket, so it goes to the next
    // waiter instead of staying locked forever.
    if (ticket_->granted) mutex_->pass_on();
    else std::erase(mutex_->waiters_, ticket_);
  }

  // Under mutex_.
  bool take() {
    if (!ticket_->granted) return false;
    // Clearing mutex_ disarms the destructor; from here the returned MutexGuard owns the unlock.
    mutex_ = nullptr;
    return true;
  }

 private:
  AsyncMutex* mutex_;
  Ticket* ticket_;
};

std::optional<MutexGuard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return MutexGuard(this);
}

boost::asio::awaitable<MutexGuard> AsyncMutex::lock() {
  Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      // Marked granted so the claim treats it like a handed-over ticket: take() succeeds, and an
      // abandoned lock() still passes the mutex on.
      ticket.granted = true;
    } else {
      waiters_.push_back(&ticket);
    }
  }
  TicketClaim claim(*this, ticket);
  co_await detail::poll_until(ticket.wake, [&] {
    std::lock_guard lock(mutex_);
    return claim.take();
  });
  co_return MutexGuard(this);
}

void AsyncMutex::pass_on() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  Ticket* next = waiters_.front();
  waiters_.pop_front();
  next->granted = true;
  next->wake.wake_all();
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  pass_on();
}

}  // namespace brm::base
