// Small Win32 helpers of the window shell: handle owners, UTF-8/UTF-16 text,
// error sentences and window-class registration.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <filesystem>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "shell/shell.h"

namespace brm::shell::win {

// Owns one handle and frees it with `Free` unless it is empty.
template <class Handle, auto Free>
class Owned {
 public:
  Owned() = default;
  explicit Owned(Handle handle) : handle_(handle) {}
  Owned(Owned&& other) noexcept : handle_(other.release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != Handle{}; }
  Handle release() { return std::exchange(handle_, Handle{}); }
  void reset(Handle handle = Handle{}) {
    if (handle_ != Handle{}) Free(handle_);
    handle_ = handle;
  }

 private:
  Handle handle_{};
};

inline void delete_brush(HBRUSH brush) { ::DeleteObject(brush); }
inline void free_co_task_string(PWSTR text) { ::CoTaskMemFree(text); }

using UniqueWindow = Owned<HWND, &::DestroyWindow>;
using UniqueMenu = Owned<HMENU, &::DestroyMenu>;
using UniqueIcon = Owned<HICON, &::DestroyIcon>;
using UniqueBrush = Owned<HBRUSH, &delete_brush>;
using UniqueHandle = Owned<HANDLE, &::CloseHandle>;
using UniqueKey = Owned<HKEY, &::RegCloseKey>;
using UniqueCoTaskString = Owned<PWSTR, &free_co_task_string>;

// Strict conversions: malformed UTF-8 is an error, never replaced.
// TODO(base-data): switch to the UTF-8/UTF-16 helpers of src/base once they land.
Result<std::wstring> to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// "<what>: <the system's sentence for `code`>".
Error system_error(std::string_view what, DWORD code = ::GetLastError());

// A folder the shell knows by id (FOLDERID_*), without creating it.
Result<std::filesystem::path> known_folder(const GUID& id);

// A window length in whole pixels, at least 1.
int to_pixels(double length);

// Registers a window class of this module once; a class that already exists is fine.
Result<> register_window_class(const wchar_t* name, WNDPROC procedure);

// The object a window procedure serves, stored in GWLP_USERDATA at WM_NCCREATE
// from CreateWindowExW's last argument.
template <class T>
T* window_owner(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* owner = static_cast<T*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return owner;
  }
  return reinterpret_cast<T*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Runs a listener's callback; nothing it throws may unwind through a window
// procedure. What it threw is dropped: the program keeps standard error for
// fatal start-up errors, and the listener's own work reports its failures.
template <class F>
void guarded(F&& callback) noexcept {
  try {
    std::forward<F>(callback)();
  } catch (...) {
  }
}

}  // namespace brm::shell::win
