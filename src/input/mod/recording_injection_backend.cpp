/*
 * Keeps each record when asked, takes each send's result from the script or else succeeds, and
 * lets only successful relative mouse moves carry the cursor.
 */
#include "input/mod/recording_injection_backend.h"

#include <algorithm>

namespace brm::input {

bool RecordingInjectionBackend::send_input(const InputRecord& record) {
  if (keep_records) records.push_back(record);
  bool succeeds = true;
  if (!scripted_sends.empty()) {
    succeeds = scripted_sends.front();
    scripted_sends.pop_front();
  }
  if (succeeds && cursor && record.kind == InputRecord::Kind::Mouse && (record.flags & kMouseMove)) {
    // Subtracting 1 keeps the cursor on the last pixel, and the max with 0 keeps the range valid
    // on a zero-sized screen.
    cursor->x = std::clamp(cursor->x + record.dx, 0, std::max(screen.width - 1, 0));
    cursor->y = std::clamp(cursor->y + record.dy, 0, std::max(screen.height - 1, 0));
  }
  return succeeds;
}

bool RecordingInjectionBackend::set_cursor_pos(std::int32_t x, std::int32_t y) {
  if (!cursor_placement_succeeds) return false;
  cursor = ScreenPoint{x, y};
  return true;
}

}  // namespace brm::input
