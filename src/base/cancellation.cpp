#include "base/cancellation.h"

#include <optional>
#include <stop_token>
#include <utility>

namespace brm::base {

struct CancelRegistration::Callback {
  Callback(std::stop_token token, std::function<void()> fn) : callback(std::move(token), std::move(fn)) {}
  std::stop_callback<std::function<void()>> callback;
};

CancelRegistration::CancelRegistration(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}
CancelRegistration::~CancelRegistration() = default;

namespace {
struct CancelChild {
  std::stop_source child;
  void operator()() noexcept { child.request_stop(); }
};
}  // namespace

// std::stop_source gives the thread-safe flag and callbacks (including the
// wait for a callback running elsewhere); a child is a source of its own that
// the parent's cancellation reaches through a callback.
struct CancellationToken::Node {
  std::stop_source source;
  std::optional<std::stop_callback<CancelChild>> from_parent;
};

CancellationToken::CancellationToken() : node_(std::make_shared<Node>()) {}
CancellationToken::CancellationToken(std::shared_ptr<Node> node) : node_(std::move(node)) {}

CancellationToken CancellationToken::child() const {
  auto node = std::make_shared<Node>();
  node->from_parent.emplace(node_->source.get_token(), CancelChild{node->source});
  return CancellationToken(std::move(node));
}

void CancellationToken::cancel() const { node_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return node_->source.stop_requested(); }

CancelRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
  return CancelRegistration(
      std::make_unique<CancelRegistration::Callback>(node_->source.get_token(), std::move(callback)));
}

CancelRegistration CancellationToken::attach(Notify waker) const {
  return on_cancel([waker] { waker.notify(); });
}

boost::asio::awaitable<void> CancellationToken::cancelled() const {
  auto node = node_;
  Notify wake;
  auto registration = CancellationToken(node).attach(wake);
  while (!node->source.stop_requested()) co_await wake.wait();
}

}  // namespace brm::base
