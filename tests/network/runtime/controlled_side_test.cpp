// The controlled side of a connection, over loopback on the manual clock: injection, the way back,
// the answers to input that cannot be applied, the end of a connection and clipboard texts.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clipboard/service/clipboard_text.h"
#include "clipboard/service/clipboard_text_sender.h"
#include "input/mod/injection_marker.h"
#include "input/mod/recording_injection_backend.h"
#include "network/runtime/connection_support.h"
#include "network/secure/hex.h"

namespace brm::runtime {
namespace {

using namespace std::chrono_literals;
using input::InputRecord;
using secure::WireMessage;
using testing::ConnectionTest;
using testing::ScriptedPeer;

// The recording stand-in, with a look at every record as it is sent.
class ObservedBackend final : public input::InjectionBackend {
 public:
  // Lets a test watch each record before the recording backend stores it and supplies the result.
  bool send_input(const InputRecord& record) override {
    if (on_send) on_send(record);
    return recorded.send_input(record);
  }
  // The remaining calls pass straight through to the recorder.
  bool set_cursor_pos(std::int32_t x, std::int32_t y) override { return recorded.set_cursor_pos(x, y); }
  input::ScreenSize primary_screen_size() override { return recorded.primary_screen_size(); }
  std::optional<input::ScreenPoint> cursor_pos() override { return recorded.cursor_pos(); }

  input::RecordingInjectionBackend recorded;
  std::function<void(const InputRecord&)> on_send;
};

// A relative mouse move record carrying the injection marker, as the controlled side injects it.
InputRecord move_record(std::int32_t dx, std::int32_t dy) {
  return {InputRecord::Kind::Mouse, dx, dy, 0, 0, input::kMouseMove, input::kInjectionMarker};
}

// Turns a device id into a clipboard source fingerprint by skipping the four-character prefix and
// taking the first f.size() decoded bytes.
clipboard::Fingerprint fingerprint_of(const std::string& device_id) {
  // "brm_", then the 64 hexadecimal digits.
  const auto bytes = secure::from_hex(std::string_view(device_id).substr(4)).value();
  // Value-initialised, so the copy below fills it from the start.
  clipboard::Fingerprint f{};
  // Assumes the decoded id has at least f.size() bytes.
  std::copy_n(bytes.begin(), f.size(), f.begin());
  return f;
}

// Takes everything queued on a broadcast receiver without blocking and keeps the order.
template <class T>
std::vector<T> drain(base::BroadcastReceiver<T>& receiver) {
  std::vector<T> values;
  while (auto value = receiver.try_recv()) values.push_back(std::move(*value));
  return values;
}

// `b_` is the controlled side and injects into the observed recorder instead of the system.
class ControlledSideTest : public ConnectionTest {
 protected:
  // The backend must be set before any connection starts so that every injection is recorded.
  void SetUp() override { b_.runtime->set_injection_backend(backend_); }

  // `a_` controls `b_`, which trusts it and has input sharing on.
  void connect_both() {
    trust(a_, b_.id(), "Tower");
    trust(b_, a_.id(), "Desk");
    run(b_.runtime->set_input_enabled(true));
    join();
    ASSERT_TRUE(run_until([&] { return connected(a_) && connected(b_); }));
  }

  // Fails the current test when `a_` cannot queue the message.
  void forward(const WireMessage& message) { ASSERT_TRUE(run(a_.runtime->send_input(message))); }

  // A peer of `b_`'s, with input sharing on there.
  ScriptedPeer& peer_of_b() {
    run(b_.runtime->set_input_enabled(true));
    auto& peer = scripted_peer(b_, true);
    listen(peer);
    EXPECT_TRUE(run_until([&] { return connected(b_); }));
    return peer;
  }

  // Says a Ping and waits for its Pong: `b_` handles in order, so everything said before is handled.
  [[nodiscard]] bool handled(ScriptedPeer& peer) {
    say(peer, secure::Ping{});
    ++pongs_;
    return run_until([&] { return peer.count(secure::Pong{}) == pongs_; });
  }

