#include "base/wait_list.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace brm::base::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {
// One lock for every list and service: the sections are a few pointer moves,
// and a single lock lets a waker, a cancellation and a context shutdown agree
// on who owns a parked coroutine without a lock order between lists.
std::mutex park_mutex;
}  // namespace

struct ParkedOp {
  // Constructed in place: Asio 1.81's any_completion_handler move assignment recurses.
  template <class Handler>
  explicit ParkedOp(Handler&& h) : handler(std::forward<Handler>(h)) {}
  ~ParkedOp() {
    // The cancellation handler points at this op; it must go first.
    if (slot.is_connected()) slot.clear();
  }

  WaitList* list = nullptr;  // set while parked
  ParkedOp* prev = nullptr;
  ParkedOp* next = nullptr;
  ParkService* service = nullptr;
  ParkedOp* service_prev = nullptr;
  ParkedOp* service_next = nullptr;
  asio::any_io_executor executor;  // keeps the context's run() going while parked
  asio::cancellation_slot slot;
  asio::any_completion_handler<void(error_code)> handler;
};

// Owns the coroutines parked on behalf of one execution context, so that they
// are destroyed with the context instead of outliving it in some list.
class ParkService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ParkService(asio::execution_context& context) : service(context) {}

  void shutdown() override {
    std::vector<std::unique_ptr<ParkedOp>> ops;
    {
      std::lock_guard lock(park_mutex);
      while (head_) ops.emplace_back(unlink(head_));
    }
    ops.clear();
  }

  // Both under park_mutex.
  void link(ParkedOp* op) {
    op->service = this;
    op->service_next = head_;
    if (head_) head_->service_prev = op;
    head_ = op;
  }

  // Takes the op off its list and off its service.
  static ParkedOp* unlink(ParkedOp* op) {
    WaitList* list = op->list;
    if (op->prev) op->prev->next = op->next;
    else list->head_ = op->next;
    if (op->next) op->next->prev = op->prev;
    op->list = nullptr;
    op->prev = op->next = nullptr;

    ParkService* service = op->service;
    if (op->service_prev) op->service_prev->service_next = op->service_next;
    else service->head_ = op->service_next;
    if (op->service_next) op->service_next->service_prev = op->service_prev;
    op->service = nullptr;
    op->service_prev = op->service_next = nullptr;
    return op;
  }

 private:
  ParkedOp* head_ = nullptr;
};

namespace {

// Runs on the parked coroutine's executor; owns the op until then.
struct Completion {
  std::unique_ptr<ParkedOp> op;
  error_code ec;

  void operator()() {
    auto handler = std::move(op->handler);
    op.reset();
    std::move(handler)(ec);
  }
};

void complete(ParkedOp* op, error_code ec) {
  auto executor = op->executor;
  asio::post(executor, Completion{std::unique_ptr<ParkedOp>(op), ec});
}

struct CancelHandler {
  ParkedOp* op;

  void operator()(asio::cancellation_type_t) const {
    {
      std::lock_guard lock(park_mutex);
      if (!op->list) return;  // already woken; the completion is on its way
      ParkService::unlink(op);
    }
    complete(op, asio::error::operation_aborted);
  }
};

}  // namespace

template <class Handler>
void WaitList::start(std::uint64_t seen, Handler handler) {
  auto executor = asio::get_associated_executor(handler);
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto& service = asio::use_service<ParkService>(asio::query(executor, asio::execution::context));

  auto op = std::make_unique<ParkedOp>(std::move(handler));
  op->executor = asio::prefer(executor, asio::execution::outstanding_work.tracked);

  std::unique_lock lock(park_mutex);
  if (epoch_ != seen) {
    lock.unlock();
    complete(op.release(), {});
    return;
  }
  op->list = this;
  op->next = head_;
  if (head_) head_->prev = op.get();
  head_ = op.get();
  service.link(op.get());
  if (slot.is_connected()) {
    op->slot = slot;
    slot.template emplace<CancelHandler>(op.get());
  }
  op.release();
}

WaitList::~WaitList() {
  std::vector<ParkedOp*> ops;
  {
    std::lock_guard lock(park_mutex);
    while (head_) ops.push_back(ParkService::unlink(head_));
  }
  for (auto* op : ops) complete(op, asio::error::operation_aborted);
}

std::uint64_t WaitList::epoch() const {
  std::lock_guard lock(park_mutex);
  return epoch_;
}

void WaitList::wake_all() {
  std::vector<ParkedOp*> ops;
  {
    std::lock_guard lock(park_mutex);
    ++epoch_;
    while (head_) ops.push_back(ParkService::unlink(head_));
  }
  // Resume in the order the coroutines parked.
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) complete(*it, {});
}

asio::awaitable<void> WaitList::park(std::uint64_t seen) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(error_code)>(
      [this, seen](auto handler) { start(seen, std::move(handler)); }, asio::use_awaitable);
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace brm::base::detail
