// A started Win32 backend that records what it reports, for the shell's tests.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/backend.h"

namespace brm::shell::testing_support {

// A gtest fixture that makes and starts a backend before each test. It wires the tray menu, tray
// icon and window callbacks so that everything they report is appended to the vectors below. The
// window callback also calls prevent_close on every close request while prevent_close is true, so
// a test can set that flag to keep a window open. pump_messages runs queued Win32 messages, such
// as work posted from another thread, without entering the backend's own loop.
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = make_backend();
    BackendEvents events;
    events.tray_menu = [this](const std::string& tray, const std::string& item) { menu_picks.emplace_back(tray, item); };
    events.tray_icon = [this](const std::string& tray, const TrayIconEvent& event) {
      icon_events.emplace_back(tray, event);
    };
    events.window_event = [this](Window& window, WindowEvent& event) {
      window_events.emplace_back(window.label(), event.kind());
      if (event.kind() == WindowEventKind::CloseRequested && prevent_close) event.prevent_close();
    };
    auto started = backend->start(std::move(events));
    ASSERT_TRUE(started) << started.error();
  }

  // Dispatches what is queued for this thread without ending the event loop.
  static void pump_messages() {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  std::unique_ptr<Backend> backend;
  std::vector<std::pair<std::string, std::string>> menu_picks;
  std::vector<std::pair<std::string, TrayIconEvent>> icon_events;
  std::vector<std::pair<std::string, WindowEventKind>> window_events;
  bool prevent_close = false;
};

}  // namespace brm::shell::testing_support
