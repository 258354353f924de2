// The controlled side of a connection: the other PC's input injected here, the watch for its way
// back, and the clipboard texts it sends.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "clipboard/service/clipboard_text_receiver.h"
#include "input/mod/crossing_detector.h"
#include "input/mod/injection_backend.h"
#include "input/mod/input_injector.h"
#include "network/runtime/runtime_events.h"
#include "network/secure/connection_error.h"
#include "network/secure/wire_message.h"

namespace brm::runtime {

// What became of one received input message (`Enter`, `MouseMove`, `MouseButton`, `Wheel`, `Key`,
// `HeldState`).
struct InputOutcome {
  enum class Kind {
    Failed,         // not applied; everything held is released: the loop answers `Pause`
    Applied,        // nothing more to do
    Entered,        // control came in here: the edge cue shows where
    CrossedBack,    // the cursor left by the way back; everything held is released: the loop sends `Return`
    HeldStateSet,   // the loop tells the input controller `Pause`
  };
  Kind kind = Kind::Failed;
  EdgeCueRequest cue{};  // for Entered
};

// Owned by the connection loop and used only from its task.
class ControlledSide {
 public:
  // `source` is the other PC's device fingerprint, the only sender whose clipboard offers count.
  ControlledSide(std::shared_ptr<input::InjectionBackend> backend, const std::array<std::uint8_t, 32>& source);

  // Input the other PC sent before it took this PC's `Return` in. Such input is dropped without an
  // answer: every `Pause` would also cancel the other PC's running file transfer. The next `Enter`
  // ends the window.
  bool drops_in_flight(const secure::WireMessage& message);
  // Injects one received input message and follows it up: a new return detector after `Enter`,
  // the return detector fed with a movement at `since_loop_start`.
  InputOutcome apply_input(const secure::WireMessage& message, base::Clock::duration since_loop_start);
  // A received `Return`: releases everything held here and ends control. False when that failed.
  bool apply_return();
  // Releases every injected key and button and forgets the way back: this PC is not controlled.
  void release_all();
  // One `ClipboardOffer` or `ClipboardChunk` received at `now`: a completed text, null while none
  // is complete, or `Frame` when the receiver refuses it.
  std::expected<SharedRemoteClipboardText, secure::ConnectionError> receive_clipboard(
      const secure::WireMessage& message, base::Clock::time_point now);
  // One `ClipboardOffer` or `ClipboardChunk` received while the clipboard is not shared.
  void drop_clipboard(const secure::WireMessage& message) { clipboard_.drop(message); }

  bool controlled() const { return return_detector_.has_value(); }

 private:
  InputOutcome entered(const secure::Enter& enter);
  InputOutcome moved(const secure::MouseMove& move, base::Clock::duration since_loop_start);

  std::shared_ptr<input::InjectionBackend> backend_;
  input::InputInjector injector_;
  // Present while this PC is controlled: the cursor is watched for the way back.
  std::optional<input::CrossingDetector> return_detector_;
  clipboard::ClipboardTextReceiver clipboard_;
  bool returned_ = false;
};

}  // namespace brm::runtime
