// Async toolkit: a bounded queue from any number of senders, on any thread, to one receiving task.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/notify.h"
#include "base/wait_list.h"

namespace brm::base {

enum class SendStatus { Ok, Full, Closed };
enum class TryRecvError { Empty, Closed };

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity > 0 ? capacity : 1) {}

  // Under mutex.
  void signal_readable() {
    readable.wake_all();
    if (waker) waker->notify();
  }

  std::mutex mutex;
  std::deque<T> queue;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::optional<Notify> waker;
  WaitList readable;  // the receiver parks here
  WaitList writable;  // senders waiting for room park here
};

}  // namespace detail

// The sending end. Copies add senders; the channel closes for the receiver
// when the last one is gone (values already queued are still delivered).
// Thread-safe.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->signal_readable();
  }

  // Never waits. The value is moved from only when the result is Ok, so a
  // caller that passes std::move(v) still has v after Full or Closed.
  template <class U>
  SendStatus try_send(U&& value) const {
    return try_send_on(*state_, std::forward<U>(value));
  }
  // As try_send, but Full already when fewer than `kept + 1` places are free: the last `kept` places
  // stay for senders that must never find the queue full.
  template <class U>
  SendStatus try_send_keeping(std::size_t kept, U&& value) const {
    return try_send_on(*state_, std::forward<U>(value), kept);
  }

  // Waits for room. Closed when the receiver is gone. Give it a deadline with
  // with_deadline(); a send that does not complete has queued nothing.
  boost::asio::awaitable<SendStatus> send(T value) const { return send_on(state_, std::move(value)); }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  static SendStatus try_send_on(detail::ChannelState<T>& s, U&& value, std::size_t kept = 0) {
    std::lock_guard lock(s.mutex);
    if (!s.receiver_alive) return SendStatus::Closed;
    if (s.queue.size() + kept >= s.capacity) return SendStatus::Full;
    s.queue.emplace_back(std::forward<U>(value));
    s.signal_readable();
    return SendStatus::Ok;
  }

  static boost::asio::awaitable<SendStatus> send_on(std::shared_ptr<detail::ChannelState<T>> s, T value) {
    auto& list = s->writable;
    return detail::poll_until(list, [s = std::move(s), value = std::move(value)]() mutable -> std::optional<SendStatus> {
      auto status = try_send_on(*s, std::move(value));
      if (status == SendStatus::Full) return std::nullopt;
      return status;
    });
  }

  template <class U>
  friend struct Channel;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end; one per channel. Dropping it closes the channel for the
// senders and drops the values still queued.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    Receiver old(std::move(*this));
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed after the lock: values may own other channel ends
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
    state_->writable.wake_all();
    state_->readable.wake_all();
  }

  std::expected<T, TryRecvError> try_recv() const { return try_recv_on(*state_); }

  // The next value, or nullopt once every sender is gone and the queue is
  // drained. A receive that does not complete has taken nothing.
  boost::asio::awaitable<std::optional<T>> recv() const { return recv_on(state_); }

  // `waker` is notified whenever a value arrives or the channel closes.
  void set_waker(Notify waker) const {
    std::lock_guard lock(state_->mutex);
    state_->waker = waker;
    if (!state_->queue.empty() || state_->senders == 0) waker.notify();
  }

 private:
  static std::expected<T, TryRecvError> try_recv_on(detail::ChannelState<T>& s) {
    std::lock_guard lock(s.mutex);
    if (s.queue.empty())
      return std::unexpected(s.senders == 0 || !s.receiver_alive ? TryRecvError::Closed : TryRecvError::Empty);
    T value = std::move(s.queue.front());
    s.queue.pop_front();
    s.writable.wake_all();
    return value;
  }

  static boost::asio::awaitable<std::optional<T>> recv_on(std::shared_ptr<detail::ChannelState<T>> s) {
    auto& list = s->readable;
    return detail::poll_until(list, [s = std::move(s)]() -> std::optional<std::optional<T>> {
      auto result = try_recv_on(*s);
      if (result) return std::optional<T>(std::move(*result));
      if (result.error() == TryRecvError::Closed) return std::optional<T>();
      return std::nullopt;
    });
  }

  template <class U>
  friend struct Channel;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
  static Channel make(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return Channel{Sender<T>(state), Receiver<T>(state)};
  }

  Sender<T> sender;
  Receiver<T> receiver;
};

// A channel that holds at most `capacity` values (at least one):
// `auto [tx, rx] = channel<Event>(512);`
template <class T>
Channel<T> channel(std::size_t capacity) {
  return Channel<T>::make(capacity);
}

}  // namespace brm::base
