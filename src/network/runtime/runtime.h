// The peer runtime's one shared object: identity, name, trusted PC, locked state, broadcasts and shutdown.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.h"
#include "base/broadcast.h"
#include "base/cancellation.h"
#include "base/clock.h"
#include "network/discovery/trusted_peer.h"
#include "network/runtime/runtime_events.h"
#include "network/runtime/runtime_state.h"
#include "network/runtime/status.h"
#include "network/secure/connection_error.h"
#include "network/secure/device_identity.h"
#include "network/secure/wire_message.h"

namespace brm::input {
class InjectionBackend;
}  // namespace brm::input

namespace brm::runtime {

inline constexpr std::size_t kMessageEventsCapacity = 32;
inline constexpr std::size_t kEdgeCueEventsCapacity = 8;
inline constexpr std::size_t kClipboardTextEventsCapacity = 8;
inline constexpr std::size_t kFileOfferEventsCapacity = 4;
inline constexpr std::size_t kPauseEventsCapacity = 4;

class Runtime;

using discovery::TrustedPeer;

// What a file transfer needs to reach the connected PC on a connection of its own.
struct FileTransferTarget {
  std::string peer_id;
  secure::SharedIdentity identity;
  IpAddress peer_address;
  // A child of the connection's token: cancelled with it, never because the connection merely ends.
  base::CancellationToken cancel_token;
};

namespace detail {
template <class T>
inline constexpr bool is_task = false;
template <class T, class E>
inline constexpr bool is_task<boost::asio::awaitable<T, E>> = true;

// What a state lambda may hand out of the lock: a copy, never a reference into the
// guarded value, and never a task that would run after the lock is gone.
template <class R>
inline constexpr bool is_copied_out = !std::is_reference_v<R> && !std::is_pointer_v<R> && !is_task<R>;
}  // namespace detail

// Holds the trust lock; may be kept across awaits (a file write, the state lock).
class TrustLock {
 public:
  std::optional<TrustedPeer>& operator*() const { return *trusted_; }
  std::optional<TrustedPeer>* operator->() const { return trusted_; }

 private:
  friend class Runtime;
  TrustLock(base::MutexGuard guard, std::optional<TrustedPeer>& trusted) : guard_(std::move(guard)), trusted_(&trusted) {}

  base::MutexGuard guard_;
  std::optional<TrustedPeer>* trusted_;
};

// Always owned by a shared pointer (create()), so that the tasks it starts keep it alive.
class Runtime : public std::enable_shared_from_this<Runtime> {
  struct Passkey {};

 public:
  template <class T>
  using Task = boost::asio::awaitable<T>;

  // `Frame` for an invalid device name; the trusted-PC file's `Io` or `Frame` unchanged.
  // Time limits and nearby ages come from `clock` (the steady clock when null).
  static std::expected<std::shared_ptr<Runtime>, secure::ConnectionError> create(
      secure::SharedIdentity identity, std::string device_name, const std::filesystem::path& data_folder,
      std::shared_ptr<const base::Clock> clock = nullptr);

  Runtime(Passkey, secure::SharedIdentity identity, std::string device_name, std::filesystem::path trusted_pc_path,
          std::optional<TrustedPeer> trusted, std::shared_ptr<const base::Clock> clock);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Cancels the shutdown token before anything else goes.
  ~Runtime();

  const std::string& device_name() const { return device_name_; }
  const std::filesystem::path& trusted_pc_path() const { return trusted_pc_path_; }
  const secure::SharedIdentity& identity() const { return identity_; }
  const std::string& device_id() const { return identity_->device_id(); }
  const base::Clock& clock() const { return *clock_; }

  // Where the other PC's input goes on this PC: the system's, unless a test puts its own in place
  // before any connection runs.
  const std::shared_ptr<input::InjectionBackend>& injection_backend() const { return injection_backend_; }
  void set_injection_backend(std::shared_ptr<input::InjectionBackend> backend) {
    injection_backend_ = std::move(backend);
  }

  // The network tasks end when it fires.
  const base::CancellationToken& shutdown_token() const { return shutdown_; }
  // Ends the network tasks now rather than when the last reference goes.
  void shutdown() const { shutdown_.cancel(); }

