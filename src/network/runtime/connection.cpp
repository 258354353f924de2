#include "network/runtime/connection.h"

#include <chrono>
#include <utility>

#include "base/race.h"
#include "network/runtime/connection_loop.h"
#include "network/runtime/socket_addresses.h"
#include "network/runtime/warnings.h"
#include "network/secure/constants.h"
#include "network/secure/hex.h"
#include "network/secure/secure_session.h"

namespace brm::runtime {

namespace {

namespace asio = boost::asio;
using secure::ConnectionError;
using secure::Result;

constexpr auto kHandshakeLimit = std::chrono::seconds(10);
constexpr auto kDecisionLimit = std::chrono::seconds(120);

// `task` bounded on the runtime's clock. The session's own timers stay as a backstop in real time.
template <class T>
asio::awaitable<Result<T>> within(const base::Clock& clock, base::Clock::duration limit, asio::awaitable<Result<T>> task) {
  auto outcome = co_await base::with_timeout(clock, limit, std::move(task));
  if (!outcome) co_return std::unexpected(ConnectionError::timeout());
  co_return std::move(*outcome);
}

// One connection from its first byte to its registration as the connected PC. Closing means
// returning nothing: the session goes with this object, and its drop closes the TCP connection.
class ConnectionSetUp {
 public:
  ConnectionSetUp(SharedRuntime runtime, std::optional<NearbyPeer> expected)
      : runtime_(std::move(runtime)), expected_(std::move(expected)) {}

  asio::awaitable<std::optional<EstablishedConnection>> run(asio::ip::tcp::socket stream) {
    boost::system::error_code address_error;
    const auto remote = stream.remote_endpoint(address_error);
    if (address_error) co_return std::nullopt;
    const IpAddress peer_address = ip_address_of(remote.address());

    const bool initiator = expected_.has_value();
    const secure::ByteView prologue(reinterpret_cast<const std::uint8_t*>(secure::kControlPrologue.data()),
                                    secure::kControlPrologue.size());
    auto handshake = co_await within(clock(), kHandshakeLimit,
                                     secure::noise_handshake(std::move(stream), runtime_->identity(), prologue,
                                                             secure::kControlPlaintextLimit, initiator));
    if (!handshake) co_return std::nullopt;
    secure::SecureSession session = std::move(*handshake);
    peer_id_ = session.remote_device_id();

    if (initiator && peer_id_ != expected_->id) {
      co_await runtime_->set_warning(std::string(warning::kIdentityChanged));
      co_return std::nullopt;
    }
    const std::string name = peer_display_name(
        lookup_nearby_name(*runtime_, initiator ? std::optional(expected_->name) : std::nullopt, peer_id_));

    const bool trusts_peer = co_await is_trusted();
    auto both_trust =
        co_await within(clock(), secure::kExchangeTimeLimit, session.exchange_trust(trusts_peer));
    if (!both_trust) co_return std::nullopt;
    if (!*both_trust) {
      const bool paired = co_await pair(session, name);
      if (!paired) co_return std::nullopt;
    }

    const auto fingerprint = secure::device_fingerprint(peer_id_);
    if (!fingerprint) co_return std::nullopt;
    auto input = base::channel<secure::WireMessage>(kInputQueueCapacity);
    auto data = base::channel<secure::WireMessage>(kDataQueueCapacity);
    auto urgent = base::channel<secure::WireMessage>(kUrgentQueueCapacity);
    auto release = base::channel<ReleaseSignal>(kReleaseQueueCapacity);
    base::CancellationToken token;
    ConnectedPeer peer{peer_id_,
                       name,
                       token,
                       std::move(input.sender),
                       std::move(data.sender),
                       std::move(urgent.sender),
                       std::move(release.sender),
                       peer_address};
    const bool admitted = co_await admit(std::move(peer));
    if (!admitted) co_return std::nullopt;

    co_return EstablishedConnection{std::move(session),       peer_id_,
                                    name,                     peer_address,
                                    std::move(token),         std::move(input.receiver),
                                    std::move(data.receiver), std::move(urgent.receiver),
                                    std::move(release.receiver), *fingerprint};
  }

  // Undoes what a set-up stopped part-way (by the runtime's shutdown) left in the state.
  asio::awaitable<void> abandon() {
    if (!filled_slot_ && !registered_) co_return;
    co_await runtime_->with_state([this](RuntimeState& state) {
      if (filled_slot_ && state.pairing && state.pairing->id == peer_id_) state.pairing.reset();
      if (registered_ && state.connected && state.connected->id == peer_id_) state.connected.reset();
    });
  }

