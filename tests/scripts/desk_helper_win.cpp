// Test tool: what the user's other programs do on one PC of the two-PC run,
// with plain Win32 and OLE calls only. Each command prints one line of
// figures on success and a reason on standard error on failure. Times are
// milliseconds since 1970 from the system clock, shared by both PCs of a run.
//   desk_helper put-text FILE            puts FILE's UTF-8 text on the clipboard
//   desk_helper wait-text FILE MS        prints "waiting", waits until the clipboard text
//                                        equals FILE's
//   desk_helper put-files PATH...        puts a file list (CF_HDROP) on the clipboard
//   desk_helper read-files ROOT MS       prints "waiting", waits for new virtual files on the
//                                        clipboard, reads the descriptor, then each file's
//                                        stream, and compares every byte with the same
//                                        relative path under ROOT
//   desk_helper hold-files MODE MS       prints "waiting", waits for new virtual files, prints
//                                        "reading TIME" once it holds the data object and a
//                                        stream, and reads on as MODE says (between, inside or
//                                        keep, see read_while_offered and read_once_and_keep)
//   desk_helper inject EXTRA STEP...     injects input, acceleration off, each event carrying
//                                        EXTRA as its extra info; a step is moveDX,DY (relative),
//                                        atX,Y (the cursor put there), click, wheel, key (the A
//                                        key), hotkey
//                                        (Ctrl+Alt+Shift+Esc) or waitMS; prints "sent TIME" per
//                                        event and "cursor X Y" at the end
//   desk_helper observe LOG STOP         records what the low-level hooks see in LOG, one
//                                        "TIME M|K MESSAGE X Y DATA FLAGS EXTRA" line per event
//                                        (keys: X is the virtual key), until the file STOP exists;
//                                        with CLASS, also "TIME W COUNT" whenever the number of
//                                        visible windows of that class changes
//   desk_helper held                     prints "held" and every key or button held down now
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wall_clock_win.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "desk_helper: %s (error %lu)\n", what, GetLastError());
  return 1;
}

std::wstring widen(const std::string& utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

bool read_file(const std::wstring& path, std::string& bytes) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The clipboard is opened for a window of ours: with no window, the data set
// after emptying it would have no owner and could be refused.
HWND own_window() {
  static HWND window = CreateWindowExW(0, L"STATIC", L"desk_helper", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       nullptr, nullptr);
  return window;
}

bool open_clipboard() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (OpenClipboard(own_window())) return true;
    Sleep(10);
  }
  return false;
}

bool put_block(UINT format, const void* data, std::size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block == nullptr) return false;
  std::memcpy(GlobalLock(block), data, size);
  GlobalUnlock(block);
  if (!open_clipboard()) {
    GlobalFree(block);
    return false;
  }
  EmptyClipboard();
  const bool placed = SetClipboardData(format, block) != nullptr;
  if (!placed) GlobalFree(block);
  CloseClipboard();
  return placed;
}

int put_text(const wchar_t* file) {
  std::string utf8;
  if (!read_file(file, utf8)) return fail("cannot read the text file");
  const std::wstring text = widen(utf8);
  if (!put_block(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t))) {
    return fail("cannot put the text on the clipboard");
  }
  std::printf("put %lld\n", now_ms());
  return 0;
}

bool clipboard_text(std::wstring& text) {
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !open_clipboard()) return false;
  bool read = false;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(block))) {
      text.assign(chars, wcsnlen(chars, GlobalSize(block) / sizeof(wchar_t)));
      GlobalUnlock(block);
      read = true;
    }
  }
  CloseClipboard();
  return read;
}

int wait_text(const wchar_t* file, long limit_ms) {
  std::string utf8;
  if (!read_file(file, utf8)) return fail("cannot read the text file");
  const std::wstring expected = widen(utf8);
  std::printf("waiting\n");
  std::fflush(stdout);
  const long long end = now_ms() + limit_ms;
  DWORD seen_sequence = 0;
  std::wstring text;
  while (now_ms() < end) {
    const DWORD sequence = GetClipboardSequenceNumber();
    if (sequence != seen_sequence) {
      seen_sequence = sequence;
      if (clipboard_text(text) && text == expected) {
        std::printf("seen %lld\n", now_ms());
        return 0;
      }
    }
    Sleep(2);
  }
  std::fprintf(stderr, "desk_helper: the clipboard text never matched (last one %zu characters)\n", text.size());
  return 1;
}

