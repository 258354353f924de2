/*
 * Copies share one State, so they share one permit. Since exchange(false) is atomic, only one
 * waiter can take a permit that notify left.
 */
#include "base/notify.h"

#include <atomic>

#include "base/wait_list.h"

namespace brm::base {

struct Notify::State {
  std::atomic<bool> permit{false};
  detail::WaitList waiters;
};

Notify::Notify() : state_(std::make_shared<State>()) {}

void Notify::notify() const {
  // The permit is set before the wake-up, so a woken waiter finds it.
  state_->permit.store(true);
  state_->waiters.wake_all();
}

bool Notify::try_wait() const { return state_->permit.exchange(false); }

boost::asio::awaitable<void> Notify::wait() const {
  return detail::poll_until(state_->waiters, [state = state_] { return state->permit.exchange(false); });
}

}  // namespace brm::base
