/*
 * Calls the runtime's operations against a connection record planted straight into `RuntimeState`,
 * so the test holds the far end of every queue and can read, fill or close it. The fixture builds
 * that record, a shown pairing and a trusted PC. Each test then calls one operation and checks the
 * error kind, what reached the input, data, urgent and release queues, and what the broadcasts
 * carried. `expect_error` compares a failed outcome's kind and, for `Io`, its `errc`. The waits on
 * the data queue are timed with the fixture's manual clock.
 */
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "network/runtime/runtime_support.h"

namespace brm::runtime {
namespace {

using secure::ConnectionError;
using Kind = ConnectionError::Kind;
using Outcome = std::expected<void, ConnectionError>;
using testing::RuntimeTest;

// Both ids have the shape of a real device id. Only kPeerId is ever connected, shown or trusted;
// kOtherId is the wrong one.
const std::string kPeerId = "brm_" + std::string(64, 'a');
const std::string kOtherId = "brm_" + std::string(64, 'b');

// The connection task's ends of a connected record stored by hand, so the queues stay as the test leaves them.
struct FakeConnection {
  // `input` and `data` are optional so a test can reset them, closing the channel as an ended
  // connection task would.
  std::optional<base::Receiver<secure::WireMessage>> input;
  std::optional<base::Receiver<secure::WireMessage>> data;
  base::Receiver<secure::WireMessage> urgent;
  base::Receiver<ReleaseSignal> release;
  // The same token is stored in `ConnectedPeer`. Tests cancel it or watch it to see the runtime
  // end the connection.
  base::CancellationToken token;
};

class OperationsTest : public RuntimeTest {
 protected:
  FakeConnection connect_fake() {
    // The runtime's own capacities are used, so the points where the queues fill are the real
    // ones.
    auto input = base::channel<secure::WireMessage>(kInputQueueCapacity);
    auto data = base::channel<secure::WireMessage>(kDataQueueCapacity);
    auto urgent = base::channel<secure::WireMessage>(kUrgentQueueCapacity);
    auto release = base::channel<ReleaseSignal>(kReleaseQueueCapacity);
    FakeConnection fake{std::move(input.receiver), std::move(data.receiver), std::move(urgent.receiver),
                        std::move(release.receiver), {}};
    change([&](RuntimeState& state) {
      // The state gets the senders and the test keeps the receivers. The address is read back by
      // `file_transfer_target`.
      state.connected = ConnectedPeer{kPeerId, "Tower", fake.token, input.sender, data.sender, urgent.sender,
                                      release.sender, Ipv4Address::from_octets(192, 168, 1, 20)};
    });
    return fake;
  }

  // A pairing shown for kPeerId; the returned end sees the local answer.
  base::OneshotReceiver<bool> show_pairing() {
    auto reply = base::oneshot<bool>();
    change([&](RuntimeState& state) {
      // A new pairing starts with `waiting_for_peer` false. The local answer goes out on the
      // oneshot sender.
      state.pairing = PendingPairing{std::move(reply.sender), kPeerId, "Tower", "012345", false};
    });
    return std::move(reply.receiver);
  }

  void trust_peer() {
    auto record = TrustedPeer::create(kPeerId, "Tower").value();
    // The file is written as well as the in-memory record, so the test can check that `forget`
    // removes it.
    ASSERT_TRUE(discovery::save_trusted_peer(runtime_->trusted_pc_path(), record));
    run([](SharedRuntime runtime, TrustedPeer record) -> boost::asio::awaitable<void> {
      auto trust = co_await runtime->lock_trust();
      *trust = std::move(record);
    }(runtime_, record));
  }
};

// The `io` argument is compared only when the kind is `Io`.
void expect_error(const Outcome& outcome, Kind kind, std::errc io = {}) {
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), kind) << outcome.error().debug_string();
  if (kind == Kind::Io) {
    EXPECT_EQ(outcome.error().io_error(), io) << outcome.error().debug_string();
  }
}

TEST_F(OperationsTest, SendInputNeverWaitsAndTellsFullFromClosed) {
  const secure::WireMessage move = secure::MouseMove{3, -4};
  // With no connection, input is refused as not approved.
  expect_error(run(runtime_->send_input(move)), Kind::NotApproved);

  auto fake = connect_fake();
  // Every place except those kept for `Return` must take a move.
  for (std::size_t i = 0; i < kInputQueueCapacity - kInputPlacesKeptForReturn; ++i)
    ASSERT_TRUE(run(runtime_->send_input(move))) << i;
  // A full queue fails at once with `operation_would_block` rather than waiting for room.
  expect_error(run(runtime_->send_input(move)), Kind::Io, std::errc::operation_would_block);
  // The last place is kept for the `Return` that hands control back; it too is refused once taken.
  ASSERT_TRUE(run(runtime_->send_input(secure::Return{})));
  expect_error(run(runtime_->send_input(secure::Return{})), Kind::Io, std::errc::operation_would_block);
  // The first item queued is the first read, so the queue keeps its order.
  EXPECT_EQ(fake.input->try_recv(), move);

  run(runtime_->set_paused(true));
  expect_error(run(runtime_->send_input(move)), Kind::NotApproved);
  run(runtime_->set_paused(false));

  // Once the receiver is gone, a send reports `broken_pipe`.
  fake.input.reset();  // the connection task has ended
  expect_error(run(runtime_->send_input(move)), Kind::Io, std::errc::broken_pipe);
}

