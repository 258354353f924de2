// Async toolkit: a one-shot channel carrying one value; the receiver sees a sender dropped unsent.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/channel.h"
#include "base/notify.h"
#include "base/wait_list.h"

namespace brm::base {

namespace detail {

template <class T>
struct OneshotState {
  // Under mutex.
  void signal() {
    ready.wake_all();
    if (waker) waker->notify();
  }

  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::optional<Notify> waker;
  WaitList ready;
};

}  // namespace detail

template <class T>
struct Oneshot;

// Sends at most once. Dropping it unsent tells the receiver so. Thread-safe.
template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    OneshotSender old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneshotSender() { release(std::nullopt); }

  // False when the receiver is gone or a value was already sent; the value
  // is then dropped.
  bool send(T value) { return release(std::move(value)); }

  // True once the receiver is gone (or this sender was used).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend struct Oneshot<T>;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

  bool release(std::optional<T> value) {
    auto state = std::move(state_);
    if (!state) return false;
    std::lock_guard lock(state->mutex);
    state->sender_alive = false;
    bool delivered = value && state->receiver_alive;
    if (delivered) state->value = std::move(value);
    state->signal();
    return delivered;
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    OneshotReceiver old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneshotReceiver() {
    if (!state_) return;
    std::optional<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->value);
  }

  // Closed when the sender was dropped unsent or the value was taken.
  std::expected<T, TryRecvError> try_recv() const { return try_recv_on(*state_); }

  // The value, or nullopt when the sender was dropped unsent. A receive that
  // does not complete has taken nothing.
  boost::asio::awaitable<std::optional<T>> recv() const { return recv_on(state_); }

  // `waker` is notified when the value arrives or the sender is dropped.
  void set_waker(Notify waker) const {
    std::lock_guard lock(state_->mutex);
    state_->waker = waker;
    if (!state_->sender_alive) waker.notify();
  }

 private:
  friend struct Oneshot<T>;
  using State = detail::OneshotState<T>;
  explicit OneshotReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static std::expected<T, TryRecvError> try_recv_on(State& s) {
    std::lock_guard lock(s.mutex);
    if (s.value) {
      T value = std::move(*s.value);
      s.value.reset();
      return value;
    }
    return std::unexpected(s.sender_alive ? TryRecvError::Empty : TryRecvError::Closed);
  }

  static boost::asio::awaitable<std::optional<T>> recv_on(std::shared_ptr<State> s) {
    auto& list = s->ready;
    return detail::poll_until(list, [s = std::move(s)]() -> std::optional<std::optional<T>> {
      auto result = try_recv_on(*s);
      if (result) return std::optional<T>(std::move(*result));
      if (result.error() == TryRecvError::Closed) return std::optional<T>();
      return std::nullopt;
    });
  }

  std::shared_ptr<State> state_;
};

template <class T>
struct Oneshot {
  static Oneshot make() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return Oneshot{OneshotSender<T>(state), OneshotReceiver<T>(state)};
  }

  OneshotSender<T> sender;
  OneshotReceiver<T> receiver;
};

// `auto [reply_tx, reply_rx] = oneshot<bool>();`
template <class T>
Oneshot<T> oneshot() {
  return Oneshot<T>::make();
}

}  // namespace brm::base
