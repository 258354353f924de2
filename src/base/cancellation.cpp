#include "base/cancellation.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace brm::base {

// Our own flag and callback list rather than std::stop_source: MinGW's
// libstdc++ 12 waits for a running callback with an atomic wait that can miss
// its wake-up, which hangs a task that ends while another thread cancels.
struct CancellationToken::Node {
  void cancel();

  std::mutex mutex;
  std::condition_variable callback_done;
  std::atomic<bool> cancelled{false};
  CancelRegistration::Callback* head = nullptr;     // waiting to run; under mutex
  CancelRegistration::Callback* running = nullptr;  // under mutex
  std::thread::id canceller;                        // under mutex
  CancelRegistration from_parent;  // last: it may still run into this node while it goes
};

struct CancelRegistration::Callback {
  Callback(std::shared_ptr<CancellationToken::Node> node, std::function<void()> fn)
      : node(std::move(node)), fn(std::move(fn)) {}

  // Under node->mutex.
  void link() {
    next = node->head;
    if (next) next->prev = this;
    node->head = this;
    linked = true;
  }
  void unlink() {
    if (prev) prev->next = next;
    else node->head = next;
    if (next) next->prev = prev;
    prev = next = nullptr;
    linked = false;
  }

  std::shared_ptr<CancellationToken::Node> node;
  std::function<void()> fn;
  Callback* prev = nullptr;
  Callback* next = nullptr;
  bool linked = false;
};

void CancellationToken::Node::cancel() {
  std::unique_lock lock(mutex);
  if (cancelled.load()) return;
  cancelled.store(true);
  canceller = std::this_thread::get_id();
  while (head) {
    auto* callback = head;
    callback->unlink();
    running = callback;
    lock.unlock();
    callback->fn();
    lock.lock();
    running = nullptr;
    callback_done.notify_all();
  }
}

CancelRegistration::CancelRegistration(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}

CancelRegistration::CancelRegistration(CancelRegistration&&) noexcept = default;

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  CancelRegistration old(std::move(*this));
  callback_ = std::move(other.callback_);
  return *this;
}

CancelRegistration::~CancelRegistration() {
  if (!callback_) return;
  auto& node = *callback_->node;
  std::unique_lock lock(node.mutex);
  if (callback_->linked) {
    callback_->unlink();
    return;
  }
  // Running on another thread: it must end before its captures go.
  if (node.running == callback_.get() && node.canceller != std::this_thread::get_id())
    node.callback_done.wait(lock, [&] { return node.running != callback_.get(); });
}

CancellationToken::CancellationToken() : node_(std::make_shared<Node>()) {}
CancellationToken::CancellationToken(std::shared_ptr<Node> node) : node_(std::move(node)) {}

CancellationToken CancellationToken::child() const {
  auto node = std::make_shared<Node>();
  // The link points at the child without owning it: the child's node drops
  // the link (waiting for a run in progress) before it goes.
  node->from_parent = on_cancel([child = node.get()] { child->cancel(); });
  return CancellationToken(std::move(node));
}

void CancellationToken::cancel() const { node_->cancel(); }

bool CancellationToken::is_cancelled() const { return node_->cancelled.load(); }

CancelRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
  auto entry = std::make_unique<CancelRegistration::Callback>(node_, std::move(callback));
  {
    std::lock_guard lock(node_->mutex);
    if (!node_->cancelled.load()) {
      entry->link();
      return CancelRegistration(std::move(entry));
    }
  }
  entry->fn();
  return CancelRegistration(std::move(entry));
}

CancelRegistration CancellationToken::attach(Notify waker) const {
  return on_cancel([waker] { waker.notify(); });
}

boost::asio::awaitable<void> CancellationToken::cancelled() const {
  auto node = node_;
  Notify wake;
  auto registration = CancellationToken(node).attach(wake);
  while (!node->cancelled.load()) co_await wake.wait();
}

}  // namespace brm::base
