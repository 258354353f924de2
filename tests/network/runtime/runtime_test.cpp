/*
 * Checks how a Runtime is created, what its broadcasts hold, and how shutdown and the state lock
 * behave. The creation tests write or alter the trusted-peer file in the fixture's folder and
 * create a second runtime to see the file loaded or refused. `expect_capacity` measures each
 * broadcast's capacity by overflowing it by exactly one value.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/runtime/runtime_support.h"

namespace brm::runtime {
namespace {

using testing::RuntimeTest;

TEST_F(RuntimeTest, CreationKeepsNameIdentityAndTheTrustedPcPath) {
  EXPECT_EQ(runtime_->device_name(), "Desk");
  EXPECT_EQ(runtime_->device_id(), identity_->device_id());
  // The trusted PC lives in this fixed file name inside the data folder.
  EXPECT_EQ(runtime_->trusted_pc_path(), folder_.path() / "trusted-peer-v1.json");
  EXPECT_FALSE(runtime_->shutdown_token().is_cancelled());
}

TEST_F(RuntimeTest, CreationRefusesAnInvalidDeviceNameWithFrame) {
  // Empty, blank, containing a control character, or 81 characters long: each name is refused.
  for (const std::string& name : std::vector<std::string>{"", "   ", "tab\there", std::string(81, 'x')}) {
    // No clock is passed here, so creation uses its default clock.
    auto created = Runtime::create(identity_, name, folder_.path());
    ASSERT_FALSE(created.has_value()) << name;
    EXPECT_EQ(created.error().kind(), secure::ConnectionError::Kind::Frame) << name;
  }
}

TEST_F(RuntimeTest, CreationLoadsTheTrustedPcAndFailsOnAFileItCannotAccept) {
  const auto id = "brm_" + std::string(64, 'e');
  ASSERT_TRUE(discovery::save_trusted_peer(runtime_->trusted_pc_path(), TrustedPeer::create(id, "Tower").value()));
  auto created = Runtime::create(identity_, "Desk", folder_.path());
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(run((*created)->status()).trusted, (PeerSummary{id, "Tower"}));

  // A file with version 2 is refused with `Frame` instead of being loaded.
  brm::testing::write_file(folder_ / "trusted-peer-v1.json", R"({"version":2,"peer":{"id":")" + id + R"(","name":"Tower"}})");
  created = Runtime::create(identity_, "Desk", folder_.path());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind(), secure::ConnectionError::Kind::Frame);
}

// Sends capacity + 1 values to one subscriber made before them: it sees the first value kept,
// after being told it lost exactly one.
template <class T>
void expect_capacity(const base::BroadcastSender<T>& events, std::size_t capacity, const T& value) {
  auto receiver = events.subscribe();
  // `send` returns how many subscribers it reached; here that is 1.
  for (std::size_t i = 0; i <= capacity; ++i) EXPECT_EQ(events.send(value), 1u);
  auto first = receiver.try_recv();
  ASSERT_FALSE(first.has_value());
  // The oldest value was dropped: with capacity 32 and 33 sends, the first read reports `Lagged`
  // with 1, then 32 values follow.
  EXPECT_EQ(first.error(), (base::BroadcastError{base::BroadcastErrorKind::Lagged, 1}));
  for (std::size_t i = 0; i < capacity; ++i) EXPECT_TRUE(receiver.try_recv().has_value()) << i;
}

TEST_F(RuntimeTest, BroadcastsReachSubscribersMadeBeforeTheSendAndKeepTheirCapacities) {
  expect_capacity<secure::WireMessage>(runtime_->message_events(), 32, secure::Pause{});
  expect_capacity(runtime_->edge_cue_events(), 8, EdgeCueRequest{1, 300});
  // A null pointer is a valid value here, since only the count of values is checked.
  expect_capacity<SharedRemoteClipboardText>(runtime_->clipboard_text_events(), 8, nullptr);
  expect_capacity(runtime_->file_offer_events(), 4, RemoteFileOffer{{}, "brm_x", Ipv4Address{}, {}});
  expect_capacity(runtime_->pause_events(), 4, PauseEvent{});
}

TEST_F(RuntimeTest, SendWithNobodySubscribedIsDroppedWithoutBlocking) {
  // With no subscriber, the event reaches nobody and `send` returns 0.
  EXPECT_EQ(runtime_->pause_events().send(PauseEvent{}), 0u);
  auto late = runtime_->pause_events().subscribe();
  // A subscriber made after the send does not see the earlier value.
  EXPECT_EQ(late.try_recv().error().kind, base::BroadcastErrorKind::Empty);
}

TEST_F(RuntimeTest, ShutdownEndsATaskWaitingOnItsToken) {
  auto waiting = test::start(io_, runtime_->shutdown_token().cancelled());
  test::drain(io_);
  EXPECT_FALSE(waiting->done);
  runtime_->shutdown();
  test::drain(io_);
  EXPECT_TRUE(waiting->done);
  // When shutdown releases the waiting task, it ends without an error.
  EXPECT_FALSE(waiting->error);
}

TEST_F(RuntimeTest, LastReferenceGoneCancelsTheTokenAndClosesTheBroadcasts) {
  const auto token = runtime_->shutdown_token();
  auto receiver = runtime_->message_events().subscribe();
  runtime_->message_events().send(secure::Pause{});
  // Dropping the last reference cancels the shutdown token and closes the broadcasts.
  runtime_.reset();
  EXPECT_TRUE(token.is_cancelled());
  // A value sent before the close is still delivered before `Closed` is reported.
  EXPECT_TRUE(receiver.try_recv().has_value());  // what was sent is still read
  EXPECT_EQ(receiver.try_recv().error().kind, base::BroadcastErrorKind::Closed);
}

TEST_F(RuntimeTest, TryWithStateGoesWithoutWhileTheStateLockIsHeld) {
  auto paused_of = [](RuntimeState& state) { return state.paused; };
  EXPECT_EQ(runtime_->try_with_state(paused_of), std::optional<bool>(false));
  auto held = test::start(io_, runtime_->with_state([&](RuntimeState&) {
    // While `with_state` holds the lock, `try_with_state` returns nullopt instead of waiting.
    EXPECT_EQ(runtime_->try_with_state(paused_of), std::nullopt);
  }));
  test::drain(io_);
  EXPECT_TRUE(held->done);
}

}  // namespace
}  // namespace brm::runtime
