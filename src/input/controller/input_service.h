// The controlling side of input sharing: the service that starts and stops one controller task with
// its input capture, and the crossing-feel watch the settings write.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.h"
#include "base/cancellable_task.h"
#include "base/primary_screen.h"
#include "base/watch.h"
#include "input/capture/capture.h"
#include "network/runtime/runtime.h"

namespace brm::input {

// The primary screen as the controller reads it; GetSystemMetrics in the program.
using ScreenReader = std::function<base::ScreenSize()>;
// Starts the input capture; start_input_capture in the program.
using CaptureStarter = std::function<std::expected<InputCapture, std::string>()>;

bool usable_screen(const base::ScreenSize& size);

// `v` clamped to 0..n-1 and scaled to 0..65535; `n` is at least 2.
std::uint16_t normalize_coordinate(std::int32_t v, std::int32_t n);

class InputService {
 public:
  explicit InputService(std::uint8_t crossing_feel, ScreenReader screen = base::primary_screen_pixels,
                        CaptureStarter start_capture = start_input_capture);
  InputService(const InputService&) = delete;
  InputService& operator=(const InputService&) = delete;

  // Starts, restarts (another side) or stops the controller. A successful enable always switches the
  // runtime's input flag off and then on again; a failed one leaves it off with no controller.
  boost::asio::awaitable<std::expected<void, std::string>> set_enabled(runtime::SharedRuntime runtime, bool enabled,
                                                                       std::uint8_t side);

  // Replaces the crossing feel; a running controller takes it for its next push.
  void publish_crossing_feel(std::uint8_t feel) const { crossing_feel_.send(feel); }
  std::uint8_t crossing_feel() const { return crossing_feel_.get(); }

 private:
  struct Running {
    base::CancellableTask task;  // the controller loop
    std::uint8_t side = 0;
  };

  const base::WatchSender<std::uint8_t> crossing_feel_;
  const ScreenReader screen_;
  const CaptureStarter start_capture_;
  base::AsyncMutex controller_lock_;
  std::optional<Running> running_;  // under controller_lock_
};

using SharedInputService = std::shared_ptr<InputService>;

}  // namespace brm::input
