/*
 * Provides fixture helpers for two runtimes, a_ and b_, connected over loopback socket pairs, and
 * for scripted peers that handshake by hand and record what a runtime sends them. Every connection
 * or reader is started as a task in tasks_ on io_. TearDown shuts both runtimes down and then
 * waits until every task has finished. run_until pumps io_ against a wall-clock limit, while
 * advance moves the manual clock and runs whatever became due.
 */
#include "network/runtime/connection_support.h"

#include <algorithm>

#include "network/discovery/trusted_peer.h"
#include "network/runtime/network_support.h"
#include "network/secure/constants.h"
#include "network/secure/session_support.h"

namespace brm::runtime::testing {

namespace asio = boost::asio;

namespace {

// Views the control prologue text as bytes for noise_handshake without copying it.
const secure::ByteView kPrologue(reinterpret_cast<const std::uint8_t*>(secure::kControlPrologue.data()),
                                 secure::kControlPrologue.size());

// Decodes and stores each message until recv fails or a message fails to decode, then sets closed.
// Tests read received and closed after pumping io_.
asio::awaitable<void> keep_received(ScriptedPeer& peer) {
  for (;;) {
    auto bytes = co_await peer.session->recv();
    if (!bytes) break;
    auto message = secure::decode_wire_message(*bytes);
    if (!message) break;
    peer.received.push_back(std::move(*message));
  }
  peer.closed = true;
}

// Spawned tasks need a result that can be made empty.
asio::awaitable<std::optional<secure::SecureSession>> handshake(asio::ip::tcp::socket stream,
                                                                 secure::SharedIdentity identity) {
  auto session =
      co_await secure::noise_handshake(std::move(stream), identity, kPrologue, secure::kControlPlaintextLimit, true);
  // A failed handshake becomes an empty optional, which handshaken_peer then reports through
  // EXPECT_TRUE.
  if (!session) co_return std::nullopt;
  co_return std::move(*session);
}

}  // namespace

// Gives each Pc a fresh identity and a runtime rooted in its own folder; value() throws if either
// step fails.
Pc::Pc(const std::string& name, std::shared_ptr<base::ManualClock> clock) {
  identity = secure::generate_identity().value();
  runtime = Runtime::create(identity, name, folder.path(), std::move(clock)).value();
}

// Describes this PC as a nearby peer on loopback port 1 with its device name. join passes b_'s
// description as a_'s expected peer by default.
NearbyPeer Pc::as_nearby() const { return loopback_peer(id(), 1, runtime->device_name()); }

std::size_t ScriptedPeer::count(const secure::WireMessage& message) const {
  return static_cast<std::size_t>(std::count(received.begin(), received.end(), message));
}

// Leaves out Ping messages, so keepalives do not disturb comparisons of what the runtime said.
std::vector<secure::WireMessage> ScriptedPeer::said() const {
  std::vector<secure::WireMessage> said;
  std::copy_if(received.begin(), received.end(), std::back_inserter(said),
               [](const secure::WireMessage& m) { return !std::holds_alternative<secure::Ping>(m); });
  return said;
}

void ConnectionTest::TearDown() {
  a_.runtime->shutdown();
  b_.runtime->shutdown();
  EXPECT_TRUE(run_until([this] { return all_tasks_done(); })) << "a connection did not end on shutdown";
}

// a_ dials as the client and checks the peer against expected, while b_ accepts as the server with
// no expectation.
void ConnectionTest::join(std::optional<NearbyPeer> expected) {
  auto [client, server] = secure::testing::loopback_pair(io_);
  tasks_.push_back(test::start(io_, run_connection(a_.runtime, std::move(client), expected.value_or(b_.as_nearby()))));
  tasks_.push_back(test::start(io_, run_connection(b_.runtime, std::move(server), std::nullopt)));
}

asio::ip::tcp::socket ConnectionTest::accept_on(Pc& pc) {
  auto [client, server] = secure::testing::loopback_pair(io_);
  tasks_.push_back(test::start(io_, run_connection(pc.runtime, std::move(server), std::nullopt)));
  return std::move(client);
}

ScriptedPeer& ConnectionTest::handshaken_peer(Pc& pc, bool trusted) {
  // peers_ holds unique_ptrs, so the returned reference stays valid when later peers are added.
  auto& peer = *peers_.emplace_back(std::make_unique<ScriptedPeer>());
  peer.identity = secure::generate_identity().value();
  // When trusted is set, the record is stored before the handshake, so the runtime already knows
  // this identity when the peer connects.
  if (trusted) trust(pc, peer.identity->device_id(), "Laptop");
  peer.session = run(handshake(accept_on(pc), peer.identity));
  EXPECT_TRUE(peer.session.has_value());
  return peer;
}

ScriptedPeer& ConnectionTest::scripted_peer(Pc& pc, bool trusted) {
  auto& peer = handshaken_peer(pc, trusted);
  // Both sides offer trust, so the exchange reports true only when the PC already holds this
  // peer's record.
  auto both = run(peer.session->exchange_trust(true));
  EXPECT_EQ(both, trusted);
  return peer;
}

void ConnectionTest::listen(ScriptedPeer& peer) { tasks_.push_back(test::start(io_, keep_received(peer))); }

void ConnectionTest::say(ScriptedPeer& peer, const secure::WireMessage& message) {
  auto sent = run(peer.session->send(secure::encode_wire_message(message).value()));
  EXPECT_TRUE(sent.has_value());
}

// restart() is needed because io_ may have stopped after an earlier run ran out of work. The loop
// polls in 10 ms slices and gives up with false after 30 seconds.
bool ConnectionTest::run_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  io_.restart();
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    io_.run_one_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool ConnectionTest::all_tasks_done() const {
  return std::all_of(tasks_.begin(), tasks_.end(), [](const auto& task) { return task->done; });
}

bool ConnectionTest::connected(Pc& pc) {
  // A busy state lock counts as not connected, so polling never blocks on the runtime.
  return pc.runtime->try_with_state([](RuntimeState& s) { return s.connected.has_value(); }).value_or(false);
}

bool ConnectionTest::pairing_shown(Pc& pc) {
  return pc.runtime->try_with_state([](RuntimeState& s) { return s.pairing.has_value(); }).value_or(false);
}

// Writes the trust file and also replaces the in-memory record under lock_trust, so the running
// runtime sees the change without loading the file again.
void ConnectionTest::trust(Pc& pc, const std::string& id, const std::string& name) {
  auto record = TrustedPeer::create(id, name).value();
  ASSERT_TRUE(discovery::save_trusted_peer(pc.runtime->trusted_pc_path(), record));
  run([](SharedRuntime runtime, TrustedPeer record) -> asio::awaitable<void> {
    auto trust = co_await runtime->lock_trust();
    *trust = std::move(record);
  }(pc.runtime, record));
}

// Moves the manual clock forward, then drains io_ so that timers now due run before the test
// checks state.
void ConnectionTest::advance(std::chrono::milliseconds step) {
  clock_->advance(step);
  test::drain(io_);
}

}  // namespace brm::runtime::testing
