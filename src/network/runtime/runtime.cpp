/*
 * Builds the runtime and answers its simple state queries. `create` checks the device name and
 * loads the trusted peer file from the data folder before constructing, and defaults the clock.
 * General state is read and changed through `with_state`, and the trusted peer under `lock_trust`.
 * `status` takes the two locks one after the other.
 */
#include "network/runtime/runtime.h"

#include "input/mod/injection_backend.h"
#include "network/discovery/device_name.h"
#include "network/runtime/warnings.h"

namespace brm::runtime {

std::expected<std::shared_ptr<Runtime>, secure::ConnectionError> Runtime::create(
    secure::SharedIdentity identity, std::string device_name, const std::filesystem::path& data_folder,
    std::shared_ptr<const base::Clock> clock) {
  // An invalid name is reported as a `frame` error.
  if (!discovery::is_valid_device_name(device_name)) return std::unexpected(secure::ConnectionError::frame());
  auto path = data_folder / discovery::kTrustedPeerFileName;
  auto trusted = discovery::load_trusted_peer(path);
  // A failed load of the trusted peer file stops creation with that error.
  if (!trusted) return std::unexpected(trusted.error());
  // A null clock is replaced by a steady clock, so `clock_` is set once construction completes.
  if (!clock) clock = std::make_shared<base::SteadyClock>();
  return std::make_shared<Runtime>(Passkey{}, std::move(identity), std::move(device_name), std::move(path),
                                   std::move(*trusted), std::move(clock));
}

Runtime::Runtime(Passkey, secure::SharedIdentity identity, std::string device_name,
                 std::filesystem::path trusted_pc_path, std::optional<TrustedPeer> trusted,
                 std::shared_ptr<const base::Clock> clock)
    : device_name_(std::move(device_name)),
      trusted_pc_path_(std::move(trusted_pc_path)),
      identity_(std::move(identity)),
      clock_(std::move(clock)),
      injection_backend_(input::make_system_injection_backend()),
      message_events_(kMessageEventsCapacity),
      edge_cue_events_(kEdgeCueEventsCapacity),
      clipboard_text_events_(kClipboardTextEventsCapacity),
      file_offer_events_(kFileOfferEventsCapacity),
      pause_events_(kPauseEventsCapacity),
      trusted_(std::move(trusted)) {}

Runtime::~Runtime() { shutdown_.cancel(); }

Runtime::Task<StatusSnapshot> Runtime::status() {
  std::optional<PeerSummary> trusted;
  {
    // The trust lock is released at the end of this block, before the state is taken.
    auto trust = co_await lock_trust();
    if (*trust) trusted = PeerSummary{(*trust)->id(), (*trust)->name()};
  }
  auto status = co_await with_state(
      [this](RuntimeState& state) { return snapshot_of(state, device_name_, clock_->now()); });
  status.trusted = std::move(trusted);
  co_return status;
}

Runtime::Task<void> Runtime::set_warning(std::string code) {
  // Any new warning replaces the previous one.
  co_await with_state([&code](RuntimeState& state) { state.warning = std::move(code); });
}

Runtime::Task<void> Runtime::clear_file_transfer_warning() {
  co_await with_state([](RuntimeState& state) {
    // Only the file transfer warning is cleared; a different warning set since then stays.
    if (state.warning == warning::kFileTransferFailed) state.warning.reset();
  });
}

Runtime::Task<TrustLock> Runtime::lock_trust() {
  auto guard = co_await trust_lock_.lock();
  // The `TrustLock` owns the guard, so the lock stays taken until it is destroyed.
  co_return TrustLock(std::move(guard), trusted_);
}

}  // namespace brm::runtime