int put_files(int count, wchar_t** paths) {
  std::vector<wchar_t> list;
  for (int i = 0; i < count; ++i) {
    list.insert(list.end(), paths[i], paths[i] + std::wcslen(paths[i]));
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  std::vector<char> block(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, list.data(), list.size() * sizeof(wchar_t));
  if (!put_block(CF_HDROP, block.data(), block.size())) return fail("cannot put the file list on the clipboard");
  std::printf("put %lld\n", now_ms());
  return 0;
}

const UINT descriptor_format = RegisterClipboardFormatW(L"FileGroupDescriptorW");
const UINT contents_format = RegisterClipboardFormatW(L"FileContents");

// Reads one virtual file's stream to its end and compares it with the source file.
bool same_stream(IDataObject* data, LONG index, const std::wstring& source, unsigned long long& total) {
  FORMATETC format{static_cast<CLIPFORMAT>(contents_format), nullptr, DVASPECT_CONTENT, index, TYMED_ISTREAM};
  STGMEDIUM medium{};
  HRESULT result = data->GetData(&format, &medium);
  if (FAILED(result) || medium.tymed != TYMED_ISTREAM) {
    std::fprintf(stderr, "desk_helper: no stream for file %ld (0x%08lx)\n", index, static_cast<unsigned long>(result));
    return false;
  }
  std::ifstream in(source.c_str(), std::ios::binary);
  std::vector<char> got(1 << 20), want(1 << 20);
  bool same = static_cast<bool>(in);
  for (;;) {
    ULONG read = 0;
    result = medium.pstm->Read(got.data(), static_cast<ULONG>(got.size()), &read);
    if (FAILED(result)) {
      std::fprintf(stderr, "desk_helper: reading file %ld failed (0x%08lx)\n", index, static_cast<unsigned long>(result));
      same = false;
      break;
    }
    if (read == 0) break;
    in.read(want.data(), read);
    if (static_cast<ULONG>(in.gcount()) != read || std::memcmp(got.data(), want.data(), read) != 0) same = false;
    total += read;
  }
  if (same && in.peek() != std::char_traits<char>::eof()) same = false;  // the stream ended early
  ReleaseStgMedium(&medium);
  return same;
}

// Prints "waiting" and waits for virtual files placed after that; an earlier copy may still be on
// the clipboard.
bool new_virtual_files(long limit_ms) {
  const DWORD first_sequence = GetClipboardSequenceNumber();
  std::printf("waiting\n");
  std::fflush(stdout);
  const long long end = now_ms() + limit_ms;
  while (GetClipboardSequenceNumber() == first_sequence || !IsClipboardFormatAvailable(descriptor_format)) {
    if (now_ms() > end) return false;
    Sleep(5);
  }
  return true;
}

HRESULT file_descriptors(IDataObject* data, std::vector<FILEDESCRIPTORW>& files) {
  FORMATETC format{static_cast<CLIPFORMAT>(descriptor_format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  const HRESULT result = data->GetData(&format, &medium);
  if (FAILED(result)) return result;
  files.clear();
  if (const auto* group = static_cast<const FILEGROUPDESCRIPTORW*>(GlobalLock(medium.hGlobal))) {
    files.assign(group->fgd, group->fgd + group->cItems);
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseStgMedium(&medium);
  return S_OK;
}

int read_files(const wchar_t* root, long limit_ms) {
  if (FAILED(OleInitialize(nullptr))) return fail("OLE would not start");
  if (!new_virtual_files(limit_ms)) return fail("no new virtual files came to the clipboard");
  const long long start = now_ms();
  IDataObject* data = nullptr;
  if (FAILED(OleGetClipboard(&data))) return fail("cannot open the clipboard's data object");
  std::vector<FILEDESCRIPTORW> files;
  if (FAILED(file_descriptors(data, files))) return fail("the data object gives no file descriptor");
  unsigned long long total = 0;
  int folders = 0, wrong = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::wstring source = std::wstring(root) + L"\\" + files[i].cFileName;
    const DWORD attributes = GetFileAttributesW(source.c_str());
    const bool source_folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    const bool listed_folder =
        (files[i].dwFlags & FD_ATTRIBUTES) && (files[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (source_folder || listed_folder) {
      if (source_folder != listed_folder) {
        std::fprintf(stderr, "desk_helper: %ls is a folder on one side only\n", source.c_str());
        ++wrong;
      }
      ++folders;
      continue;
    }
    if (!same_stream(data, static_cast<LONG>(i), source, total)) {
      std::fprintf(stderr, "desk_helper: the bytes differ from %ls\n", source.c_str());
      ++wrong;
    }
  }
  data->Release();
  const long long took = now_ms() - start;
  OleUninitialize();
  std::printf("entries %zu folders %d bytes %llu ms %lld\n", files.size(), folders, total, took);
  return wrong == 0 && !files.empty() ? 0 : 1;
}

bool listed_folder(const FILEDESCRIPTORW& file) {
  return (file.dwFlags & FD_ATTRIBUTES) && (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

HRESULT file_stream(IDataObject* data, LONG index, STGMEDIUM& medium) {
  FORMATETC format{static_cast<CLIPFORMAT>(contents_format), nullptr, DVASPECT_CONTENT, index, TYMED_ISTREAM};
  const HRESULT result = data->GetData(&format, &medium);
  if (SUCCEEDED(result) && medium.tymed != TYMED_ISTREAM) {
    ReleaseStgMedium(&medium);
    return DV_E_TYMED;
  }
  return result;
}

long long reading_since = 0;

void say_reading() {
  if (reading_since != 0) return;
  reading_since = now_ms();
  std::printf("reading %lld\n", reading_since);
  std::fflush(stdout);
}

// A reader of the virtual files while the program that placed them may end at any moment. Each
// pass takes the clipboard's object, the descriptor and every file's stream, releasing as it goes;
// a failed call ends the pass, and the reader starts over for as long as the clipboard offers
// files, as a pasting program that tries again would.
//   between: one 64 KiB read of the first file a pass (its bytes are the first to arrive), so every
//            call is short and the end mostly comes between calls
//   inside:  every file read to its end in 64 KiB reads, so a read mostly waits for bytes still to
//            arrive
// "ended" comes once the files have left the clipboard: a reader stuck in a call into the ended
// program never says it.
int read_while_offered(bool whole_files, long limit_ms) {
  std::vector<unsigned char> buffer(64 * 1024);
  unsigned long long reads = 0, bytes = 0;
  int passes = 0, failed = 0;
  HRESULT first_failure = S_OK;
  long long failed_at = 0;
  const long long end = now_ms() + limit_ms;
  while (IsClipboardFormatAvailable(descriptor_format)) {
    if (now_ms() > end) {
      std::fprintf(stderr, "desk_helper: still reading after %ld ms (%d passes)\n", limit_ms, passes);
      return 1;
    }
    IDataObject* data = nullptr;
    HRESULT result = OleGetClipboard(&data);
    std::vector<FILEDESCRIPTORW> files;
    if (SUCCEEDED(result)) result = file_descriptors(data, files);
    bool first_file = true;
    for (std::size_t i = 0; SUCCEEDED(result) && i < files.size(); ++i) {
      if (listed_folder(files[i])) continue;
      STGMEDIUM medium{};
      result = file_stream(data, static_cast<LONG>(i), medium);
      if (FAILED(result)) break;
      say_reading();
      for (bool more = whole_files || first_file; more;) {
        ULONG got = 0;
        result = medium.pstm->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
        ++reads;
        bytes += got;
        more = whole_files && SUCCEEDED(result) && got > 0;
      }
      first_file = false;
      ReleaseStgMedium(&medium);
    }
    if (data != nullptr) data->Release();
    ++passes;
    if (FAILED(result) && failed++ == 0) {
      first_failure = result;
      failed_at = now_ms();
    }
  }
  std::printf("ended passes %d reads %llu bytes %llu", passes, reads, bytes);
  if (failed > 0) {
    std::printf(" failed %d, the first with 0x%08lx at %lld ms", failed, static_cast<unsigned long>(first_failure),
                failed_at - reading_since);
  }
  std::printf("; files gone at %lld ms\n", now_ms() - reading_since);
  std::fflush(stdout);
  OleUninitialize();
  return 0;
}

// keep: the clipboard's object and one file's stream, read once and then kept, never released,
// while this process lives on (handling its messages as a program does) for up to MS.
int read_once_and_keep(long limit_ms) {
  IDataObject* data = nullptr;
  STGMEDIUM medium{};
  // As the other readers, it tries again while the files are offered.
  for (bool held = false; !held;) {
    if (!IsClipboardFormatAvailable(descriptor_format)) return fail("the files left the clipboard before a stream came");
    if (data != nullptr) data->Release();
    data = nullptr;
    std::vector<FILEDESCRIPTORW> files;
    if (FAILED(OleGetClipboard(&data))) {
      data = nullptr;
      Sleep(5);
      continue;
    }
    std::size_t index = 0;
    if (SUCCEEDED(file_descriptors(data, files))) {
      while (index < files.size() && listed_folder(files[index])) ++index;
    }
    held = index < files.size() && SUCCEEDED(file_stream(data, static_cast<LONG>(index), medium));
    if (!held) Sleep(5);
  }
  say_reading();
  std::vector<unsigned char> buffer(64 * 1024);
  ULONG got = 0;
  const HRESULT result = medium.pstm->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got);
  std::printf("kept bytes %lu result 0x%08lx\n", got, static_cast<unsigned long>(result));
  std::fflush(stdout);
  const long long end = now_ms() + limit_ms;
  for (long long left; (left = end - now_ms()) > 0;) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return 0;
}

// hold-files MODE MS: waits up to MS for new virtual files, then reads them as MODE says; prints
// "reading TIME" once it holds the clipboard's object and a stream.
int hold_files(const std::wstring& mode, long limit_ms) {
  if (mode != L"between" && mode != L"inside" && mode != L"keep") return fail("unknown mode");
  if (FAILED(OleInitialize(nullptr))) return fail("OLE would not start");
  if (!new_virtual_files(limit_ms)) return fail("no new virtual files came to the clipboard");
  if (mode == L"keep") return read_once_and_keep(limit_ms);
  return read_while_offered(mode == L"inside", limit_ms);
}

void send(INPUT input, ULONG_PTR extra) {
  if (input.type == INPUT_MOUSE) input.mi.dwExtraInfo = extra; else input.ki.dwExtraInfo = extra;
  SendInput(1, &input, sizeof input);
  std::printf("sent %lld\n", now_ms());
}

INPUT mouse(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = data;
  input.mi.dwFlags = flags;
  return input;
}

INPUT key(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

int inject(ULONG_PTR extra, int count, wchar_t** steps) {
  // Relative moves land where they are aimed only without acceleration.
  int no_acceleration[3] = {0, 0, 0};
  SystemParametersInfoW(SPI_SETMOUSE, 0, no_acceleration, 0);
  for (int i = 0; i < count; ++i) {
    const std::wstring step = steps[i];
    long dx = 0, dy = 0;
    if (std::swscanf(step.c_str(), L"move%ld,%ld", &dx, &dy) == 2) {
      send(mouse(MOUSEEVENTF_MOVE, dx, dy), extra);
    } else if (step == L"click") {
      send(mouse(MOUSEEVENTF_LEFTDOWN), extra);
      send(mouse(MOUSEEVENTF_LEFTUP), extra);
    } else if (step == L"wheel") {
      send(mouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(WHEEL_DELTA)), extra);
    } else if (step == L"key") {
      send(key('A', false), extra);
      send(key('A', true), extra);
    } else if (step == L"hotkey") {
      for (WORD vk : {VK_CONTROL, VK_MENU, VK_SHIFT, VK_ESCAPE}) send(key(vk, false), extra);
      for (WORD vk : {VK_ESCAPE, VK_SHIFT, VK_MENU, VK_CONTROL}) send(key(vk, true), extra);
    } else if (std::swscanf(step.c_str(), L"at%ld,%ld", &dx, &dy) == 2) {
      SetCursorPos(static_cast<int>(dx), static_cast<int>(dy));
    } else if (std::swscanf(step.c_str(), L"wait%ld", &dx) == 1) {
      Sleep(static_cast<DWORD>(dx));
    } else {
      std::fprintf(stderr, "desk_helper: unknown step %ls\n", step.c_str());
      return 2;
    }
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  std::printf("cursor %ld %ld\n", cursor.x, cursor.y);
  return 0;
}

std::FILE* g_log = nullptr;

LRESULT CALLBACK on_mouse(int code, WPARAM message, LPARAM param) {
  if (code == HC_ACTION) {
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(param);
    std::fprintf(g_log, "%lld M %u %ld %ld %ld %lu %llu\n", now_ms(), static_cast<unsigned>(message), m->pt.x,
                 m->pt.y, static_cast<long>(static_cast<short>(HIWORD(m->mouseData))), m->flags,
                 static_cast<unsigned long long>(m->dwExtraInfo));
  }
  return CallNextHookEx(nullptr, code, message, param);
}

LRESULT CALLBACK on_key(int code, WPARAM message, LPARAM param) {
  if (code == HC_ACTION) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(param);
    std::fprintf(g_log, "%lld K %u %lu %lu 0 %lu %llu\n", now_ms(), static_cast<unsigned>(message), k->vkCode,
                 k->scanCode, k->flags, static_cast<unsigned long long>(k->dwExtraInfo));
  }
  return CallNextHookEx(nullptr, code, message, param);
}

// Visible top-level windows of one class, for the cue windows a crossing shows.
int visible_windows(const wchar_t* window_class) {
  int count = 0;
  for (HWND window = FindWindowExW(nullptr, nullptr, window_class, nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, window_class, nullptr)) {
    if (IsWindowVisible(window)) ++count;
  }
  return count;
}

int observe(const wchar_t* log, const wchar_t* stop, const wchar_t* window_class) {
  g_log = _wfopen(log, L"w");
  if (g_log == nullptr) return fail("cannot write the log");
  HHOOK mouse_hook = SetWindowsHookExW(WH_MOUSE_LL, on_mouse, GetModuleHandleW(nullptr), 0);
  HHOOK key_hook = SetWindowsHookExW(WH_KEYBOARD_LL, on_key, GetModuleHandleW(nullptr), 0);
  if (mouse_hook == nullptr || key_hook == nullptr) return fail("cannot hook the input");
  std::fprintf(g_log, "%lld ready\n", now_ms());
  std::fflush(g_log);
  // Hooks are called through this thread's messages; the timer wakes it to look for the stop file.
  SetTimer(nullptr, 0, 10, nullptr);
  int windows = 0;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
    if (window_class != nullptr && visible_windows(window_class) != windows) {
      windows = visible_windows(window_class);
      std::fprintf(g_log, "%lld W %d\n", now_ms(), windows);
    }
    std::fflush(g_log);
    if (GetFileAttributesW(stop) != INVALID_FILE_ATTRIBUTES) break;
  }
  UnhookWindowsHookEx(mouse_hook);
  UnhookWindowsHookEx(key_hook);
  std::fclose(g_log);
  return 0;
}

int held() {
  std::printf("held");
  for (int vk = 1; vk < 255; ++vk) {
    if (GetAsyncKeyState(vk) & 0x8000) std::printf(" %d", vk);
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"put-text" && argc == 3) return put_text(argv[2]);
  if (command == L"wait-text" && argc == 4) return wait_text(argv[2], std::wcstol(argv[3], nullptr, 10));
  if (command == L"put-files" && argc >= 3) return put_files(argc - 2, argv + 2);
  if (command == L"read-files" && argc == 4) return read_files(argv[2], std::wcstol(argv[3], nullptr, 10));
  if (command == L"hold-files" && argc == 4) return hold_files(argv[2], std::wcstol(argv[3], nullptr, 10));
  if (command == L"inject" && argc >= 3) {
    return inject(static_cast<ULONG_PTR>(std::wcstoull(argv[2], nullptr, 10)), argc - 3, argv + 3);
  }
  if (command == L"observe" && (argc == 4 || argc == 5)) return observe(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (command == L"held" && argc == 2) return held();
  std::fprintf(stderr, "usage: desk_helper put-text FILE | wait-text FILE MS | put-files PATH... | read-files ROOT MS"
                       " | hold-files between|inside|keep MS | inject EXTRA STEP... | observe LOG STOP [CLASS] | held\n");
  return 2;
}