  // Counts every Pause the peer has received, including those caused by switching.
  std::size_t pauses(const ScriptedPeer& peer) const { return peer.count(secure::Pause{}); }
  const std::vector<InputRecord>& records() const { return backend_->recorded.records; }

  std::shared_ptr<ObservedBackend> backend_ = std::make_shared<ObservedBackend>();
  std::size_t pongs_ = 0;
};

// Enters `b_` from the left, moves, holds a key, then crosses back through the left edge.
TEST_F(ControlledSideTest, EnterThenAMoveBackThroughTheOppositeEdgeReturnsControl) {
  connect_both();
  auto told_a = a_.runtime->message_events().subscribe();
  auto cues_b = b_.runtime->edge_cue_events().subscribe();

  // The cursor lands at (0, 539), so the move of (4, 2) ends at (4, 541).
  forward(secure::Enter{1, 40000, 32768});  // `b_` lies to the right of `a_`
  forward(secure::MouseMove{4, 2});
  forward(secure::Key{0x2A, false, true});
  // Two records: the move and the key press; the Enter itself injects nothing.
  ASSERT_TRUE(run_until([&] { return records().size() == 2; }));
  EXPECT_EQ(backend_->recorded.cursor, (input::ScreenPoint{4, 541})) << "entered at (0, 539)";
  // The edge cue is on x 0 with the Enter's y passed through as given.
  EXPECT_EQ(cues_b.try_recv(), (EdgeCueRequest{0, 32768})) << "the cue on the left edge, at the Enter's y";
  EXPECT_TRUE(drain(told_a).empty());

  // Moving -10 from x 4 goes past the left edge.
  forward(secure::MouseMove{-10, 0});  // through the left edge: the way back crosses at once
  std::vector<WireMessage> told;
  ASSERT_TRUE(run_until([&] {
    for (auto& m : drain(told_a)) told.push_back(m);
    return !told.empty();
  }));
  EXPECT_EQ(told, std::vector<WireMessage>{secure::Return{}});
  // The move that crossed back is still injected, then the held key is released.
  const std::vector<InputRecord> expected = {
      move_record(4, 2),
      {InputRecord::Kind::Keyboard, 0, 0, 0, 0x2A, input::kKeyScanCode, input::kInjectionMarker},
      move_record(-10, 0),
      {InputRecord::Kind::Keyboard, 0, 0, 0, 0x2A, input::kKeyScanCode | input::kKeyUp, input::kInjectionMarker},
  };
  EXPECT_EQ(records(), expected) << "the held key is released on the way back";
}

// After `b_` returns control, the messages still in flight from `a_` are ignored silently rather
// than answered with a Pause.
TEST_F(ControlledSideTest, InputStillInFlightAfterReturnIsDroppedWithoutAPause) {
  connect_both();
  auto told_a = a_.runtime->message_events().subscribe();
  auto paused_a = a_.runtime->pause_events().subscribe();

  // All queued before `a_` hears the `Return`, as a controller still forwarding would.
  for (const WireMessage& m : std::vector<WireMessage>{secure::Enter{0, 0, 100}, secure::MouseMove{8, 0},
                                                       secure::MouseMove{5, 5}, secure::Key{0x1E, false, true},
                                                       secure::MouseButton{1, true}})
    forward(m);
  std::vector<WireMessage> told;
  ASSERT_TRUE(run_until([&] {
    for (auto& m : drain(told_a)) told.push_back(m);
    return !told.empty();
  }));
  // Only the first move is injected before control goes back.
  EXPECT_EQ(told, std::vector<WireMessage>{secure::Return{}});

  // A new Enter ends the window: control comes in and goes back again, and `a_` hears of it after
  // anything `b_` could have answered to the moves in flight.
  forward(secure::Enter{0, 0, 100});
  forward(secure::MouseMove{3, 0});
  ASSERT_TRUE(run_until([&] {
    for (auto& m : drain(told_a)) told.push_back(m);
    return told.size() == 2;
  }));
  EXPECT_EQ(told, (std::vector<WireMessage>{secure::Return{}, secure::Return{}})) << "no Pause";
  // A Pause would reach `a_`'s pause events.
  EXPECT_TRUE(drain(paused_a).empty()) << "a file transfer of `a_` would have been cancelled";
  EXPECT_EQ(records(), (std::vector<InputRecord>{move_record(8, 0), move_record(3, 0)}));
}

// Each refused Enter, move and key gets its own Pause, and nothing is injected.
TEST_F(ControlledSideTest, InputWhilePausedOrWithInputSharingOffIsAnsweredWithOnePauseEach) {
  auto& peer = peer_of_b();
  struct Case {
    const char* what;
    std::function<void()> refuse;
  };
  const Case cases[] = {
      {"input sharing off", [&] { run(b_.runtime->set_input_enabled(false)); }},
      {"paused", [&] { run(b_.runtime->set_paused(true)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run(b_.runtime->set_paused(false));
    run(b_.runtime->set_input_enabled(true));
    // Applies the refusal only after both switches have been reset to on.
    c.refuse();
    ASSERT_TRUE(handled(peer));  // the switch sends a `Pause` of its own
    const auto before = pauses(peer);
    for (const WireMessage& m : std::vector<WireMessage>{secure::Enter{1, 0, 0}, secure::MouseMove{1, 1},
                                                         secure::Key{0x1E, false, true}})
      say(peer, m);
    ASSERT_TRUE(handled(peer));
    // Three messages were said, so exactly three Pauses are expected.
    EXPECT_EQ(pauses(peer), before + 3);
    EXPECT_TRUE(records().empty());
    // The recorder's cursor stays at its starting point.
    EXPECT_EQ(backend_->recorded.cursor, (input::ScreenPoint{960, 540})) << "the Enter placed nothing";
  }
}

// A failed injection releases what is held, answers with a Pause and ends control without closing
// the connection.
TEST_F(ControlledSideTest, AnInjectionTheSystemRefusesReleasesAndAnswersPause) {
  auto& peer = peer_of_b();
  say(peer, secure::Enter{1, 0, 0});
  say(peer, secure::MouseButton{2, true});
  ASSERT_TRUE(handled(peer));
  // The next send reports failure once.
  backend_->recorded.scripted_sends = {false};
  say(peer, secure::MouseMove{1, 0});
  // This second move is refused too, which gives the second Pause.
  say(peer, secure::MouseMove{1, 0});  // no Enter in force any more
  ASSERT_TRUE(handled(peer));
  EXPECT_EQ(pauses(peer), 2u);
  // The release of the held right button comes last.
  EXPECT_EQ(records().back(),
            (InputRecord{InputRecord::Kind::Mouse, 0, 0, 0, 0, input::kMouseRightUp, input::kInjectionMarker}));
  EXPECT_TRUE(connected(b_));
}

// Each message releases the held key and ends control without any Pause being answered.
TEST_F(ControlledSideTest, HeldStatePauseAndReturnFromThePeerReleaseAndEndControlHere) {
  auto& peer = peer_of_b();
  struct Case {
    const char* what;
    WireMessage message;
    WireMessage tells_controller;
  };
  // HeldState comes from the peer but is passed on to the controller as a Pause.
  const Case cases[] = {
      {"held state", secure::HeldState{{{0x1E, false}}, {}}, secure::Pause{}},
      {"pause", secure::Pause{}, secure::Pause{}},
      {"return", secure::Return{}, secure::Return{}},
  };
  const InputRecord key_up{InputRecord::Kind::Keyboard, 0, 0, 0, 0x1E, input::kKeyScanCode | input::kKeyUp,
                           input::kInjectionMarker};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    say(peer, secure::Enter{1, 0, 0});
    say(peer, secure::Key{0x1E, false, true});
    ASSERT_TRUE(handled(peer));
    auto told_b = b_.runtime->message_events().subscribe();
    // Counted after the setup, so only the later answers count.
    const auto pauses_before = pauses(peer);

    say(peer, c.message);
    ASSERT_TRUE(handled(peer));
    EXPECT_EQ(records().back(), key_up);
    EXPECT_EQ(drain(told_b), std::vector<WireMessage>{c.tells_controller});
    EXPECT_EQ(pauses(peer), pauses_before) << "nothing to answer";

    // A move after control has ended is refused with exactly one Pause.
    say(peer, secure::MouseMove{-5, 0});  // not controlled any more, and no Return of this PC's in flight
    ASSERT_TRUE(handled(peer));
    EXPECT_EQ(pauses(peer), pauses_before + 1);
  }
}

// Reconnecting must inject every release before the controller is told with a Pause.
TEST_F(ControlledSideTest, AnEndingConnectionReleasesHeldInputBeforeTellingTheController) {
  auto& peer = peer_of_b();
  for (const WireMessage& m : std::vector<WireMessage>{secure::Enter{2, 500, 0}, secure::Key{0x1D, false, true},
                                                       secure::Key{0x38, true, true}, secure::MouseButton{5, true}})
    say(peer, m);
  ASSERT_TRUE(handled(peer));
  // Subscribed after setup, so the only message expected is the one at the end.
  auto told_b = b_.runtime->message_events().subscribe();
  std::vector<InputRecord> released;
  backend_->on_send = [&](const InputRecord& r) {
    // Checks at each release that no Pause has been told yet.
    EXPECT_FALSE(told_b.try_recv().has_value()) << "Pause before a release";
    released.push_back(r);
  };

  run(b_.runtime->reconnect());
  ASSERT_TRUE(run_until([&] { return peer.closed; }));
  ASSERT_TRUE(run_until([&] { return !connected(b_); }));
  // Three releases for the two held keys and the held button.
  ASSERT_EQ(released.size(), 3u);
  EXPECT_EQ(released[0].flags, input::kKeyScanCode | input::kKeyUp);
  // The second key was held as extended and is released with the extended flag.
  EXPECT_EQ(released[1].flags, input::kKeyScanCode | input::kKeyUp | input::kKeyExtended);
  EXPECT_EQ(released[2].flags, input::kMouseXUp);
  EXPECT_EQ(told_b.try_recv(), WireMessage(secure::Pause{}));
}

// Fills a text up to the byte limit with multi-byte characters and checks that it arrives whole
// and only once.
TEST_F(ControlledSideTest, A256KTextCrossesInChunksAndArrivesOnceAndExact) {
  connect_both();
  run(a_.runtime->set_clipboard_enabled(true));
  run(b_.runtime->set_clipboard_enabled(true));
  auto texts = b_.runtime->clipboard_text_events().subscribe();

  // Mixes one-, two-, three- and four-byte UTF-8 characters.
  const std::string unit = "Zürich € 東京 😀 ";
  std::string text;
  while (text.size() + unit.size() <= clipboard::kMaxClipboardTextBytes) text += unit;
  // The sender sends through `a_`'s data queue and marks the text with `a_`'s fingerprint.
  const clipboard::ClipboardTextSender sender(
      fingerprint_of(a_.id()), [runtime = a_.runtime](WireMessage m) { return runtime->send_data_message(std::move(m)); });
  // Runs the send as a separate task so the io loop can deliver chunks while it waits.
  auto sent = test::start(io_, sender.send_text(text));
  ASSERT_TRUE(run_until([&] { return sent->done; }));
  ASSERT_TRUE(sent->value && sent->value->has_value());

  std::vector<SharedRemoteClipboardText> got;
  ASSERT_TRUE(run_until([&] {
    for (auto& t : drain(texts)) got.push_back(t);
    return !got.empty();
  }));
  // Lets keep-alives pass so that any duplicate delivery would show up.
  advance(2s);  // a round of keep-alives: nothing else arrives
  for (auto& t : drain(texts)) got.push_back(t);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->text, text);
  EXPECT_EQ(got[0]->source, fingerprint_of(a_.id()));
  EXPECT_TRUE(connected(b_));
}

// Uses a fresh peer per case; a chunk changed in transit or coming more than 15 s after the offer
// closes the connection.
TEST_F(ControlledSideTest, ACorruptedOrLateChunkEndsTheConnection) {
  run(b_.runtime->set_clipboard_enabled(true));
  struct Case {
    const char* what;
    bool corrupt;
    std::chrono::milliseconds delay;
  };
  // 15500 ms is past the limit and 15000 ms is exactly at it, which still counts as in time.
  const Case cases[] = {{"corrupted", true, 0ms}, {"late", false, 15500ms}, {"in time", false, 15000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& peer = peer_of_b();
    auto texts = b_.runtime->clipboard_text_events().subscribe();
    // Splits a short text into its messages: the offer first, then its chunks.
    auto messages = clipboard::split_clipboard_text(7, fingerprint_of(peer.identity->device_id()), 0, "copied").value();
    // Flips one bit in the first chunk's first byte.
    if (c.corrupt) std::get<secure::ClipboardChunk>(messages[1]).data[0] ^= 0x20;
    say(peer, messages[0]);
    ASSERT_TRUE(handled(peer));
    advance(c.delay);
    say(peer, messages[1]);
    // Mirrors the limit above: only a delay greater than 15 s closes.
    if (c.corrupt || c.delay > 15s) {
      ASSERT_TRUE(run_until([&] { return peer.closed && !connected(b_); }));
      EXPECT_FALSE(texts.try_recv().has_value());
    } else {
      ASSERT_TRUE(run_until([&] { return texts.try_recv().has_value(); }));
      run(b_.runtime->reconnect());
      ASSERT_TRUE(run_until([&] { return peer.closed && !connected(b_); }));
    }
    // The next case has a new peer whose Pong count starts at zero.
    pongs_ = 0;
  }
}

// A text interrupted by a pause or by sharing being turned off is dropped entirely, and the rest
// of it, said later, is dropped too without closing.
TEST_F(ControlledSideTest, ATextCutShortByAPauseOrSharingOffIsDroppedWholeAndTheConnectionStays) {
  run(b_.runtime->set_clipboard_enabled(true));
  struct Case {
    const char* what;
    bool by_pause;
    std::size_t shared_before;  // messages of the text received before the switch
    std::size_t dropped;        // then received while not shared
  };
  // With two messages shared, the offer and first chunk arrive and the second chunk is dropped; in
  // the last case the offer and first chunk are dropped.
  const Case cases[] = {{"paused after the first chunk", true, 2, 1},
                        {"sharing off after the first chunk", false, 2, 1},
                        {"sharing off before the offer", false, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& peer = peer_of_b();
    auto texts = b_.runtime->clipboard_text_events().subscribe();
    // For the pause case, sharing on means not paused.
    auto share = [&](bool on) { run(c.by_pause ? b_.runtime->set_paused(!on) : b_.runtime->set_clipboard_enabled(on)); };
    const auto source = fingerprint_of(peer.identity->device_id());
    // Three chunks' worth of text gives the offer plus several chunks.
    auto torn = clipboard::split_clipboard_text(7, source, 0, std::string(3 * clipboard::kClipboardChunkBytes, 't')).value();
    std::size_t at = 0;
    for (; at < c.shared_before; ++at) say(peer, torn[at]);
    ASSERT_TRUE(handled(peer));
    share(false);
    for (; at < c.shared_before + c.dropped; ++at) say(peer, torn[at]);
    ASSERT_TRUE(handled(peer));
    share(true);
    for (; at < torn.size(); ++at) say(peer, torn[at]);
    // A following complete text must still arrive, which shows that the receiver has recovered.
    const auto next = clipboard::split_clipboard_text(8, source, 0, "next").value();
    for (const auto& message : next) say(peer, message);
    ASSERT_TRUE(handled(peer));
    EXPECT_TRUE(connected(b_));
    // Only "next" is expected; none of the torn text may come through.
    const auto got = drain(texts);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->text, "next");
    run(b_.runtime->reconnect());
    ASSERT_TRUE(run_until([&] { return peer.closed && !connected(b_); }));
    // Reset because the next case gets a new peer.
    pongs_ = 0;
  }
}

}  // namespace
}  // namespace brm::runtime
