/*
 * Injects the other PC's input here and tracks whether this PC is controlled: a return detector
 * exists only from an accepted `Enter` until the cursor crosses back, a `HeldState`, a `Return` or
 * a failure. `apply_input` is the entry for input, and its outcome tells the connection loop what
 * to send or signal. A crossing back sets `returned_`, and `drops_in_flight` then discards input
 * until the next `Enter`. Clipboard messages go to a receiver bound to the source fingerprint.
 */
#include "network/runtime/controlled_side.h"

#include <chrono>
#include <utility>
#include <variant>

#include "base/primary_screen.h"

namespace brm::runtime {

namespace {

// 0 left and 1 right swap, 2 above and 3 below swap.
std::uint8_t opposite(std::uint8_t side) { return static_cast<std::uint8_t>(side ^ 1); }

}  // namespace

ControlledSide::ControlledSide(std::shared_ptr<input::InjectionBackend> backend,
                               const std::array<std::uint8_t, 32>& source)
    : backend_(std::move(backend)), injector_(backend_), clipboard_(source) {}

// `Enter` clears the flag before it is returned, so the `Enter` itself always passes and input
// after it is applied again.
bool ControlledSide::drops_in_flight(const secure::WireMessage& message) {
  if (std::holds_alternative<secure::Enter>(message)) returned_ = false;
  return returned_;
}

InputOutcome ControlledSide::apply_input(const secure::WireMessage& message, base::Clock::duration since_loop_start) {
  // The release comes before `Failed` is reported, so no key or button stays pressed while control
  // is paused.
  if (injector_.inject_input(message) != input::InjectResult::Ok) {
    release_all();
    return {InputOutcome::Kind::Failed};
  }
  if (const auto* enter = std::get_if<secure::Enter>(&message)) return entered(*enter);
  if (const auto* move = std::get_if<secure::MouseMove>(&message)) return moved(*move, since_loop_start);
  // Dropping the detector makes `controlled()` false from here on.
  if (std::holds_alternative<secure::HeldState>(message)) {
    return_detector_.reset();
    return {InputOutcome::Kind::HeldStateSet};
  }
  return {InputOutcome::Kind::Applied};
}

InputOutcome ControlledSide::entered(const secure::Enter& enter) {
  const input::ScreenSize screen = backend_->primary_screen_size();
  // An out-of-range side or a screen below the minimum size still has the `Enter` injected, but no
  // detector starts and no cue is requested.
  if (enter.side > 3 || screen.width < base::kMinScreenWidth || screen.height < base::kMinScreenHeight)
    return {InputOutcome::Kind::Applied};
  // The way back always crosses at once, through the edge the cursor came in by.
  const std::uint8_t back = opposite(enter.side);
  return_detector_.emplace(back, input::kFeelInstant, screen.width, screen.height);
  // The cue's position runs along the edge: for side 0 or 1 it is the entry y, otherwise the entry
  // x. Example: `Enter` on side 0 at y 300 asks for a cue on side 1 at 300.
  return {InputOutcome::Kind::Entered, EdgeCueRequest{back, enter.side <= 1 ? enter.y : enter.x}};
}

InputOutcome ControlledSide::moved(const secure::MouseMove& move, base::Clock::duration since_loop_start) {
  // Without a detector, or without a readable cursor position, the movement stays injected and
  // nothing is checked.
  if (!return_detector_) return {InputOutcome::Kind::Applied};
  const auto cursor = backend_->cursor_pos();
  if (!cursor) return {InputOutcome::Kind::Applied};
  const auto crossing =
      input::detect_edge_crossing(*return_detector_, {cursor->x, cursor->y, move.dx, move.dy},
                                  std::chrono::duration_cast<input::CrossingDetector::Duration>(since_loop_start));
  if (!crossing) return {InputOutcome::Kind::Applied};
  // `release_all` also drops the detector, so after this only a new `Enter` makes this PC
  // controlled again.
  release_all();
  returned_ = true;
  return {InputOutcome::Kind::CrossedBack};
}

bool ControlledSide::apply_return() {
  // On failure the detector is kept, so this PC still counts as controlled.
  if (injector_.inject_input(secure::Return{}) != input::InjectResult::Ok) return false;
  return_detector_.reset();
  return true;
}

void ControlledSide::release_all() {
  (void)injector_.release_all_input();
  return_detector_.reset();
}

std::expected<SharedRemoteClipboardText, secure::ConnectionError> ControlledSide::receive_clipboard(
    const secure::WireMessage& message, base::Clock::time_point now) {
  return clipboard_.handle(message, now);
}

}  // namespace brm::runtime
