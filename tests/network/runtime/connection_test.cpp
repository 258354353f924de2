/*
 * Exercises two runtimes, and sometimes a scripted peer, connecting over loopback on the shared
 * manual clock. The scenarios cover the trusted path, pairing and its endings, identity
 * mismatches, shutdown and forgetting, keep-alive timeouts, send-queue priority and the routing of
 * received messages. Each test starts connection tasks through the fixture, then polls the
 * runtimes' status with run_until until the expected state appears or all tasks finish. Time moves
 * only through advance, so the timeouts are reached by exact steps rather than by waiting.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "network/discovery/trusted_peer.h"
#include "network/runtime/connection_support.h"
#include "network/runtime/warnings.h"

namespace brm::runtime {
namespace {

using namespace std::chrono_literals;
using Kind = secure::ConnectionError::Kind;
using testing::ConnectionTest;
using testing::Pc;

// Answers whether `pc`'s on-disk trust file loads and names `trusted`.
bool holds_trust_file(const Pc& pc, const Pc& trusted) {
  auto loaded = discovery::load_trusted_peer(pc.runtime->trusted_pc_path());
  // Both layers must hold: the load has to succeed and has to find a stored peer, and only then is
  // the id compared.
  return loaded && *loaded && (*loaded)->id() == trusted.id();
}

// Mutual trust skips pairing and goes straight to a connection.
TEST_F(ConnectionTest, PcsThatTrustEachOtherConnectWithoutACode) {
  trust(a_, b_.id(), "Tower");
  trust(b_, a_.id(), "Desk");
  // A stale warning is set before joining so the test can show that a successful connection clears
  // it.
  run(a_.runtime->set_warning(std::string(warning::kNoAnswer)));
  join();
  ASSERT_TRUE(run_until([&] { return connected(a_) && connected(b_); }));

  auto a = status(a_);
  EXPECT_EQ(a.connected, (PeerSummary{b_.id(), "Tower"}));  // the dialled PC's advertised name
  EXPECT_FALSE(a.pairing);
  EXPECT_FALSE(a.warning);  // connecting clears it
  auto b = status(b_);
  EXPECT_EQ(b.connected, (PeerSummary{a_.id(), "Nearby PC"}));  // not in the accepting PC's nearby list
  EXPECT_FALSE(b.pairing);
}

// `b_` learns `a_` from its nearby list, so the accepting side can show `a_`'s own name in the
// pairing instead of a generic one.
TEST_F(ConnectionTest, PairingAllowedOnBothSidesConnectsAndStoresTheTrust) {
  run(b_.runtime->with_state([&](RuntimeState& state) {
    state.nearby[a_.id()] = NearbyEntry{a_.as_nearby(), clock_->now()};
  }));
  join();
  // Neither PC trusts the other, so both must reach a pairing prompt showing the same code before
  // anyone answers.
  ASSERT_TRUE(run_until([&] { return pairing_shown(a_) && pairing_shown(b_); }));
  auto a = status(a_).pairing.value();
  auto b = status(b_).pairing.value();
  EXPECT_EQ(a.code, b.code);
  // The code is checked to be exactly six characters, all of them decimal digits.
  EXPECT_EQ(a.code.size(), 6u);
  EXPECT_EQ(a.code.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(a, (PairingSummary{b_.id(), "Tower", a.code, false}));
  EXPECT_EQ(b, (PairingSummary{a_.id(), "Desk", a.code, false}));  // named from the nearby list

  // Both users approve, and only after the second approval do the sides connect and each store the
  // other.
  ASSERT_TRUE(run(a_.runtime->choose_pairing(b_.id(), true)));
  ASSERT_TRUE(run(b_.runtime->choose_pairing(a_.id(), true)));
  ASSERT_TRUE(run_until([&] { return connected(a_) && connected(b_); }));
  EXPECT_FALSE(status(a_).pairing);
  EXPECT_FALSE(status(b_).pairing);
  EXPECT_EQ(status(a_).trusted, (PeerSummary{b_.id(), "Tower"}));
  EXPECT_EQ(status(b_).trusted, (PeerSummary{a_.id(), "Desk"}));
  EXPECT_TRUE(holds_trust_file(a_, b_));
  EXPECT_TRUE(holds_trust_file(b_, a_));
}

// Approval succeeds on both sides, but `b_` fails to write its trust file, so the setup ends with
// a warning on `b_` and no connection on either side.
TEST_F(ConnectionTest, APcThatCannotStoreTheNewTrustWarnsAndDoesNotConnect) {
  std::filesystem::create_directories(b_.runtime->trusted_pc_path());  // the file cannot replace a folder
  join();
  ASSERT_TRUE(run_until([&] { return pairing_shown(a_) && pairing_shown(b_); }));
  ASSERT_TRUE(run(a_.runtime->choose_pairing(b_.id(), true)));
  ASSERT_TRUE(run(b_.runtime->choose_pairing(a_.id(), true)));
  // Waiting for all tasks to finish, rather than for a state, lets the failing setup end
  // completely before anything is checked.
  ASSERT_TRUE(run_until([&] { return all_tasks_done(); }));
  auto b = status(b_);
  EXPECT_EQ(b.warning, std::string(warning::kTrustSaveFailed));
  EXPECT_FALSE(b.trusted);
  EXPECT_FALSE(b.pairing);
  EXPECT_FALSE(b.connected);
  // The other PC stored its trust and loses the connection at once.
  EXPECT_EQ(status(a_).trusted, (PeerSummary{b_.id(), "Tower"}));
  EXPECT_FALSE(status(a_).connected);
}

// Ways a shown pairing can end without a connection: one refusal, the timeout, or a pause.
enum class PairingEnd { DeniedOnOneSide, NoAnswerIn120Seconds, PausedWhileShown };

// Runs the same end-state checks once for each PairingEnd value.
class PairingEndsTest : public ConnectionTest, public ::testing::WithParamInterface<PairingEnd> {};

TEST_P(PairingEndsTest, NeitherPcConnectsOrTrustsAndBothSlotsClear) {
  join();
  ASSERT_TRUE(run_until([&] { return pairing_shown(a_) && pairing_shown(b_); }));
  switch (GetParam()) {
    case PairingEnd::DeniedOnOneSide:
      ASSERT_TRUE(run(a_.runtime->choose_pairing(b_.id(), true)));
      ASSERT_TRUE(run(b_.runtime->choose_pairing(a_.id(), false)));
      break;
    case PairingEnd::NoAnswerIn120Seconds:
      // At 119 s the prompt is still up and `a_` is not yet waiting for `b_`; the extra second
      // reaches 120 s and ends the pairing.
      advance(119s);
      EXPECT_TRUE(pairing_shown(a_) && pairing_shown(b_));
      EXPECT_FALSE(status(a_).pairing->waiting_for_peer);
      advance(1s);
      break;
    case PairingEnd::PausedWhileShown:
      // While paused, `b_` refuses to approve with NotApproved, and `a_`'s approval alone cannot
      // complete the pairing.
      run(b_.runtime->set_paused(true));
      EXPECT_EQ(run(b_.runtime->choose_pairing(a_.id(), true)).error().kind(), Kind::NotApproved);
      ASSERT_TRUE(run(a_.runtime->choose_pairing(b_.id(), true)));
      break;
  }
  ASSERT_TRUE(run_until([&] { return all_tasks_done(); }));
  for (Pc* pc : {&a_, &b_}) {
    auto s = status(*pc);
    EXPECT_FALSE(s.pairing);
    EXPECT_FALSE(s.connected);
    EXPECT_FALSE(s.trusted);
    // No trust file may exist on either side, whichever way the pairing ended.
    EXPECT_FALSE(std::filesystem::exists(pc->runtime->trusted_pc_path()));
  }
  // The wait is over: a late answer has nothing to answer.
  EXPECT_EQ(run(a_.runtime->choose_pairing(b_.id(), true)).error().kind(), Kind::NotApproved);
}

INSTANTIATE_TEST_SUITE_P(Ends, PairingEndsTest,
                         ::testing::Values(PairingEnd::DeniedOnOneSide, PairingEnd::NoAnswerIn120Seconds,
                                           PairingEnd::PausedWhileShown));

// A third peer arrives while `a_` is showing a pairing, so `a_` admits no second pairing.
TEST_F(ConnectionTest, AThirdConnectionWhileAPairingIsShownIsClosedRightAfterTheTrustByte) {
  join();
  ASSERT_TRUE(run_until([&] { return pairing_shown(a_) && pairing_shown(b_); }));
  const auto shown = status(a_).pairing;

  // The third peer is untrusted and has only finished its handshake.
  auto& third = handshaken_peer(a_, false);
  EXPECT_EQ(run(third.session->exchange_trust(false)), false);
  // Offering to pair gets no decision byte back, because `a_` closes the socket after the trust
  // byte, and the failure shows up as Io.
  auto decision = run(third.session->exchange_byte(secure::kPairingAllowed));
  ASSERT_FALSE(decision.has_value());
  EXPECT_EQ(decision.error().kind(), Kind::Io);
  // The shown pairing is left exactly as it was.
  EXPECT_EQ(status(a_).pairing, shown);
}

// `a_` expects an id of the same form that `b_` does not hold, so `b_`'s proof of its real
// identity fails on `a_`'s side.
TEST_F(ConnectionTest, ADialledPcProvingAnotherIdentityOnlySetsTheWarning) {
  auto impostor_of = b_.as_nearby();
  impostor_of.id = "brm_" + std::string(64, 'c');
  join(impostor_of);
  ASSERT_TRUE(run_until([&] { return all_tasks_done(); }));
  auto a = status(a_);
  EXPECT_EQ(a.warning, std::string(warning::kIdentityChanged));
  EXPECT_FALSE(a.pairing);
  EXPECT_FALSE(a.connected);
  EXPECT_FALSE(a.trusted);
  auto b = status(b_);
  // Only the dialling side warns; `b_` neither warns nor starts a pairing.
  EXPECT_FALSE(b.warning);
  EXPECT_FALSE(b.pairing);
}

// Shutdown must end the connection task while it is blocked on a user answer.
TEST_F(ConnectionTest, ShutdownEndsASetUpWaitingForTheUserAndClearsItsPairing) {
  join();
  ASSERT_TRUE(run_until([&] { return pairing_shown(a_); }));
  a_.runtime->shutdown();
  // `tasks_[0]` is the single task that join started.
  ASSERT_TRUE(run_until([&] { return tasks_[0]->done; }));
  EXPECT_FALSE(status(a_).pairing);
}

// After forgetting, `a_` must still list `b_` under the nearby name it put there by hand below.
TEST_F(ConnectionTest, ForgettingTheConnectedPcEndsTheConnectionAndKeepsItNearby) {
  trust(a_, b_.id(), "Tower");
  trust(b_, a_.id(), "Desk");
  // Without this nearby entry, the nearby check after forgetting would have nothing to find.
  run(a_.runtime->with_state([&](RuntimeState& state) {
    state.nearby[b_.id()] = NearbyEntry{b_.as_nearby(), clock_->now()};
  }));
  join();
  ASSERT_TRUE(run_until([&] { return connected(a_) && connected(b_); }));
  ASSERT_TRUE(run(a_.runtime->forget(b_.id())));
  ASSERT_TRUE(run_until([&] { return all_tasks_done(); }));
  auto a = status(a_);
  EXPECT_FALSE(a.connected);
  EXPECT_FALSE(a.trusted);
  EXPECT_EQ(a.nearby, (std::vector<PeerSummary>{{b_.id(), "Tower"}}));
  EXPECT_FALSE(status(b_).connected);  // the other PC sees the connection close
}

// Forgetting happens between the runtime's trust lookup and the end of the trust exchange, so the
// PC must not be admitted.
TEST_F(ConnectionTest, APcForgottenWhileItsTrustedConnectionIsSetUpIsNeverAdmitted) {
  auto& peer = handshaken_peer(a_, true);
  // The runtime has looked its trust up and sent its trust byte; now the user forgets the PC.
  ASSERT_TRUE(run_until([&] { return peer.session->stream().available() > 0; }));
  ASSERT_TRUE(run(a_.runtime->forget(peer.identity->device_id())));

  // Both trust bytes already said trusted, so only the check made after the exchange can refuse.
  EXPECT_EQ(run(peer.session->exchange_trust(true)), true);  // both bytes said "trusted"
  auto next = run(peer.session->recv());
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().kind(), Kind::Io);  // closed without a keep-alive
  ASSERT_TRUE(run_until([&] { return all_tasks_done(); }));
  EXPECT_FALSE(status(a_).connected);
}

// Traced on the manual clock: the runtime pings at once and then once every 2 s, and the peer's
// single ping at 10 s resets the silence count.
TEST_F(ConnectionTest, ASilentPeerIsDroppedOnlyWhenMoreThan20SecondsPassed) {
  auto& peer = scripted_peer(a_, true);
  listen(peer);
  const secure::WireMessage ping = secure::Ping{};
  // Only one ping exists before any time passes.
  ASSERT_TRUE(run_until([&] { return peer.count(ping) == 1; }));  // the first at once
  ASSERT_TRUE(connected(a_));

  // A ping of the peer's at 10 s is answered and counts as hearing from it.
  for (std::size_t tick = 1; tick <= 5; ++tick) {
    advance(2s);
    ASSERT_TRUE(run_until([&] { return peer.count(ping) == tick + 1; }));
  }
  say(peer, secure::Ping{});
  ASSERT_TRUE(run_until([&] { return peer.count(secure::Pong{}) == 1; }));

  for (std::size_t tick = 6; tick <= 15; ++tick) {
    advance(2s);
    ASSERT_TRUE(run_until([&] { return peer.count(ping) == tick + 1; }));
  }
  // By tick 15 the clock is at 30 s with 16 pings sent, and 20 s have passed since the peer's ping
  // at 10 s, which is still allowed.
  EXPECT_TRUE(connected(a_));  // exactly 20 s of silence at 30 s
  advance(2s);
  // At 32 s there have been 22 s of silence, so the runtime closes the peer.
  ASSERT_TRUE(run_until([&] { return peer.closed; }));
  // The close comes before a 17th ping is sent.
  EXPECT_EQ(peer.count(ping), 16u);
  EXPECT_FALSE(connected(a_));
}

// The urgent queue is drained ahead of the input queue.
TEST_F(ConnectionTest, QueuedMessagesReachThePeerWithPausesFirst) {
  auto& peer = scripted_peer(a_, true);
  listen(peer);
  ASSERT_TRUE(run_until([&] { return connected(a_); }));
  run(a_.runtime->set_clipboard_enabled(true));
  const secure::WireMessage move = secure::MouseMove{5, -5};
  // Clipboard sharing is switched on first so this file offer is sent rather than held back.
  const secure::WireMessage offer = secure::FileOffer{{1}, {2}, {3}, 4000};
  ASSERT_TRUE(run(a_.runtime->send_input(move)));
  ASSERT_TRUE(run(a_.runtime->send_data_message(offer)));
  // said() leaves out the pings, so these two are the move and the offer.
  ASSERT_TRUE(run_until([&] { return peer.said().size() == 2; }));

  // Queued in one go, the pause overtakes the input.
  run(a_.runtime->with_state([&](RuntimeState& state) {
    // Both pushes happen inside one state callback, so the sender sees the two queues filled at
    // the same moment.
    state.connected->input_queue.try_send(move);
    state.connected->urgent_queue.try_send(secure::WireMessage(secure::Pause{}));
  }));
  ASSERT_TRUE(run_until([&] { return peer.said().size() == 4; }));
  const auto said = peer.said();
  EXPECT_EQ(said[2], secure::WireMessage(secure::Pause{}));
  EXPECT_EQ(said[3], move);
}

// What this PC does with one message from the connected PC, with the sharing switches as given.
struct ReceivedCase {
  // Label shown through SCOPED_TRACE.
  const char* what;
  // What the scripted peer says to `a_`.
  secure::WireMessage message;
  // Input sharing switch on `a_` for this case.
  bool input_on = false;
  bool clipboard_on = false;
  // Whether `a_` must say one Pause back before the test's Pong.
  bool answers_pause = false;
  // What the controller side is told on message_events, if anything.
  std::optional<secure::WireMessage> tells_controller;  // on message_events
  // Whether a pause event is expected.
  bool pause_event = false;
  // Whether a file offer event is expected; only the last case sets this.
  bool file_offer = false;
};

// One connection serves every case in turn; each case sets the switches, feeds one message and
// checks every outlet.
TEST_F(ConnectionTest, ReceivedMessagesGoWhereTheyBelong) {
  const secure::FileOffer offer{{9}, {8}, {7}, 4001};
  // Field order is what, message, input_on, clipboard_on, answers_pause, tells_controller,
  // pause_event, file_offer.
  const ReceivedCase cases[] = {
      {"pause", secure::Pause{}, true, true, false, secure::Pause{}, true, false},
      {"return", secure::Return{}, true, true, false, secure::Return{}, false, false},
      {"input while input sharing is off", secure::MouseMove{1, 1}, false, true, true, std::nullopt, false, false},
      {"input that cannot be applied", secure::Key{30, false, true}, true, true, true, std::nullopt, false, false},
      {"file offer while clipboard sharing is off", offer, true, false, false, std::nullopt, false, false},
      {"clipboard offer while clipboard sharing is off", secure::ClipboardOffer{1, {}, {}, 0, 5}, true, false,
       false, std::nullopt, false, false},
      {"clipboard chunk with nothing offered while clipboard sharing is off", secure::ClipboardChunk{1, 0, {1}}, true,
       false, false, std::nullopt, false, false},
      {"file offer while sharing", offer, false, true, false, std::nullopt, false, true},  // last: ends it
  };
  auto& peer = scripted_peer(a_, true);
  listen(peer);
  ASSERT_TRUE(run_until([&] { return connected(a_); }));
  // Subscribing after the connection exists means the setup itself produces no events on these
  // receivers.
  auto messages = a_.runtime->message_events().subscribe();
  auto pauses = a_.runtime->pause_events().subscribe();
  auto offers = a_.runtime->file_offer_events().subscribe();

  // The runtime answers in order, so its Pong marks everything said before the Ping as handled.
  std::size_t pongs = 0;
  // Each call adds one expected Pong, so the count is cumulative over the whole test.
  auto handled = [&] {
    say(peer, secure::Ping{});
    ++pongs;
    return run_until([&] { return peer.count(secure::Pong{}) == pongs; });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run(a_.runtime->set_input_enabled(c.input_on));
    run(a_.runtime->set_clipboard_enabled(c.clipboard_on));
    // Waiting here keeps the Pause caused by a switch out of the next message's count.
    ASSERT_TRUE(handled());  // switching input sharing off sends a `Pause` of its own
    // Throws away controller messages left from earlier steps.
    while (messages.try_recv()) {
    }
    const auto before = peer.said().size();
    say(peer, c.message);
    ASSERT_TRUE(handled());
    const auto said = peer.said();
    const std::size_t pauses_sent = c.answers_pause ? 1 : 0;
    // The extra entry is the Pong that handled() waited for.
    ASSERT_EQ(said.size(), before + pauses_sent + 1);
    if (c.answers_pause) {
      EXPECT_EQ(said[before], secure::WireMessage(secure::Pause{}));
    }
    auto told = messages.try_recv();
    EXPECT_EQ(told.has_value(), c.tells_controller.has_value());
    if (told && c.tells_controller) {
      EXPECT_EQ(*told, *c.tells_controller);
    }
    EXPECT_EQ(pauses.try_recv().has_value(), c.pause_event);
    auto got = offers.try_recv();
    ASSERT_EQ(got.has_value(), c.file_offer);
    if (got) {
      EXPECT_EQ(got->offer, offer);
      EXPECT_EQ(got->peer_id, peer.identity->device_id());
      EXPECT_EQ(got->peer_address, IpAddress(Ipv4Address::from_octets(127, 0, 0, 1)));
      // The offer carries the connection's cancellation token, so reconnecting is what cancels it.
      EXPECT_FALSE(got->token.is_cancelled());
      run(a_.runtime->reconnect());  // cancels the connection's token, and with it the offer's
      EXPECT_TRUE(got->token.is_cancelled());
      // Reconnecting closes this peer, so no case can follow the file offer.
      break;
    }
  }
  ASSERT_TRUE(run_until([&] { return peer.closed; }));
  // Losing the connection is reported to the controller side as a Pause.
  EXPECT_EQ(messages.try_recv(), secure::WireMessage(secure::Pause{}));  // the end tells the controller
  EXPECT_FALSE(connected(a_));
}

}  // namespace
}  // namespace brm::runtime
