/*
 * Does the Win32 work for the cue's layer windows. paint_edge_layer makes the window a plain popup
 * and fills a 32-bit DIB section with one opaque colour. It then selects that section into a
 * memory DC and passes it to UpdateLayeredWindow, which places, sizes and fills the layered window
 * in one call. GDI handles sit in owners and a Selection, so each return path releases them in
 * reverse order. init_edge_layer also turns off DWM transitions before its 1 x 1 first paint. The
 * work-area and animation queries read SystemParametersInfoW.
 */
#include "edge_cue/layer_os.h"

#include <windows.h>
#include <dwmapi.h>

#include <cstring>
#include <string>

#include "base/os_error.h"
#include "shell/win_util_win.h"

namespace brm::edge_cue {

namespace {

// The system's error text with the numeric code appended, used as the error of a shell::Result.
std::string system_sentence(DWORD code) {
  return base::os_error_text(static_cast<int>(code)) + " (os error " + std::to_string(code) + ")";
}

// Each GDI object of one paint is owned, so every path releases it, in the reverse order of making.
void release_screen_dc(HDC dc) { ::ReleaseDC(nullptr, dc); }
void delete_dc(HDC dc) { ::DeleteDC(dc); }
void delete_bitmap(HBITMAP bitmap) { ::DeleteObject(bitmap); }
using ScreenDc = shell::win::Owned<HDC, &release_screen_dc>;
using MemoryDc = shell::win::Owned<HDC, &delete_dc>;
using Bitmap = shell::win::Owned<HBITMAP, &delete_bitmap>;

// Keeps `object` selected into `dc` and puts the old one back, before the object itself goes.
class Selection {
 public:
  // SelectObject returns the previously selected object, or null or HGDI_ERROR on failure. Only a
  // real previous object is put back.
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), old_(::SelectObject(dc, object)) {}
  ~Selection() {
    if (ok()) ::SelectObject(dc_, old_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  bool ok() const { return old_ && old_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// Clears the border and dialog-frame bits and sets WS_POPUP. It returns early when the style
// already matches, so repeated paints skip the frame change.
shell::Result<> make_popup(HWND window) {
  const LONG style = ::GetWindowLongW(window, GWL_STYLE);
  const LONG wanted = (style & ~static_cast<LONG>(WS_POPUP | WS_BORDER | WS_DLGFRAME)) | static_cast<LONG>(WS_POPUP);
  if (wanted == style) return {};
  ::SetWindowLongW(window, GWL_STYLE, wanted);
  ::SetLastError(0);
  // SWP_FRAMECHANGED makes the new style take effect. Because the last error is cleared first, a
  // failure that sets no code is treated as success.
  if (!::SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_FRAMECHANGED)) {
    if (const DWORD code = ::GetLastError(); code != 0) return std::unexpected(system_sentence(code));
  }
  return {};
}

}  // namespace

std::optional<Edges> system_work_area() {
  RECT work{};
  if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return std::nullopt;
  return Edges{work.left, work.top, work.right, work.bottom};
}

bool system_client_area_animation() {
  BOOL animation = TRUE;
  // If the query fails, animation counts as on.
  if (!::SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animation, 0)) return true;
  return animation != FALSE;
}

// A 32-bit top-down DIB whose every pixel carries an alpha of 255: a compatible bitmap has no alpha
// bits, which some compositors (Wine's among them) show as black even with ULW_OPAQUE.
shell::Result<> paint_edge_layer(void* handle, const Rect& rect, const Colour& colour) {
  auto* window = static_cast<HWND>(handle);
  if (auto popup = make_popup(window); !popup) return popup;
  // A zero or negative size cannot make a DIB, so it is refused before any GDI object is made.
  if (rect.width <= 0 || rect.height <= 0) return std::unexpected(std::string("Cannot allocate an edge effect frame"));

  ScreenDc screen(::GetDC(nullptr));
  if (!screen.get()) return std::unexpected(std::string("Cannot obtain the desktop drawing context"));
  MemoryDc memory(::CreateCompatibleDC(screen.get()));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = rect.width;
  // A negative height makes the DIB top-down.
  info.bmiHeader.biHeight = -rect.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  Bitmap bitmap(::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  // The memory DC is checked together with the bitmap. Either failing ends the paint, and the
  // owners release whatever was made.
  if (!memory.get() || !bitmap.get() || !bits) return std::unexpected(std::string("Cannot allocate an edge effect frame"));

  // Memory order of a 32-bit DIB pixel: blue, green, red, alpha.
  const std::uint32_t pixel = 0xFF000000u | (std::uint32_t{colour.red} << 16) | (std::uint32_t{colour.green} << 8) |
                              std::uint32_t{colour.blue};
  // For example, the first layer colour 5B, CB, DE packs as 0xFF5BCBDE: alpha FF in the high byte,
  // then red, green and blue.
  auto* pixels = static_cast<std::uint32_t*>(bits);
  const std::size_t count = static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height);
  for (std::size_t i = 0; i < count; ++i) pixels[i] = pixel;
  ::GdiFlush();

  // Declared after the bitmap's owner, so the old object is put back before the bitmap is deleted.
  Selection selected(memory.get(), bitmap.get());
  if (!selected.ok()) return std::unexpected(std::string("Cannot fill an edge effect frame"));
  POINT destination{rect.x, rect.y};
  SIZE size{rect.width, rect.height};
  POINT source{0, 0};
  ::SetLastError(0);
  // ULW_OPAQUE ignores blending. The window is moved to `destination` and sized in the same call.
  if (!::UpdateLayeredWindow(window, screen.get(), &destination, &size, memory.get(), &source, 0, nullptr,
                             ULW_OPAQUE)) {
    if (const DWORD code = ::GetLastError(); code != 0) return std::unexpected(system_sentence(code));
  }
  return {};
}

shell::Result<> init_edge_layer(void* handle, const Colour& colour) {
  // The result of the transition setting is ignored, so the first paint goes ahead even when it
  // fails.
  const BOOL disabled = TRUE;
  (void)::DwmSetWindowAttribute(static_cast<HWND>(handle), DWMWA_TRANSITIONS_FORCEDISABLED, &disabled,
                                sizeof disabled);
  return paint_edge_layer(handle, Rect{0, 0, 1, 1}, colour);
}

// SWP_SHOWWINDOW also shows the window while raising it.
void raise_edge_layer(void* handle) {
  ::SetWindowPos(static_cast<HWND>(handle), HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

}  // namespace brm::edge_cue
