// Test tool: picks a tray menu item of a running Brindlemarch the way the
// menu itself does, by a WM_COMMAND to the tray's window, or double-clicks
// the icon the way the notification area reports it. Usage:
//   tray_poke <command id>     (the item at menu index i has id 1000 + i)
//   tray_poke double-click
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The tray window's callback message and icon id (shell/tray_win.h).
constexpr UINT kTrayCallbackMessage = WM_APP + 1;
constexpr UINT kTrayIconId = 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tray_poke <command id> | double-click\n");
    return 2;
  }
  const bool double_click = std::strcmp(argv[1], "double-click") == 0;
  const auto command = static_cast<WPARAM>(std::strtoul(argv[1], nullptr, 10));
  // The tray window appears once the program's setup has run.
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (HWND tray = FindWindowW(L"BrindlemarchTrayWindow", nullptr)) {
      const BOOL posted = double_click
                              ? PostMessageW(tray, kTrayCallbackMessage, 0, MAKELPARAM(WM_LBUTTONDBLCLK, kTrayIconId))
                              : PostMessageW(tray, WM_COMMAND, MAKEWPARAM(command, 0), 0);
      return posted ? 0 : 1;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "tray_poke: no tray window found\n");
  return 1;
}
