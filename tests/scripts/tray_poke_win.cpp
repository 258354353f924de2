// Test tool: picks a tray menu item of a running Brindlemarch the way the
// menu itself does, by a WM_COMMAND to the tray's window. Usage:
//   tray_poke <command id>     (the item at menu index i has id 1000 + i)
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tray_poke <command id>\n");
    return 2;
  }
  const auto command = static_cast<WPARAM>(std::strtoul(argv[1], nullptr, 10));
  // The tray window appears once the program's setup has run.
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (HWND tray = FindWindowW(L"BrindlemarchTrayWindow", nullptr)) {
      return PostMessageW(tray, WM_COMMAND, MAKEWPARAM(command, 0), 0) ? 0 : 1;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "tray_poke: no tray window found\n");
  return 1;
}
