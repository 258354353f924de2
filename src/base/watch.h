// Async toolkit: a watch holding one latest value; readers see the current value and await changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/notify.h"
#include "base/wait_list.h"

namespace brm::base {

namespace detail {

struct WatchSubscriber {
  std::uint64_t seen = 0;  // version this reader has seen
  std::optional<Notify> waker;
};

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}

  // Under mutex.
  void signal() {
    changed.wake_all();
    for (auto* sub : subscribers)
      if (sub->waker) sub->waker->notify();
  }

  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::vector<WatchSubscriber*> subscribers;
  WaitList changed;
};

}  // namespace detail

template <class T>
class WatchSender;

// A reader of the watch. It remembers the last version it has seen.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;

  // The current value; does not mark it seen.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return sub_->seen != state_->version;
  }

  // The current value, marked seen, when it changed since last seen.
  std::optional<T> try_changed() const { return try_changed_on(*state_, *sub_); }

  // Waits for a value not seen yet, marks it seen and returns it; nullopt once
  // every sender is gone and nothing unseen is left. A wait that does not
  // complete marks nothing seen.
  boost::asio::awaitable<std::optional<T>> changed() const { return changed_on(state_, sub_); }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

  // `waker` is notified whenever the value is replaced or the watch closes.
  void set_waker(Notify waker) const {
    std::lock_guard lock(state_->mutex);
    sub_->waker = waker;
    if (sub_->seen != state_->version || state_->senders == 0) waker.notify();
  }

 private:
  friend class WatchSender<T>;
  using State = detail::WatchState<T>;
  using Sub = detail::WatchSubscriber;

  WatchReceiver(std::shared_ptr<State> state, std::shared_ptr<Sub> sub)
      : state_(std::move(state)), sub_(std::move(sub)) {}

  static std::optional<T> try_changed_on(State& s, Sub& sub) {
    std::lock_guard lock(s.mutex);
    if (sub.seen == s.version) return std::nullopt;
    sub.seen = s.version;
    return s.value;
  }

  static boost::asio::awaitable<std::optional<T>> changed_on(std::shared_ptr<State> s, std::shared_ptr<Sub> sub) {
    auto& list = s->changed;
    return detail::poll_until(list, [s = std::move(s), sub = std::move(sub)]() -> std::optional<std::optional<T>> {
      if (auto value = try_changed_on(*s, *sub)) return value;
      std::lock_guard lock(s->mutex);
      if (s->senders == 0) return std::optional<T>();
      return std::nullopt;
    });
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<Sub> sub_;
};

// The writing end. Copies add senders. Thread-safe; never waits.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(const WatchSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~WatchSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->signal();
  }

  // Replaces the value, whether or not anyone reads it, and wakes the readers.
  void send(T value) const {
    T old = std::move(value);  // the replaced value is destroyed after the lock
    std::lock_guard lock(state_->mutex);
    std::swap(old, state_->value);
    ++state_->version;
    state_->signal();
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A reader that has seen the current value.
  WatchReceiver<T> subscribe() const {
    auto state = state_;
    std::shared_ptr<detail::WatchSubscriber> sub(new detail::WatchSubscriber{}, [state](detail::WatchSubscriber* s) {
      {
        std::lock_guard lock(state->mutex);
        std::erase(state->subscribers, s);
      }
      delete s;
    });
    std::lock_guard lock(state_->mutex);
    sub->seen = state_->version;
    state_->subscribers.push_back(sub.get());
    return WatchReceiver<T>(state_, std::move(sub));
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
WatchSender<T> watch(T initial) {
  return WatchSender<T>(std::move(initial));
}

}  // namespace brm::base
