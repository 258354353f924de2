#include "input/capture/capture.h"

#include <future>
#include <limits>
#include <system_error>
#include <utility>

#include "input/capture/capture_thread.h"
#include "input/mod/injection_marker.h"

namespace brm::input {

namespace {

// Virtual-key codes the hooks look at.
constexpr std::uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkEscape = 0x1B;
constexpr std::uint32_t kVkLShift = 0xA0, kVkRShift = 0xA1, kVkLControl = 0xA2, kVkRControl = 0xA3,
                        kVkLMenu = 0xA4, kVkRMenu = 0xA5;
constexpr std::uint32_t kRightShiftScan = 0x36;
constexpr std::uint16_t kXButton1 = 0x0001;

std::mutex g_hook_lock;
SharedCaptureState g_slot;

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + b;
  if (sum > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (sum < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

bool ours_or_injected(bool injected, std::uint64_t extra_info) { return injected || extra_info == kInjectionMarker; }

std::uint16_t high_word(std::uint32_t value) { return static_cast<std::uint16_t>(value >> 16); }

std::uint8_t modifier_bit(const KeyHookEvent& event) {
  switch (event.vk) {
    case kVkShift:
    case kVkLShift:
    case kVkRShift:
      return event.vk == kVkRShift || event.scan == kRightShiftScan ? kRightShift : kLeftShift;
    case kVkControl:
    case kVkLControl:
    case kVkRControl:
      return event.vk == kVkRControl || event.extended ? kRightCtrl : kLeftCtrl;
    case kVkMenu:
    case kVkLMenu:
    case kVkRMenu:
      return event.vk == kVkRMenu || event.extended ? kRightAlt : kLeftAlt;
    default:
      return 0;
  }
}

// Sends an event the hook saw. A full or closed channel gives the user the input back at once.
HookAction report(CaptureState& state, CaptureEvent event, bool was_active) {
  if (try_send_capture_event(state, std::move(event)) == base::SendStatus::Ok)
    return was_active ? HookAction::Swallow : HookAction::Pass;
  state.active.store(false);
  return HookAction::Pass;
}

// A key or button that went down here before forwarding began stays here: true when this event
// belongs to such a one and must pass untouched.
template <std::size_t N>
bool stays_local(std::bitset<N>& held, std::size_t index, bool pressed, bool was_active) {
  if (index >= N) return false;
  if (!was_active) {
    held.set(index, pressed);
    return false;
  }
  if (!held.test(index)) return false;
  if (!pressed) held.reset(index);
  return true;
}

}  // namespace

CaptureState::CaptureState(base::Sender<CaptureEvent> sender, std::chrono::steady_clock::time_point created)
    : events(std::move(sender)), last_send(created - kMotionInterval) {}

SharedCaptureState current_capture() {
  std::lock_guard lock(g_hook_lock);
  return g_slot;
}

base::SendStatus try_send_capture_event(CaptureState& state, CaptureEvent event) {
  return state.events.try_send(std::move(event));
}

HookAction on_mouse_hook(CaptureState& state, const MouseHookEvent& event) {
  if (ours_or_injected(event.injected, event.extra_info)) return HookAction::Pass;
  const bool was_active = state.active.load();

  std::uint8_t button = 0;
  bool pressed = false;
  switch (event.message) {
    case MouseMessage::LeftDown:
    case MouseMessage::LeftUp:
      button = 1, pressed = event.message == MouseMessage::LeftDown;
      break;
    case MouseMessage::RightDown:
    case MouseMessage::RightUp:
      button = 2, pressed = event.message == MouseMessage::RightDown;
      break;
    case MouseMessage::MiddleDown:
    case MouseMessage::MiddleUp:
      button = 3, pressed = event.message == MouseMessage::MiddleDown;
      break;
    case MouseMessage::XDown:
    case MouseMessage::XUp:
      button = high_word(event.mouse_data) == kXButton1 ? 4 : 5, pressed = event.message == MouseMessage::XDown;
      break;
    case MouseMessage::Wheel:
      return report(state, CaptureWheel{static_cast<std::int16_t>(high_word(event.mouse_data)), 0}, was_active);
    case MouseMessage::HWheel:
      return report(state, CaptureWheel{0, static_cast<std::int16_t>(high_word(event.mouse_data))}, was_active);
    case MouseMessage::Move:
      // The cursor stays where it was pushed; raw motion still reaches the controller.
      return was_active ? HookAction::Swallow : HookAction::Pass;
    case MouseMessage::Other:
      return HookAction::Pass;
  }
  if (stays_local(state.local_buttons, button, pressed, was_active)) return HookAction::Pass;
  return report(state, CaptureButton{button, pressed, was_active}, was_active);
}

HookAction on_keyboard_hook(CaptureState& state, const KeyHookEvent& event) {
  if (ours_or_injected(event.injected, event.extra_info)) return HookAction::Pass;

  if (const std::uint8_t bit = modifier_bit(event)) {
    if (event.up) {
      state.modifiers.fetch_and(static_cast<std::uint8_t>(~bit));
    } else {
      state.modifiers.fetch_or(bit);
    }
  }
  const bool was_active = state.active.load();

  if (!event.up && event.vk == kVkEscape) {
    const std::uint8_t held = state.modifiers.load();
    if ((held & (kLeftCtrl | kRightCtrl)) && (held & (kLeftAlt | kRightAlt)) && (held & (kLeftShift | kRightShift))) {
      state.active.store(false);
      (void)try_send_capture_event(state, ReleaseHotKey{});
      if (was_active) return HookAction::Swallow;
    }
  }

  const bool key_message = event.message != KeyMessage::Other;
  if (!key_message || event.scan > 0xFFFF) return HookAction::Pass;
  if (stays_local(state.local_keys, event.vk, !event.up, was_active)) return HookAction::Pass;
  // Scan code 0 (virtual keyboards, remote tools) cannot be injected on the other PC, which would
  // answer `Pause`: such a key stays here.
  const bool swallow = was_active && event.scan != 0;
  return report(state, CaptureKey{static_cast<std::uint16_t>(event.scan), event.extended, !event.up, swallow}, swallow);
}

void on_raw_motion(CaptureState& state, const RawMotion& motion, std::optional<CursorPosition> cursor,
                   base::ScreenSize primary, std::chrono::steady_clock::time_point now) {
  if ((motion.dx == 0 && motion.dy == 0) || motion.absolute) return;
  // Motion the other PC injected here must not push this cursor back through the edge.
  if (motion.extra_info == kInjectionMarker) return;
  if (!cursor) return;
  const bool inside = cursor->x >= kEdgeBand && cursor->x < primary.width - kEdgeBand && cursor->y >= kEdgeBand &&
                      cursor->y < primary.height - kEdgeBand;
  const bool active = state.active.load();

  std::lock_guard lock(state.motion_lock);
  state.accumulated_dx = saturating_add(state.accumulated_dx, motion.dx);
  state.accumulated_dy = saturating_add(state.accumulated_dy, motion.dy);
  if ((active || inside) && now - state.last_send < kMotionInterval) return;

  state.last_send = now;
  const CaptureMotion event{cursor->x, cursor->y, state.accumulated_dx, state.accumulated_dy};
  state.accumulated_dx = 0;
  state.accumulated_dy = 0;
  if (try_send_capture_event(state, event) == base::SendStatus::Closed) state.active.store(false);
}

InputCapture::InputCapture(SharedCaptureState state, std::thread thread, std::uint32_t thread_id,
                           base::Receiver<CaptureEvent> events)
    : state_(std::move(state)), thread_(std::move(thread)), thread_id_(thread_id), events_(std::move(events)) {}

InputCapture::~InputCapture() {
  if (!state_) return;
  state_->active.store(false);
  stop_capture_thread(thread_id_);
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(g_hook_lock);
  if (g_slot == state_) g_slot.reset();
}

std::expected<InputCapture, std::string> start_input_capture() {
  auto [sender, receiver] = base::channel<CaptureEvent>(kCaptureChannelCapacity);
  auto state = std::make_shared<CaptureState>(std::move(sender), std::chrono::steady_clock::now());
  {
    std::lock_guard lock(g_hook_lock);
    if (g_slot) return std::unexpected(std::string("input capture already running"));
    g_slot = state;
  }
  auto forget = [&state] {
    std::lock_guard lock(g_hook_lock);
    if (g_slot == state) g_slot.reset();
  };

  std::promise<std::optional<std::uint32_t>> report;
  auto reported = report.get_future();
  std::thread thread;
  try {
    thread = std::thread([state, report = std::move(report)]() mutable {
      bool sent = false;
      run_capture_thread(state, [&](std::optional<std::uint32_t> id) {
        if (sent) return;
        sent = true;
        report.set_value(id);
      });
      if (!sent) report.set_value(std::nullopt);
    });
  } catch (const std::system_error&) {
    forget();
    return std::unexpected(std::string("Windows input hooks could not start"));
  }
  const auto id = reported.get();
  if (!id) {
    forget();
    thread.join();
    return std::unexpected(std::string("Windows input hooks could not start"));
  }
  return InputCapture(std::move(state), std::move(thread), *id, std::move(receiver));
}

}  // namespace brm::input
