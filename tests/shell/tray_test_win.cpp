/*
 * Tests the Windows tray icon through the backend fixture: SetUp adds the main tray and finds its
 * hidden window by class, and each test then sends WM_COMMAND or tray callback messages straight
 * to that window and checks what the fixture records in menu_picks and icon_events. Menu commands
 * map to items by position, counted from kFirstMenuCommand, so separators and ids outside the menu
 * must produce nothing. Whether the shell still knows the icon is probed with NIM_MODIFY, which
 * succeeds only for an existing icon. Further tests cover replacing the menu, re-adding the icon
 * after TaskbarCreated, and teardown.
 */
#include "shell/backend_fixture_win.h"

#include <shellapi.h>

#include <cwchar>
#include <thread>

#include "shell/tray_win.h"

namespace brm::shell {
namespace {

// Six entries with the divider at position 4; the tests below rely on both of these positions.
Menu english_menu() {
  return {MenuItem::item("open", "Open Brindlemarch"),
          MenuItem::item("pause", "Pause or resume sharing"),
          MenuItem::item("reconnect", "Reconnect"),
          MenuItem::item("settings", "Settings"),
          MenuItem::divider(),
          MenuItem::item("exit", "Exit Brindlemarch")};
}

TraySpec main_tray() {
  TraySpec spec;
  spec.id = "main";
  spec.tooltip = "Brindlemarch";
  spec.menu = english_menu();
  return spec;
}

// Reads each item's text by position; a separator has no text, so it comes back as an empty
// string.
std::vector<std::wstring> menu_texts(HMENU menu) {
  std::vector<std::wstring> texts;
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[256] = {};
    ::GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    texts.emplace_back(text);
  }
  return texts;
}

// Whether the notification area knows our icon.
bool icon_present(HWND window) {
  // NIM_MODIFY fails when the shell has no icon for this window and id, so the probe never adds an
  // icon; it does rewrite the tooltip to the same text.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = win::kTrayIconId;
  data.uFlags = NIF_TIP;
  std::wcscpy(data.szTip, L"Brindlemarch");
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

class TrayTest : public testing_support::BackendTest {
 protected:
  // A failed ASSERT in SetUp ends the test before its body runs.
  void SetUp() override {
    BackendTest::SetUp();
    auto added = backend->add_tray_icon(main_tray());
    ASSERT_TRUE(added) << added.error();
    tray = *added;
    // Takes the first window of the tray class, which assumes that only this tray exists.
    window = ::FindWindowW(win::kTrayWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
  }

  // The reference dynamic_cast throws std::bad_cast if the icon is not the native Windows type.
  HMENU menu() const { return dynamic_cast<win::NativeTrayIcon&>(*tray).menu(); }

  // SendMessageW is synchronous, so the pick is already recorded when this returns.
  void pick(UINT command) { ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(command, 0), 0); }

  std::shared_ptr<TrayIcon> tray;
  HWND window = nullptr;
};

TEST_F(TrayTest, AddsTheIconWithItsMenu) {
  EXPECT_EQ(tray->id(), "main");
  EXPECT_TRUE(icon_present(window));
  EXPECT_FALSE(::IsWindowVisible(window));
  EXPECT_EQ(menu_texts(menu()), (std::vector<std::wstring>{L"Open Brindlemarch", L"Pause or resume sharing",
                                                           L"Reconnect", L"Settings", L"", L"Exit Brindlemarch"}));
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE;
  // TRUE selects the item by position, here the divider at index 4.
  ASSERT_TRUE(::GetMenuItemInfoW(menu(), 4, TRUE, &info));
  EXPECT_TRUE(info.fType & MFT_SEPARATOR);
}

TEST_F(TrayTest, MenuCommandsReportTheItemIdByMenuPosition) {
  // Trace: +0 reports "open" and +5 reports "exit", while +4 (the divider), +6 (past six items)
  // and -1 (below the range) report nothing.
  pick(win::kFirstMenuCommand + 0);
  pick(win::kFirstMenuCommand + 5);
  pick(win::kFirstMenuCommand + 4);   // the separator
  pick(win::kFirstMenuCommand + 6);   // past the end
  pick(win::kFirstMenuCommand - 1);
  EXPECT_EQ(menu_picks, (std::vector<std::pair<std::string, std::string>>{{"main", "open"}, {"main", "exit"}}));
}

TEST_F(TrayTest, SetMenuReplacesTheWholeMenu) {
  // Non-ASCII item text checks that UTF-8 labels reach the native menu intact.
  Menu japanese = {MenuItem::item("open", "Brindlemarch を開く"), MenuItem::item("exit", "Brindlemarch を終了")};
  ASSERT_TRUE(tray->set_menu(japanese));
  EXPECT_EQ(menu_texts(menu()), (std::vector<std::wstring>{L"Brindlemarch を開く", L"Brindlemarch を終了"}));
  // +1 is now the new menu's second item, "exit"; +5 lay inside the old six-item menu but is past
  // the end of the new two-item menu.
  pick(win::kFirstMenuCommand + 1);
  pick(win::kFirstMenuCommand + 5);  // an id of the old menu
  EXPECT_EQ(menu_picks, (std::vector<std::pair<std::string, std::string>>{{"main", "exit"}}));
}

TEST_F(TrayTest, MalformedTextLeavesTheOldMenu) {
  HMENU before = menu();
  // The byte 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the
  // text is invalid.
  auto result = tray->set_menu({MenuItem::item("open", "bad \xC3\x28 text")});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("UTF-8"), std::string::npos);
  // The same menu handle and all six items remain, so nothing of the failed replacement was
  // applied.
  EXPECT_EQ(menu(), before);
  EXPECT_EQ(::GetMenuItemCount(menu()), 6);
}

TEST_F(TrayTest, SetMenuFromAnotherThreadTakesEffectOnTheMainThread) {
  // The call succeeds on the other thread, but the new menu appears only after the main thread
  // pumps its messages.
  std::thread([&] { ASSERT_TRUE(tray->set_menu({MenuItem::item("only", "Only")})); }).join();
  pump_messages();
  EXPECT_EQ(menu_texts(menu()), std::vector<std::wstring>{L"Only"});
}

TEST_F(TrayTest, IconCallbacksReportTheirKinds) {
  struct Case {
    UINT mouse_message;
    TrayIconEventKind kind;
    MouseButton button;
  };
  // The callback's low word carries the mouse message: double clicks map for both the left and
  // right buttons, a button-up maps to a click, and a move is reported with the left button.
  const Case cases[] = {
      {WM_LBUTTONDBLCLK, TrayIconEventKind::DoubleClick, MouseButton::Left},
      {WM_RBUTTONDBLCLK, TrayIconEventKind::DoubleClick, MouseButton::Right},
      {WM_LBUTTONUP, TrayIconEventKind::Click, MouseButton::Left},
      {WM_MBUTTONUP, TrayIconEventKind::Click, MouseButton::Middle},
      {WM_MOUSEMOVE, TrayIconEventKind::Move, MouseButton::Left},
  };
  for (const Case& c : cases) {
    icon_events.clear();
    ::SendMessageW(window, win::kTrayCallbackMessage, 0, MAKELPARAM(c.mouse_message, win::kTrayIconId));
    ASSERT_EQ(icon_events.size(), 1u) << c.mouse_message;
    EXPECT_EQ(icon_events[0].first, "main");
    EXPECT_EQ(icon_events[0].second.kind, c.kind) << c.mouse_message;
    EXPECT_EQ(icon_events[0].second.button, c.button) << c.mouse_message;
  }
  // None of these mouse messages may be reported as a menu pick.
  EXPECT_TRUE(menu_picks.empty());
}

TEST_F(TrayTest, ComesBackWhenTheTaskbarIsRecreated) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = win::kTrayIconId;
  // Deleting the icon imitates what a taskbar restart does to it.
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(icon_present(window));
  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  // On TaskbarCreated the tray window adds its icon to the shell again.
  EXPECT_TRUE(icon_present(window));
  // Announced again while the icon still exists (as after a DPI change): it stays.
  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon_present(window));
}

TEST_F(TrayTest, EndingTheBackendRemovesTheIconAndItsWindow) {
  // Ending the backend must remove the icon even while the test still holds the tray pointer.
  backend.reset();
  EXPECT_FALSE(icon_present(window));
  EXPECT_EQ(::FindWindowW(win::kTrayWindowClass, nullptr), nullptr);
  // The handle stays valid after the backend ends, but changing the menu then fails.
  EXPECT_FALSE(tray->set_menu(english_menu()));
}

TEST_F(TrayTest, AnIconThatIsNotInTheProgramIsAnError) {
  TraySpec spec = main_tray();
  // The executable holds no icon resource with this id.
  spec.icon.resource_id = 4242;
  EXPECT_FALSE(backend->add_tray_icon(spec));
}

TEST_F(TrayTest, TheProgramIconIsTheDefaultWindowIcon) {
  auto icon = backend->default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->resource_id, 1);
}

}  // namespace
}  // namespace brm::shell
