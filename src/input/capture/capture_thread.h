// The platform's capture thread: the hooks, the message-only window and raw input on Windows, a
// thread that only waits to be stopped in the host build.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "input/capture/capture.h"

namespace brm::input {

// Runs on the new thread until stopped. Calls `report` once: the thread's id after everything is in
// place, or nothing after undoing what it made.
void run_capture_thread(SharedCaptureState state, const std::function<void(std::optional<std::uint32_t>)>& report);

// Tells the thread to leave its loop; it then removes what it installed. Its result does not matter.
void stop_capture_thread(std::uint32_t thread_id);

}  // namespace brm::input
