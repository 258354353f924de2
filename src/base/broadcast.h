// Async toolkit: a broadcast in which every subscriber sees every value sent after it subscribed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/notify.h"
#include "base/wait_list.h"

namespace brm::base {

enum class BroadcastErrorKind { Empty, Lagged, Closed };

struct BroadcastError {
  BroadcastErrorKind kind;
  std::uint64_t missed = 0;  // for Lagged: how many values were lost

  friend bool operator==(const BroadcastError&, const BroadcastError&) = default;
};

namespace detail {

template <class T>
struct BroadcastState;

template <class T>
struct Subscription {
  std::shared_ptr<BroadcastState<T>> state;
  std::uint64_t next = 0;  // sequence number of the next value to read
  std::optional<Notify> waker;
};

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t capacity) : capacity(capacity > 0 ? capacity : 1) {}

  // Under mutex: drops the values every subscriber has read into `out`,
  // which the caller destroys after the lock.
  void trim(std::deque<T>& out) {
    std::uint64_t oldest_needed = next_seq;
    for (auto* sub : subscribers) oldest_needed = std::min(oldest_needed, sub->next);
    while (first_seq < oldest_needed) {
      out.push_back(std::move(values.front()));
      values.pop_front();
      ++first_seq;
    }
  }

  // Under mutex.
  void signal() {
    readable.wake_all();
    for (auto* sub : subscribers)
      if (sub->waker) sub->waker->notify();
  }

  std::mutex mutex;
  std::deque<T> values;        // sequence numbers first_seq .. next_seq-1
  std::uint64_t first_seq = 0;
  std::uint64_t next_seq = 0;
  const std::size_t capacity;
  std::size_t senders = 1;
  std::vector<Subscription<T>*> subscribers;
  WaitList readable;
};

}  // namespace detail

template <class T>
class BroadcastSender;

// One subscriber's end. Values are copies. A subscriber that fell more than
// the capacity behind gets Lagged with the number it lost, then goes on from
// the oldest value still kept. Closed once every sender is gone and this
// subscriber has read everything.
template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&&) noexcept = default;
  BroadcastReceiver& operator=(BroadcastReceiver&&) noexcept = default;

  std::expected<T, BroadcastError> try_recv() const { return try_recv_on(*sub_); }

  // Never Empty. A receive that does not complete has taken nothing.
  boost::asio::awaitable<std::expected<T, BroadcastError>> recv() const { return recv_on(sub_); }

  // `waker` is notified whenever a value is sent or the broadcast closes.
  void set_waker(Notify waker) const {
    auto& s = *sub_->state;
    std::lock_guard lock(s.mutex);
    sub_->waker = waker;
    if (sub_->next != s.next_seq || s.senders == 0) waker.notify();
  }

 private:
  friend class BroadcastSender<T>;
  using Sub = detail::Subscription<T>;

  struct Unsubscribe {
    void operator()(Sub* sub) const {
      std::deque<T> dropped;
      {
        auto& s = *sub->state;
        std::lock_guard lock(s.mutex);
        std::erase(s.subscribers, sub);
        s.trim(dropped);
      }
      delete sub;
    }
  };

  explicit BroadcastReceiver(std::shared_ptr<Sub> sub) : sub_(std::move(sub)) {}

  static std::expected<T, BroadcastError> try_recv_on(Sub& sub) {
    auto& s = *sub.state;
    std::deque<T> dropped;
    std::lock_guard lock(s.mutex);
    if (sub.next < s.first_seq) {
      auto missed = s.first_seq - sub.next;
      sub.next = s.first_seq;
      return std::unexpected(BroadcastError{BroadcastErrorKind::Lagged, missed});
    }
    if (sub.next == s.next_seq)
      return std::unexpected(BroadcastError{s.senders == 0 ? BroadcastErrorKind::Closed : BroadcastErrorKind::Empty});
    T value = s.values[sub.next - s.first_seq];
    ++sub.next;
    s.trim(dropped);
    return value;
  }

  static boost::asio::awaitable<std::expected<T, BroadcastError>> recv_on(std::shared_ptr<Sub> sub) {
    auto& list = sub->state->readable;
    return detail::poll_until(list, [sub = std::move(sub)]() -> std::optional<std::expected<T, BroadcastError>> {
      auto result = try_recv_on(*sub);
      if (!result && result.error().kind == BroadcastErrorKind::Empty) return std::nullopt;
      return result;
    });
  }

  std::shared_ptr<Sub> sub_;
};

// The sending end. Copies add senders; when the last is gone every subscriber
// sees Closed after reading what was sent. Thread-safe; never waits.
template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~BroadcastSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->signal();
  }

  // Returns how many subscribers the value went to; with none it is dropped.
  std::size_t send(T value) const {
    auto& s = *state_;
    std::deque<T> dropped;
    std::lock_guard lock(s.mutex);
    if (s.subscribers.empty()) return 0;
    s.values.push_back(std::move(value));
    ++s.next_seq;
    if (s.values.size() > s.capacity) {
      dropped.push_back(std::move(s.values.front()));
      s.values.pop_front();
      ++s.first_seq;
    }
    s.signal();
    return s.subscribers.size();
  }

  // A new subscriber; it sees the values sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::shared_ptr<detail::Subscription<T>> sub(new detail::Subscription<T>{state_},
                                                 typename BroadcastReceiver<T>::Unsubscribe{});
    std::lock_guard lock(state_->mutex);
    sub->next = state_->next_seq;
    state_->subscribers.push_back(sub.get());
    return BroadcastReceiver<T>(std::move(sub));
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> state_;
};

// `capacity` values are kept for slow subscribers.
template <class T>
BroadcastSender<T> broadcast(std::size_t capacity) {
  return BroadcastSender<T>(capacity);
}

}  // namespace brm::base
