// Async toolkit: cancellation tokens with child tokens, cancel callbacks and an awaitable cancellation.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/notify.h"

namespace brm::base {

// Keeps a cancel callback registered; destroying it unregisters the callback
// and, when the callback is running on another thread, waits for it to end.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  ~CancelRegistration();

  struct Callback;

 private:
  friend class CancellationToken;
  explicit CancelRegistration(std::unique_ptr<Callback> callback);

  std::unique_ptr<Callback> callback_;
};

// A token and its copies share one cancellation. cancel() cancels the token
// and every child made from it, now or later; cancelling a child leaves the
// parent alone; dropping tokens never cancels anything. Thread-safe.
class CancellationToken {
 public:
  CancellationToken();

  // A new token cancelled with this one (at once when this one already is).
  CancellationToken child() const;

  void cancel() const;
  bool is_cancelled() const;

  // Completes once the token is cancelled.
  boost::asio::awaitable<void> cancelled() const;

  // Runs `callback` once, on the thread that cancels, or right here when the
  // token is already cancelled; never after the registration is gone.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> callback) const;

  // Notifies `waker` on cancellation, for a task that watches several sources.
  [[nodiscard]] CancelRegistration attach(Notify waker) const;

  struct Node;

 private:
  explicit CancellationToken(std::shared_ptr<Node> node);

  std::shared_ptr<Node> node_;
};

}  // namespace brm::base