  // Senders only: every consumer subscribes its own receiver, and a send that reaches nobody is
  // not an error.
  const base::BroadcastSender<secure::WireMessage>& message_events() const { return message_events_; }
  const base::BroadcastSender<EdgeCueRequest>& edge_cue_events() const { return edge_cue_events_; }
  const base::BroadcastSender<SharedRemoteClipboardText>& clipboard_text_events() const {
    return clipboard_text_events_;
  }
  const base::BroadcastSender<RemoteFileOffer>& file_offer_events() const { return file_offer_events_; }
  const base::BroadcastSender<PauseEvent>& pause_events() const { return pause_events_; }

  Task<StatusSnapshot> status();
  // Replaces whatever warning is held.
  Task<void> set_warning(std::string code);
  // Clears the warning only when it is "fileTransferFailed".
  Task<void> clear_file_transfer_warning();

  // Runs `f(RuntimeState&)` under the state lock. `f` is synchronous, so the lock is never held
  // across a wait; what must wait is done after, with what `f` returned.
  template <class F>
  Task<std::invoke_result_t<F&, RuntimeState&>> with_state(F f) {
    using R = std::invoke_result_t<F&, RuntimeState&>;
    static_assert(detail::is_copied_out<R>, "copy what is needed out of the state");
    auto guard = co_await state_lock_.lock();
    if constexpr (std::is_void_v<R>) {
      f(state_);
    } else {
      co_return f(state_);
    }
  }

  // As with_state, but only when the state lock is free right now; for readers that must not wait.
  template <class F>
  auto try_with_state(F f) -> std::conditional_t<std::is_void_v<std::invoke_result_t<F&, RuntimeState&>>, bool,
                                                 std::optional<std::invoke_result_t<F&, RuntimeState&>>> {
    using R = std::invoke_result_t<F&, RuntimeState&>;
    static_assert(detail::is_copied_out<R>, "copy what is needed out of the state");
    auto guard = state_lock_.try_lock();
    if constexpr (std::is_void_v<R>) {
      if (!guard) return false;
      f(state_);
      return true;
    } else {
      if (!guard) return std::nullopt;
      return f(state_);
    }
  }

  // The trust lock comes before the state lock: with_state may be awaited while holding it,
  // never the other way round.
  Task<TrustLock> lock_trust();

  // ---- Network start ----

  // Binds the control listener and starts discovery, the nearby collector and the accept loop
  // on the caller's executor; then the runtime is ready. `Io` when the listener cannot be bound.
  Task<std::expected<void, secure::ConnectionError>> start_network();

  // ---- Operations: short, never network I/O themselves; the connection task does the rest ----

  // Dials a PC heard within the last 7 seconds. `NotApproved` while paused, connected, pairing
  // or dialling; `WrongDevice` for a PC not heard lately.
  Task<std::expected<void, secure::ConnectionError>> connect(std::string peer_id);
  // The local user's answer to the pairing shown for `peer_id`.
  Task<std::expected<void, secure::ConnectionError>> choose_pairing(std::string peer_id, bool allow);
  // Forgets the trusted PC and ends its connection. `WrongDevice` when it is not the trusted one.
  Task<std::expected<void, secure::ConnectionError>> forget(std::string peer_id);
  Task<void> set_paused(bool paused);
  Task<void> set_input_enabled(bool enabled);
  Task<void> set_clipboard_enabled(bool enabled);
  // Hands an input message to the connection without waiting.
  Task<std::expected<void, secure::ConnectionError>> send_input(secure::WireMessage message);
  // Hands a clipboard or file message to the connection, waiting at most a second for room.
  Task<std::expected<void, secure::ConnectionError>> send_data_message(secure::WireMessage message);
  Task<std::optional<FileTransferTarget>> file_transfer_target();
  // Ends the connection, or dials the trusted PC when there is none.
  Task<void> reconnect();

 private:
  const std::string device_name_;
  const std::filesystem::path trusted_pc_path_;
  const secure::SharedIdentity identity_;
  const std::shared_ptr<const base::Clock> clock_;
  const base::CancellationToken shutdown_;
  std::shared_ptr<input::InjectionBackend> injection_backend_;
  const base::BroadcastSender<secure::WireMessage> message_events_;
  const base::BroadcastSender<EdgeCueRequest> edge_cue_events_;
  const base::BroadcastSender<SharedRemoteClipboardText> clipboard_text_events_;
  const base::BroadcastSender<RemoteFileOffer> file_offer_events_;
  const base::BroadcastSender<PauseEvent> pause_events_;
  base::AsyncMutex trust_lock_;
  std::optional<TrustedPeer> trusted_;
  base::AsyncMutex state_lock_;
  RuntimeState state_;
};

using SharedRuntime = std::shared_ptr<Runtime>;

}  // namespace brm::runtime
