// What the connection loop asks of the controlled side: injecting the other PC's input, watching the
// way back, and the clipboard text receiver.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "base/clock.h"
#include "network/runtime/runtime_events.h"
#include "network/secure/connection_error.h"
#include "network/secure/wire_message.h"

namespace brm::runtime {

// What became of one received input message (`Enter`, `MouseMove`, `MouseButton`, `Wheel`, `Key`,
// `HeldState`).
struct InputOutcome {
  enum class Kind {
    Failed,         // not applied: the loop releases everything and answers `Pause`
    Applied,        // nothing more to do
    Entered,        // control came in here: the edge cue shows where
    CrossedBack,    // the cursor left by the way back: the loop releases everything and sends `Return`
    HeldStateSet,   // the loop tells the input controller `Pause`
  };
  Kind kind = Kind::Failed;
  EdgeCueRequest cue{};  // for Entered
};

// The seam between the connection loop and the input injector, the return detector and the
// clipboard text receiver. None of the three exists yet, so for now every input message is one
// that cannot be applied (the loop answers `Pause`), a received `Return` has nothing to release,
// and clipboard offers and chunks are dropped as if nothing were complete yet. The loop makes every
// call it will make once they exist; only the bodies here change.
class ControlledSide {
 public:
  // `source` is the other PC's device fingerprint, the only sender whose clipboard offers count.
  explicit ControlledSide(const std::array<std::uint8_t, 32>& source);

  // Injects one received input message and follows it up: a new return detector after `Enter`,
  // the return detector fed with a movement at `since_loop_start`.
  InputOutcome apply_input(const secure::WireMessage& message, base::Clock::duration since_loop_start);
  // A received `Return`: releases everything held here and ends control. False when that failed.
  bool apply_return();
  // Releases every injected key and button and forgets the way back: this PC is not controlled.
  void release_all();
  // One `ClipboardOffer` or `ClipboardChunk`: a completed text, null while none is complete, or
  // `Frame` when the receiver refuses it.
  std::expected<SharedRemoteClipboardText, secure::ConnectionError> receive_clipboard(
      const secure::WireMessage& message);

 private:
  std::array<std::uint8_t, 32> source_;
};

}  // namespace brm::runtime