 private:
  const base::Clock& clock() const { return runtime_->clock(); }

  asio::awaitable<bool> is_trusted() {
    auto trust = co_await runtime_->lock_trust();
    co_return *trust && (*trust)->id() == peer_id_;
  }

  // The pairing of two PCs that do not both trust each other: the local user's answer, the
  // exchange of both answers, and on success the new trusted PC. True when paired and stored.
  asio::awaitable<bool> pair(secure::SecureSession& session, const std::string& name) {
    bool allow = false;
    {
      auto decision_channel = base::oneshot<bool>();
      const bool shown = co_await runtime_->with_state([&](RuntimeState& state) {
        // A dial in progress does not count: it may be this very connection.
        if (state.paused || state.connected || state.pairing) return false;
        state.pairing =
            PendingPairing{std::move(decision_channel.sender), peer_id_, name, session.pairing_code(), false};
        return true;
      });
      if (!shown) co_return false;
      filled_slot_ = true;
      // A dropped sender (a pause) and the time limit both mean deny. The receiver goes with this
      // scope, so a later answer is refused.
      auto decision = co_await base::with_timeout(clock(), kDecisionLimit, decision_channel.receiver.recv());
      allow = decision && decision->value_or(false);
    }
    const auto peer_byte = co_await within(clock(), secure::kExchangeTimeLimit,
                                           session.exchange_byte(allow ? secure::kPairingAllowed
                                                                       : secure::kPairingDenied));
    const bool paired = allow && peer_byte && *peer_byte == secure::kPairingAllowed && session.approve_pairing();

    co_await runtime_->with_state([this](RuntimeState& state) {
      if (state.pairing && state.pairing->id == peer_id_) state.pairing.reset();
    });
    filled_slot_ = false;
    if (!paired) co_return false;

    auto record = TrustedPeer::create(peer_id_, name);
    if (!record) co_return false;
    if (!discovery::save_trusted_peer(runtime_->trusted_pc_path(), *record)) {
      co_await runtime_->set_warning(std::string(warning::kTrustSaveFailed));
      co_return false;
    }
    auto trust = co_await runtime_->lock_trust();
    *trust = std::move(*record);
    co_return true;
  }

  // The last check before the connection counts as the connected PC. The peer must still be the
  // trusted PC, checked under the trust lock and holding it while the state is changed: a PC
  // forgotten while its connection was being set up is never admitted.
  asio::awaitable<bool> admit(ConnectedPeer peer) {
    auto trust = co_await runtime_->lock_trust();
    if (!*trust || (*trust)->id() != peer_id_) co_return false;
    const bool admitted = co_await runtime_->with_state([&](RuntimeState& state) {
      if (state.paused || state.connected || state.pairing) return false;
      state.connected = std::move(peer);
      state.warning.reset();
      return true;
    });
    registered_ = admitted;
    co_return admitted;
  }

  SharedRuntime runtime_;
  std::optional<NearbyPeer> expected_;
  std::string peer_id_;
  bool filled_slot_ = false;
  bool registered_ = false;
};

}  // namespace

asio::awaitable<void> run_connection(SharedRuntime runtime, asio::ip::tcp::socket stream,
                                     std::optional<NearbyPeer> expected) {
  ConnectionSetUp set_up(runtime, std::move(expected));
  auto established = co_await base::with_cancellation(runtime->shutdown_token(), set_up.run(std::move(stream)));
  if (!established) {
    co_await set_up.abandon();
    co_return;
  }
  if (!*established) co_return;
  co_await run_connection_loop(std::move(runtime), std::move(**established));
}

std::optional<std::string> lookup_nearby_name(Runtime& runtime, std::optional<std::string> name,
                                              const std::string& peer_id) {
  if (name) return name;
  auto found = runtime.try_with_state([&peer_id](RuntimeState& state) -> std::optional<std::string> {
    auto entry = state.nearby.find(peer_id);
    if (entry == state.nearby.end()) return std::nullopt;
    return entry->second.peer.name;
  });
  return found ? *found : std::nullopt;
}

std::string peer_display_name(std::optional<std::string> name) { return name ? *std::move(name) : "Nearby PC"; }

}  // namespace brm::runtime
