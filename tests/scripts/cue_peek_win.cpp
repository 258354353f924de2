// Test tool: looks at a running Brindlemarch's edge-cue layers from another process. Usage:
//   cue_peek count          the five layer windows exist and are hidden
//   cue_peek watch <edge>   within 5 s a layer shows at a rectangle the glow of a preview at the
//                           middle of that edge draws (any of its frames)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

#include "edge_cue/geometry.h"

namespace {

std::vector<HWND> layers() {
  std::vector<HWND> found;
  ::EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t name[64] = {};
        ::GetClassNameW(window, name, 64);
        if (std::wcscmp(name, L"BrindlemarchPlainWindow") == 0) reinterpret_cast<std::vector<HWND>*>(out)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

brm::edge_cue::Rect rect_of(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

int count() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto found = layers();
    if (found.size() == brm::edge_cue::kLayerCount) {
      for (HWND layer : found) {
        if (::IsWindowVisible(layer)) {
          std::fprintf(stderr, "cue_peek: a layer is visible between cues\n");
          return 1;
        }
      }
      return 0;
    }
    ::Sleep(100);
  }
  std::fprintf(stderr, "cue_peek: found %zu layer windows\n", layers().size());
  return 1;
}

int watch(std::uint8_t edge) {
  RECT work{};
  std::optional<brm::edge_cue::Edges> work_area;
  if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) work_area = brm::edge_cue::Edges{work.left, work.top, work.right, work.bottom};
  const auto area = brm::edge_cue::cue_area(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), work_area);
  // The caller triggers the cue only once this line is out: a watcher that starts late on a busy
  // machine would miss a 180 ms flash.
  std::printf("watching\n");
  std::fflush(stdout);
  for (int attempt = 0; attempt < 2500; ++attempt) {
    for (HWND layer : layers()) {
      if (!::IsWindowVisible(layer)) continue;
      const auto seen = rect_of(layer);
      for (std::uint32_t f = 0; f < 6; ++f) {
        const auto expected = brm::edge_cue::place_edge_segment(edge, 0x8000, area, brm::edge_cue::edge_cue_frame(0, f)[0]);
        if (expected && *expected == seen) {
          std::printf("layer shown at %d,%d %dx%d (glow frame %u)\n", seen.x, seen.y, seen.width, seen.height, f);
          return 0;
        }
      }
      std::fprintf(stderr, "cue_peek: a layer shows at %d,%d %dx%d, no glow frame of edge %u\n", seen.x, seen.y,
                   seen.width, seen.height, edge);
      return 1;
    }
    ::Sleep(2);
  }
  std::fprintf(stderr, "cue_peek: no layer showed\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "count") == 0) return count();
  if (argc == 3 && std::strcmp(argv[1], "watch") == 0) return watch(static_cast<std::uint8_t>(std::atoi(argv[2])));
  std::fprintf(stderr, "usage: cue_peek count | cue_peek watch <edge>\n");
  return 2;
}
