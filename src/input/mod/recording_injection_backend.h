// A stand-in for the system's input that keeps every record, follows the cursor and fails when told to.
#pragma once

#include <deque>
#include <vector>

#include "input/mod/injection_backend.h"

namespace brm::input {

class RecordingInjectionBackend final : public InjectionBackend {
 public:
  bool send_input(const InputRecord& record) override;
  bool set_cursor_pos(std::int32_t x, std::int32_t y) override;
  ScreenSize primary_screen_size() override { return screen; }
  std::optional<ScreenPoint> cursor_pos() override { return cursor; }

  ScreenSize screen{1920, 1080};
  // Where the cursor is; nothing makes cursor_pos() fail. Relative moves carry it, within the screen.
  std::optional<ScreenPoint> cursor = ScreenPoint{960, 540};
  // The results of the next sends, front first; every send past the script succeeds.
  std::deque<bool> scripted_sends;
  bool cursor_placement_succeeds = true;
  // Off for a long-lived stand-in, whose records nobody reads.
  bool keep_records = true;
  // Every record sent, including the ones that failed.
  std::vector<InputRecord> records;
};

}  // namespace brm::input
