// Under Wine: a second process with low-level hooks sees what the injector sends, as the hooks of
// this program on the other PC would.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/mod/injection_backend.h"
#include "input/mod/injection_marker.h"
#include "input/mod/input_injector.h"
#include "support/child_process.h"

namespace brm::input {
namespace {

constexpr char kObserverVariable[] = "BRM_INJECTION_OBSERVER";

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

struct Names {
  std::wstring ready;
  std::wstring stop;
  std::string log;
};

Names names_for(const std::string& tag) {
  char temp[MAX_PATH];
  const DWORD length = GetTempPathA(MAX_PATH, temp);
  return {L"Local\\brm-observer-ready-" + widen(tag), L"Local\\brm-observer-stop-" + widen(tag),
          std::string(temp, length) + "brm-observer-" + tag + ".log"};
}

// One event as a hook saw it.
struct Seen {
  char kind = 'M';  // M mouse, K keyboard
  unsigned message = 0;
  long x = 0, y = 0;      // mouse: the cursor; keyboard: vk, scan code
  unsigned long data = 0; // mouse: mouseData; keyboard: unused
  unsigned long flags = 0;
  unsigned long long extra = 0;
};

std::vector<std::string>* g_lines = nullptr;

void note(const Seen& s) {
  char line[160];
  std::snprintf(line, sizeof line, "%c %u %ld %ld %lu %lu %llu", s.kind, s.message, s.x, s.y, s.data, s.flags, s.extra);
  g_lines->push_back(line);
}

LRESULT CALLBACK on_mouse(int code, WPARAM message, LPARAM param) {
  if (code == HC_ACTION) {
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(param);
    note({'M', static_cast<unsigned>(message), m->pt.x, m->pt.y, m->mouseData, m->flags, m->dwExtraInfo});
  }
  return CallNextHookEx(nullptr, code, message, param);
}

LRESULT CALLBACK on_key(int code, WPARAM message, LPARAM param) {
  if (code == HC_ACTION) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(param);
    note({'K', static_cast<unsigned>(message), static_cast<long>(k->vkCode), static_cast<long>(k->scanCode), 0,
          k->flags, k->dwExtraInfo});
  }
  return CallNextHookEx(nullptr, code, message, param);
}

// The observer process: hooks, tells the injecting process it is ready, and records until told to stop.
TEST(InjectionObserver, RecordsWhatItsHooksSee) {
  const char* tag = std::getenv(kObserverVariable);
  if (tag == nullptr) GTEST_SKIP() << "the observer of InjectedInput; runs only in its child process";
  const Names names = names_for(tag);
  std::vector<std::string> lines;
  g_lines = &lines;
  HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, on_mouse, GetModuleHandleW(nullptr), 0);
  HHOOK keys = SetWindowsHookExW(WH_KEYBOARD_LL, on_key, GetModuleHandleW(nullptr), 0);
  ASSERT_TRUE(mouse && keys);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, names.ready.c_str());
  HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, names.stop.c_str());
  ASSERT_TRUE(ready && stop);
  SetEvent(ready);
  const ULONGLONG give_up = GetTickCount64() + 30000;
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &stop, FALSE, 100, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0 || GetTickCount64() > give_up) break;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  UnhookWindowsHookEx(mouse);
  UnhookWindowsHookEx(keys);
  std::ofstream log(names.log, std::ios::trunc);
  for (const auto& line : lines) log << line << '\n';
  CloseHandle(ready);
  CloseHandle(stop);
}

std::vector<Seen> read_log(const std::string& path) {
  std::vector<Seen> seen;
  std::ifstream log(path);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream in(line);
    Seen s;
    in >> s.kind >> s.message >> s.x >> s.y >> s.data >> s.flags >> s.extra;
    seen.push_back(s);
  }
  return seen;
}

// What the test expects of one event: its kind, message and the detail that tells it apart.
struct Expected {
  char kind;
  unsigned message;
  unsigned long detail;  // mouse: the high word of mouseData; keyboard: scan code
  unsigned long key_flags = 0;  // keyboard: LLKHF_EXTENDED and LLKHF_UP
};

TEST(InjectedInput, ReachesAnotherProcesssHooksFlaggedAndMarked) {
  const std::string tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
  const Names names = names_for(tag);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, names.ready.c_str());
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, names.stop.c_str());
  ASSERT_TRUE(ready && stop);
  auto child = ::brm::testing::ChildProcess::start_self("InjectionObserver.RecordsWhatItsHooksSee",
                                                        kObserverVariable, tag);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << "the observer never hooked";

  const ScreenSize screen = make_system_injection_backend()->primary_screen_size();
  POINT entered{};
  {
    InputInjector injector(make_system_injection_backend());
    ASSERT_EQ(injector.inject_input(secure::Enter{1, 40000, 32768}), InjectResult::Ok);
    ASSERT_TRUE(GetCursorPos(&entered));
    for (const secure::WireMessage& m : std::vector<secure::WireMessage>{
             secure::MouseMove{5, 3}, secure::MouseButton{1, true}, secure::MouseButton{1, false},
             secure::MouseButton{4, true}, secure::Wheel{120, -120}, secure::Key{0x1E, false, true},
             secure::Key{0x1D, true, true}})
      EXPECT_EQ(injector.inject_input(m), InjectResult::Ok) << m.index();
    EXPECT_EQ(injector.release_all_input(), InjectResult::Ok);
  }
  SetEvent(stop);
  EXPECT_EQ(child->wait(), 0);
  const auto seen = read_log(names.log);
  DeleteFileA(names.log.c_str());
  CloseHandle(ready);
  CloseHandle(stop);

  EXPECT_EQ(entered.x, 0);
  EXPECT_EQ(entered.y, static_cast<LONG>((screen.height - 1) * 32768u / 65535u)) << "the left edge, at the Enter's y";

  const Expected expected[] = {
      {'M', WM_MOUSEMOVE, 0},
      {'M', WM_LBUTTONDOWN, 0},
      {'M', WM_LBUTTONUP, 0},
      {'M', WM_XBUTTONDOWN, XBUTTON1},
      {'M', WM_MOUSEWHEEL, 120},
      {'M', WM_MOUSEHWHEEL, 0xFF88},  // -120
      {'K', WM_KEYDOWN, 0x1E},
      {'K', WM_KEYDOWN, 0x1D, LLKHF_EXTENDED},
      // Released: keys by scan code, the plain before the extended, then the buttons.
      {'K', WM_KEYUP, 0x1D, LLKHF_EXTENDED | LLKHF_UP},
      {'K', WM_KEYUP, 0x1E, LLKHF_UP},
      {'M', WM_XBUTTONUP, XBUTTON1},
  };
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    const Seen& s = seen[i];
    const Expected& e = expected[i];
    EXPECT_EQ(s.kind, e.kind);
    EXPECT_EQ(s.message, e.message);
    EXPECT_EQ(s.extra, kInjectionMarker);
    if (s.kind == 'M') {
      EXPECT_TRUE(s.flags & LLMHF_INJECTED);
      EXPECT_EQ(HIWORD(s.data), e.detail);
    } else {
      EXPECT_TRUE(s.flags & LLKHF_INJECTED);
      EXPECT_EQ(static_cast<unsigned long>(s.y), e.detail);
      EXPECT_EQ(s.flags & (LLKHF_EXTENDED | LLKHF_UP), e.key_flags);
    }
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].x, entered.x + 5) << "the move started where Enter put the cursor";
  EXPECT_EQ(seen[0].y, entered.y + 3);
}

}  // namespace
}  // namespace brm::input
