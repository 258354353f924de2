// Real X key presses inside a Wine virtual desktop reach the low-level hooks: the release hot key ends
// forwarding. Run by hot_key_desktop.sh, which types the keys once this test says it is ready.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/capture/capture.h"

namespace brm::input {
namespace {

using namespace std::chrono_literals;

TEST(HotKeyInDesktop, TypedHotKeyEndsForwarding) {
  const char* folder = std::getenv("BRM_HOT_KEY_FOLDER");
  if (!folder) GTEST_SKIP() << "needs a Wine virtual desktop and typed keys (hot_key_desktop.sh)";
  auto capture = start_input_capture();
  ASSERT_TRUE(capture) << capture.error();
  capture->state().active = true;
  std::ofstream(std::string(folder) + "\\ready") << "ready\n";

  std::vector<CaptureEvent> events;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool released = false;
  while (!released && std::chrono::steady_clock::now() < deadline) {
    while (auto event = capture->events().try_recv()) {
      events.push_back(*event);
      released = released || std::holds_alternative<ReleaseHotKey>(*event);
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(released) << events.size() << " events, no hot key";
  EXPECT_FALSE(capture->state().active.load());
  // The modifiers went down while forwarding and were reported; the Esc that made the hot key was not.
  int modifiers_down = 0;
  for (const auto& event : events) {
    if (const auto* key = std::get_if<CaptureKey>(&event)) {
      EXPECT_NE(key->scan, 0x01) << "the Esc going down is swallowed, not reported";
      if (key->pressed) ++modifiers_down;
    }
  }
  EXPECT_EQ(modifiers_down, 3);
  // The key-ups that follow reach this PC and are reported.
  std::this_thread::sleep_for(500ms);
  bool escape_up = false;
  while (auto event = capture->events().try_recv()) {
    if (const auto* key = std::get_if<CaptureKey>(&*event)) escape_up = escape_up || (key->scan == 0x01 && !key->pressed);
  }
  EXPECT_TRUE(escape_up);
}

}  // namespace
}  // namespace brm::input
