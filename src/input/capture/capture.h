// Input capture: the decisions of the low-level hooks and of raw motion over plain records, the one
// capture slot of the process, and starting and stopping the capture thread that feeds them.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/channel.h"
#include "base/primary_screen.h"
#include "input/capture/capture_event.h"

namespace brm::input {

// Modifier bits, set while the key is down.
inline constexpr std::uint8_t kLeftCtrl = 0x01, kRightCtrl = 0x02, kLeftAlt = 0x04, kRightAlt = 0x08,
                              kLeftShift = 0x10, kRightShift = 0x20;

// Raw motion is sent at most this often, except at a screen edge while not forwarding.
inline constexpr auto kMotionInterval = std::chrono::milliseconds(8);
// Within this many pixels of a primary-screen edge, motion goes out at once while not forwarding.
inline constexpr std::int32_t kEdgeBand = 5;

// Shared by the capture thread, its hooks and the controller.
struct CaptureState {
  CaptureState(base::Sender<CaptureEvent> events, std::chrono::steady_clock::time_point created);

  base::Sender<CaptureEvent> events;

  // Raw motion not yet sent; touched by the capture thread only, the lock keeps it honest.
  std::mutex motion_lock;
  std::chrono::steady_clock::time_point last_send;
  std::int32_t accumulated_dx = 0;
  std::int32_t accumulated_dy = 0;

  // Set while this PC controls the other PC: the hooks then swallow local input.
  std::atomic<bool> active{false};
  std::atomic<std::uint8_t> modifiers{0};

  // Keys (by virtual-key code) and buttons that went down while not forwarding. Their repeats and
  // releases stay on this PC even once forwarding began, so nothing is left held here. Capture
  // thread only.
  std::bitset<256> local_keys;
  std::bitset<6> local_buttons;
};

using SharedCaptureState = std::shared_ptr<CaptureState>;

// The capture in the slot, or nothing.
SharedCaptureState current_capture();

// Never waits.
base::SendStatus try_send_capture_event(CaptureState& state, CaptureEvent event);

// ---- What the hooks see, in plain terms ----

enum class MouseMessage { LeftDown, LeftUp, RightDown, RightUp, MiddleDown, MiddleUp, XDown, XUp, Wheel, HWheel, Move, Other };
enum class KeyMessage { KeyDown, KeyUp, SysKeyDown, SysKeyUp, Other };

struct MouseHookEvent {
  MouseMessage message = MouseMessage::Other;
  std::uint32_t mouse_data = 0;  // the hook's mouseData; its high word carries the wheel or the X button
  bool injected = false;         // LLMHF_INJECTED
  std::uint64_t extra_info = 0;
};

struct KeyHookEvent {
  KeyMessage message = KeyMessage::Other;
  std::uint32_t vk = 0;
  std::uint32_t scan = 0;
  bool extended = false;  // LLKHF_EXTENDED
  bool up = false;        // LLKHF_UP
  bool injected = false;  // LLKHF_INJECTED
  std::uint64_t extra_info = 0;
};

enum class HookAction { Pass, Swallow };

// The hook procedures' decisions; each reports what it must without waiting.
HookAction on_mouse_hook(CaptureState& state, const MouseHookEvent& event);
HookAction on_keyboard_hook(CaptureState& state, const KeyHookEvent& event);

struct RawMotion {
  std::int32_t dx = 0, dy = 0;
  bool absolute = false;          // MOUSE_MOVE_ABSOLUTE
  std::uint64_t extra_info = 0;   // ulExtraInformation
};

struct CursorPosition {
  std::int32_t x = 0, y = 0;
};

// One raw-input mouse record; `cursor` is nothing when it could not be read.
void on_raw_motion(CaptureState& state, const RawMotion& motion, std::optional<CursorPosition> cursor,
                   base::ScreenSize primary, std::chrono::steady_clock::time_point now);

// ---- The running capture ----

// Owns the capture thread; dropping it stops the thread and empties the slot.
class InputCapture {
 public:
  InputCapture(SharedCaptureState state, std::thread thread, std::uint32_t thread_id,
               base::Receiver<CaptureEvent> events);
  InputCapture(InputCapture&&) noexcept = default;
  InputCapture& operator=(InputCapture&&) = delete;
  ~InputCapture();

  CaptureState& state() const { return *state_; }
  const SharedCaptureState& shared_state() const { return state_; }
  // The controller moves the receiver out and reads it.
  base::Receiver<CaptureEvent>& events() { return *events_; }

 private:
  SharedCaptureState state_;
  std::thread thread_;
  std::uint32_t thread_id_ = 0;
  std::optional<base::Receiver<CaptureEvent>> events_;
};

// "input capture already running" or "Windows input hooks could not start" on failure. Blocks until
// the capture thread has reported its start.
std::expected<InputCapture, std::string> start_input_capture();

}  // namespace brm::input
