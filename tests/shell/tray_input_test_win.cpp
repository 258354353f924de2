// The tray driven by injected mouse and keyboard input through Wine's own
// notification area. Injected input reaches every program on the display, so
// this runs only on request (--gtest_also_run_disabled_tests), never beside
// other Wine tests.
#include "shell/backend_fixture_win.h"

#include <atomic>
#include <thread>

namespace brm::shell {
namespace {

void inject_mouse(DWORD flags, POINT at) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = static_cast<LONG>(at.x * 65535 / (::GetSystemMetrics(SM_CXSCREEN) - 1));
  input.mi.dy = static_cast<LONG>(at.y * 65535 / (::GetSystemMetrics(SM_CYSCREEN) - 1));
  input.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
  ::SendInput(1, &input, sizeof input);
}

void inject_key(WORD key) {
  INPUT input[2]{};
  input[0].type = input[1].type = INPUT_KEYBOARD;
  input[0].ki.wVk = input[1].ki.wVk = key;
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ::SendInput(2, input, sizeof input[0]);
}

using TrayInputTest = testing_support::BackendTest;

TEST_F(TrayInputTest, DISABLED_RightClickOpensTheMenuAndThePickedItemIsReported) {
  TraySpec spec;
  spec.id = "main";
  spec.tooltip = "Brindlemarch";
  spec.menu = {MenuItem::item("open", "Open Brindlemarch"), MenuItem::divider(),
               MenuItem::item("exit", "Exit Brindlemarch")};
  ASSERT_TRUE(backend->add_tray_icon(spec));
  pump_messages();
  // Wine shows icons outside a virtual desktop in a small stand-alone tray window.
  HWND icon = ::FindWindowExW(::FindWindowW(L"__winex11_standalone_tray", nullptr), nullptr,
                              L"__winex11_tray_icon", nullptr);
  ASSERT_NE(icon, nullptr) << "no stand-alone tray: run outside a Wine virtual desktop";
  RECT area{};
  ::GetWindowRect(icon, &area);
  const POINT centre{(area.left + area.right) / 2, (area.top + area.bottom) / 2};

  // The item picked from the open menu ends the loop; a menu that never opens ends it too.
  std::atomic<bool> menu_seen{false};
  std::thread picker([&] {
    for (int attempt = 0; attempt < 300; ++attempt) {
      HWND menu = ::FindWindowW(L"#32768", nullptr);
      if (menu && ::IsWindowVisible(menu)) {
        menu_seen = true;
        inject_key(VK_DOWN);  // open
        inject_key(VK_DOWN);  // exit (the separator is skipped)
        inject_key(VK_RETURN);
        return;
      }
      ::Sleep(100);
    }
    backend->quit(1);
  });

  inject_mouse(MOUSEEVENTF_MOVE, centre);
  inject_mouse(MOUSEEVENTF_RIGHTDOWN, centre);
  inject_mouse(MOUSEEVENTF_RIGHTUP, centre);
  // The menu opens and is served inside this loop; the pick's WM_COMMAND ends it.
  MSG message{};
  while (menu_picks.empty() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  picker.join();
  EXPECT_TRUE(menu_seen);
  EXPECT_EQ(menu_picks, (std::vector<std::pair<std::string, std::string>>{{"main", "exit"}}));
  bool right_click = false;
  for (const auto& [tray, event] : icon_events) {
    right_click |= event.kind == TrayIconEventKind::Click && event.button == MouseButton::Right;
  }
  EXPECT_TRUE(right_click);
}

}  // namespace
}  // namespace brm::shell