TEST_F(OperationsTest, SendDataMessageWaitsAtMostOneSecondForRoom) {
  const secure::WireMessage chunk = secure::ClipboardChunk{7, 0, {1, 2, 3}};
  auto fake = connect_fake();
  // The connection is up, but data is refused while clipboard sharing is off.
  expect_error(run(runtime_->send_data_message(chunk)), Kind::NotApproved);  // clipboard sharing off
  run(runtime_->set_clipboard_enabled(true));
  // Two chunks fill the data queue, so the third send has to wait.
  ASSERT_TRUE(run(runtime_->send_data_message(chunk)));
  ASSERT_TRUE(run(runtime_->send_data_message(chunk)));

  // Full for the whole second: Timeout, and not a moment before.
  auto waiting = test::start(io_, runtime_->send_data_message(chunk));
  test::drain(io_);
  // At 999 ms the send is still waiting.
  clock_->advance(std::chrono::milliseconds(999));
  test::drain(io_);
  EXPECT_FALSE(waiting->done);
  // At exactly 1000 ms the wait ends with `Timeout`.
  clock_->advance(std::chrono::milliseconds(1));
  test::drain(io_);
  ASSERT_TRUE(waiting->done);
  expect_error(*waiting->value, Kind::Timeout);

  // Room within the second: pushed.
  waiting = test::start(io_, runtime_->send_data_message(chunk));
  test::drain(io_);
  clock_->advance(std::chrono::milliseconds(500));
  // Reading one chunk at 500 ms makes room, and the drain lets the waiting send push its chunk.
  ASSERT_TRUE(fake.data->try_recv().has_value());
  test::drain(io_);
  ASSERT_TRUE(waiting->done);
  EXPECT_TRUE(waiting->value->has_value());

  // Closed while waiting.
  waiting = test::start(io_, runtime_->send_data_message(chunk));
  test::drain(io_);
  // Closing the receiver during the wait ends it with `broken_pipe`, not `Timeout`.
  fake.data.reset();
  test::drain(io_);
  ASSERT_TRUE(waiting->done);
  expect_error(*waiting->value, Kind::Io, std::errc::broken_pipe);
}

TEST_F(OperationsTest, FileTransferTargetOnlyWhileSharingAndWithAChildOfTheConnectionToken) {
  // No target without a connection.
  EXPECT_FALSE(run(runtime_->file_transfer_target()));
  auto fake = connect_fake();
  EXPECT_FALSE(run(runtime_->file_transfer_target()));  // clipboard sharing off
  run(runtime_->set_clipboard_enabled(true));
  run(runtime_->set_paused(true));
  EXPECT_FALSE(run(runtime_->file_transfer_target()));
  run(runtime_->set_paused(false));

  auto target = run(runtime_->file_transfer_target());
  ASSERT_TRUE(target);
  EXPECT_EQ(target->peer_id, kPeerId);
  EXPECT_EQ(target->identity, identity_);
  EXPECT_EQ(target->peer_address, IpAddress(Ipv4Address::from_octets(192, 168, 1, 20)));
  // The target's token is a child: cancelling it leaves the connection's token alone.
  target->cancel_token.cancel();
  EXPECT_FALSE(fake.token.is_cancelled());
  auto second = run(runtime_->file_transfer_target());
  // Cancelling the connection's token reaches the child handed out earlier.
  fake.token.cancel();
  EXPECT_TRUE(second->cancel_token.is_cancelled());
}

TEST_F(OperationsTest, ChoosePairingAnswersOnceAndOnlyForThePairingShown) {
  expect_error(run(runtime_->choose_pairing(kPeerId, true)), Kind::NotApproved);

  auto answer = show_pairing();
  // An answer for another id gives `WrongDevice` and leaves the shown pairing unanswered.
  expect_error(run(runtime_->choose_pairing(kOtherId, true)), Kind::WrongDevice);
  EXPECT_FALSE(run(runtime_->status()).pairing->waiting_for_peer);

  ASSERT_TRUE(run(runtime_->choose_pairing(kPeerId, true)));
  EXPECT_EQ(answer.try_recv(), true);
  EXPECT_TRUE(run(runtime_->status()).pairing->waiting_for_peer);
  // Once the pairing has been answered, a second answer is refused.
  expect_error(run(runtime_->choose_pairing(kPeerId, false)), Kind::NotApproved);

  // The connection task no longer waits: the answer cannot be delivered.
  { auto gone = show_pairing(); }
  expect_error(run(runtime_->choose_pairing(kPeerId, false)), Kind::NotApproved);
  // The delivery failed, yet the shown pairing is still marked as waiting for the peer.
  EXPECT_TRUE(run(runtime_->status()).pairing->waiting_for_peer);
}

