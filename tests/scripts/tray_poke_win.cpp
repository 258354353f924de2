// Test tool: picks a tray menu item of a running Brindlemarch the way the
// menu itself does, by a WM_COMMAND to the tray's window, or double-clicks
// the icon the way the notification area reports it. Usage:
//   tray_poke <command id>     (the item at menu index i has id 1000 + i)
//   tray_poke double-click
//   tray_poke <command id> FILE WORD MS
//                              picks the item MS milliseconds after FILE holds a line that begins
//                              with WORD, and prints "picked TIME" (milliseconds since 1970); a
//                              program started only at that moment would come far later than MS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wall_clock_win.h"

namespace {

// The tray window's callback message and icon id (shell/tray_win.h).
constexpr UINT kTrayCallbackMessage = WM_APP + 1;
constexpr UINT kTrayIconId = 1;

// The file is written by another process while this one looks, so it is opened afresh each time.
bool holds_line(const char* file, const std::string& word) {
  HANDLE handle = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::string text(1, '\n');
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  CloseHandle(handle);
  return text.find("\n" + word) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: tray_poke <command id> [FILE WORD MS] | double-click\n");
    return 2;
  }
  const bool double_click = std::strcmp(argv[1], "double-click") == 0;
  const auto command = static_cast<WPARAM>(std::strtoul(argv[1], nullptr, 10));
  if (argc == 5) {
    for (int waited = 0; !holds_line(argv[2], argv[3]); waited += 2) {
      if (waited > 120'000) {
        std::fprintf(stderr, "tray_poke: %s never held a line beginning with %s\n", argv[2], argv[3]);
        return 1;
      }
      Sleep(2);
    }
    Sleep(static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)));
  }
  // The tray window appears once the program's setup has run.
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (HWND tray = FindWindowW(L"BrindlemarchTrayWindow", nullptr)) {
      const BOOL posted = double_click
                              ? PostMessageW(tray, kTrayCallbackMessage, 0, MAKELPARAM(WM_LBUTTONDBLCLK, kTrayIconId))
                              : PostMessageW(tray, WM_COMMAND, MAKEWPARAM(command, 0), 0);
      if (posted && argc == 5) std::printf("picked %lld\n", now_ms());
      return posted ? 0 : 1;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "tray_poke: no tray window found\n");
  return 1;
}
