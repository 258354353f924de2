// The runtime's operations other than connect: short lock sections that hand work to the connection task.
#include <system_error>

#include "base/race.h"
#include "network/runtime/runtime.h"

namespace brm::runtime {

namespace {

using secure::ConnectionError;
using Outcome = std::expected<void, ConnectionError>;

constexpr auto kDataQueueWait = std::chrono::seconds(1);

Outcome io_failure(std::errc code) { return std::unexpected(ConnectionError::io(std::make_error_code(code))); }

// Both ways of stopping what the connected PC's input is doing here: tell the other PC `Pause`
// and release the input it still holds on this PC. A full or closed queue drops the item.
void pause_connected(const RuntimeState& state) {
  if (!state.connected) return;
  state.connected->urgent_queue.try_send(secure::WireMessage(secure::Pause{}));
  state.connected->release_queue.try_send(ReleaseSignal{});
}

}  // namespace

Runtime::Task<Outcome> Runtime::choose_pairing(std::string peer_id, bool allow) {
  co_return co_await with_state([&](RuntimeState& state) -> Outcome {
    if (!state.pairing) return std::unexpected(ConnectionError::not_approved());
    auto& pairing = *state.pairing;
    if (pairing.id != peer_id) return std::unexpected(ConnectionError::wrong_device());
    if (!pairing.reply) return std::unexpected(ConnectionError::not_approved());
    auto reply = std::move(*pairing.reply);
    pairing.reply.reset();
    pairing.waiting_for_peer = true;
    if (!reply.send(allow)) return std::unexpected(ConnectionError::not_approved());
    return {};
  });
}

Runtime::Task<Outcome> Runtime::forget(std::string peer_id) {
  auto trust = co_await lock_trust();
  if (!*trust || (*trust)->id() != peer_id) co_return std::unexpected(ConnectionError::wrong_device());
  if (auto deleted = discovery::delete_trusted_peer(trusted_pc_path_); !deleted)
    co_return std::unexpected(deleted.error());
  trust->reset();
  // Still under the trust lock, so a connection being set up cannot slip in between: it checks
  // trust under the same lock when it is admitted.
  co_await with_state([&](RuntimeState& state) {
    if (state.connected && state.connected->id == peer_id) state.connected->connection_token.cancel();
  });
  co_return Outcome{};
}

Runtime::Task<void> Runtime::set_paused(bool paused) {
  co_await with_state([&](RuntimeState& state) {
    state.paused = paused;
    if (!paused) return;
    pause_events_.send(PauseEvent{});
    message_events_.send(secure::Pause{});
    pause_connected(state);
    // Dropped unsent: the connection task reads it as the local user's denial.
    if (state.pairing) state.pairing->reply.reset();
  });
}

Runtime::Task<void> Runtime::set_input_enabled(bool enabled) {
  co_await with_state([&](RuntimeState& state) {
    state.input_enabled = enabled;
    if (enabled) return;
    message_events_.send(secure::Pause{});
    pause_connected(state);
  });
}

Runtime::Task<void> Runtime::set_clipboard_enabled(bool enabled) {
  co_await with_state([&](RuntimeState& state) { state.clipboard_enabled = enabled; });
}

Runtime::Task<Outcome> Runtime::send_input(secure::WireMessage message) {
  auto queue = co_await with_state([](RuntimeState& state) -> std::optional<base::Sender<secure::WireMessage>> {
    if (state.paused || !state.connected) return std::nullopt;
    return state.connected->input_queue;
  });
  if (!queue) co_return std::unexpected(ConnectionError::not_approved());
  const std::size_t kept = std::holds_alternative<secure::Return>(message) ? 0 : kInputPlacesKeptForReturn;
  switch (queue->try_send_keeping(kept, std::move(message))) {
    case base::SendStatus::Ok:
      co_return Outcome{};
    case base::SendStatus::Full:
      co_return io_failure(std::errc::operation_would_block);
    case base::SendStatus::Closed:
      break;
  }
  co_return io_failure(std::errc::broken_pipe);
}

Runtime::Task<Outcome> Runtime::send_data_message(secure::WireMessage message) {
  auto queue = co_await with_state([](RuntimeState& state) -> std::optional<base::Sender<secure::WireMessage>> {
    if (state.paused || !state.clipboard_enabled || !state.connected) return std::nullopt;
    return state.connected->data_queue;
  });
  if (!queue) co_return std::unexpected(ConnectionError::not_approved());
  const auto deadline = clock_->now() + kDataQueueWait;
  auto status = queue->try_send(std::move(message));
  if (status == base::SendStatus::Full) {
    auto waited = co_await base::with_deadline(*clock_, deadline, queue->send(message));
    // Room that came with the deadline still counts: the deadline is looked at only after room.
    status = waited ? *waited : queue->try_send(std::move(message));
  }
  switch (status) {
    case base::SendStatus::Ok:
      co_return Outcome{};
    case base::SendStatus::Full:
      co_return std::unexpected(ConnectionError::timeout());
    case base::SendStatus::Closed:
      break;
  }
  co_return io_failure(std::errc::broken_pipe);
}

Runtime::Task<std::optional<FileTransferTarget>> Runtime::file_transfer_target() {
  co_return co_await with_state([this](RuntimeState& state) -> std::optional<FileTransferTarget> {
    if (state.paused || !state.clipboard_enabled || !state.connected) return std::nullopt;
    const auto& peer = *state.connected;
    return FileTransferTarget{peer.id, identity_, peer.address, peer.connection_token.child()};
  });
}

Runtime::Task<void> Runtime::reconnect() {
  auto token = co_await with_state([](RuntimeState& state) -> std::optional<base::CancellationToken> {
    if (!state.connected) return std::nullopt;
    return state.connected->connection_token;
  });
  if (token) {
    token->cancel();
    co_return;
  }
  std::optional<std::string> trusted_id;
  {
    auto trust = co_await lock_trust();
    if (*trust) trusted_id = (*trust)->id();
  }
  if (trusted_id) co_await connect(std::move(*trusted_id));
}

}  // namespace brm::runtime