TEST_F(OperationsTest, PauseTellsEveryoneAndDropsAnUnansweredPairing) {
  auto messages = runtime_->message_events().subscribe();
  auto pauses = runtime_->pause_events().subscribe();
  auto fake = connect_fake();
  auto answer = show_pairing();

  run(runtime_->set_paused(true));
  // Pausing queues `Pause` on the urgent queue and a release signal, so the other PC lets go of
  // anything held.
  EXPECT_EQ(fake.urgent.try_recv(), secure::WireMessage(secure::Pause{}));
  EXPECT_TRUE(fake.release.try_recv().has_value());
  EXPECT_EQ(messages.try_recv(), secure::WireMessage(secure::Pause{}));
  EXPECT_TRUE(pauses.try_recv().has_value());
  // Dropping the pairing's sender closes the oneshot, which the connection task reads as a denial.
  EXPECT_EQ(answer.try_recv().error(), base::TryRecvError::Closed);  // read as a denial
  auto status = run(runtime_->status());
  EXPECT_TRUE(status.paused);
  ASSERT_TRUE(status.pairing);
  EXPECT_FALSE(status.pairing->waiting_for_peer);
  expect_error(run(runtime_->choose_pairing(kPeerId, true)), Kind::NotApproved);

  // Full queues drop the extra items instead of waiting.
  for (std::size_t i = 0; i <= kUrgentQueueCapacity; ++i) run(runtime_->set_paused(true));
  run(runtime_->set_paused(false));
  EXPECT_FALSE(run(runtime_->status()).paused);
}

TEST_F(OperationsTest, InputSharingOffPausesTheConnectionButLeavesThePairingAndTheClipboard) {
  auto messages = runtime_->message_events().subscribe();
  auto pauses = runtime_->pause_events().subscribe();
  run(runtime_->set_input_enabled(true));
  // Turning input sharing on sends no message.
  EXPECT_FALSE(messages.try_recv().has_value());

  auto answer = show_pairing();
  // Not connected yet, so this call queues nothing.
  run(runtime_->set_input_enabled(false));  // not connected: nothing queued anywhere
  auto fake = connect_fake();
  EXPECT_FALSE(fake.urgent.try_recv().has_value());
  run(runtime_->set_input_enabled(false));
  EXPECT_EQ(fake.urgent.try_recv(), secure::WireMessage(secure::Pause{}));
  EXPECT_TRUE(fake.release.try_recv().has_value());
  EXPECT_EQ(messages.try_recv(), secure::WireMessage(secure::Pause{}));
  // Turning input off sends `Pause` to the other PC but raises no local pause event.
  EXPECT_EQ(pauses.try_recv().error().kind, base::BroadcastErrorKind::Empty);
  // The pairing is untouched, so its answer is still pending.
  EXPECT_EQ(answer.try_recv().error(), base::TryRecvError::Empty);  // still waiting for the user
}

TEST_F(OperationsTest, ForgetOnlyTheTrustedPcAndEndItsConnection) {
  // With nothing trusted, any id is the wrong device.
  expect_error(run(runtime_->forget(kPeerId)), Kind::WrongDevice);
  trust_peer();
  auto fake = connect_fake();
  // The wrong id leaves the connection and the file untouched.
  expect_error(run(runtime_->forget(kOtherId)), Kind::WrongDevice);
  EXPECT_FALSE(fake.token.is_cancelled());
  EXPECT_TRUE(std::filesystem::exists(runtime_->trusted_pc_path()));

  // Forgetting cancels the connection, deletes the file and clears the trusted PC.
  ASSERT_TRUE(run(runtime_->forget(kPeerId)));
  EXPECT_TRUE(fake.token.is_cancelled());
  EXPECT_FALSE(std::filesystem::exists(runtime_->trusted_pc_path()));
  EXPECT_FALSE(run(runtime_->status()).trusted);

  // The file removed by hand: forgetting still succeeds.
  trust_peer();
  // A file that is already missing does not make `forget` fail.
  std::filesystem::remove(runtime_->trusted_pc_path());
  ASSERT_TRUE(run(runtime_->forget(kPeerId)));
  EXPECT_FALSE(run(runtime_->status()).trusted);
}

TEST_F(OperationsTest, ReconnectEndsTheLiveConnection) {
  auto fake = connect_fake();
  // Reconnecting only cancels the live connection's token here; no new record is checked.
  run(runtime_->reconnect());
  EXPECT_TRUE(fake.token.is_cancelled());
}

}  // namespace
}  // namespace brm::runtime
