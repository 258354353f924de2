/*
 * Checks the Windows side of the shell backend: the roaming application-data folder, how an
 * argument is quoted and a browser command line is built, how the browser is found through the
 * per-user App Paths key, that non-web addresses are refused without echoing them, and how the
 * page window is recognised by its title. Each quoting case is parsed back with
 * CommandLineToArgvW, so the expected strings follow the system's own parser. The registry and
 * window tests create their own key or window and remove it right after the one call they check.
 */
#include "shell/backend_fixture_win.h"
#include "shell/open_page_win.h"
#include "shell/win_util_win.h"

#include <shellapi.h>

namespace brm::shell {
namespace {

using PlatformTest = testing_support::BackendTest;

TEST_F(PlatformTest, RoamingFolderResolvesToAnExistingFolder) {
  auto folder = backend->roaming_app_data_dir();
  // ASSERT stops the test here, so an empty result is never dereferenced below, and the backend's
  // error text is printed.
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
}

TEST(OpenPage, QuotesArgumentsAsTheCommandLineParserReadsThem) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\a b\\", L"\"C:\\a b\\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"C:\\no\\spaces\\", L"C:\\no\\spaces\\"},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(win::quote_argument(argument), quoted);
    // The system's own parser gives the argument back.
    int count = 0;
    // A program name is put first because the parser reads the first token by its own rules; the
    // quoted argument must come back whole as the second token.
    std::wstring line = L"x.exe " + quoted;
    LPWSTR* parsed = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    // Exactly two tokens proves that the quoting kept the argument from being split at spaces.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::wstring(parsed[1]), argument);
    ::LocalFree(parsed);
  }
}

TEST(OpenPage, EdgeCommandLineNamesTheAppAndTheWindowSize) {
  // The executable path is quoted because it holds spaces, while the URL and the size flag need no
  // quoting.
  EXPECT_EQ(win::edge_command_line(L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                                   L"http://127.0.0.1:5123/#token=ab12", 960, 720),
            L"\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
            L"--app=http://127.0.0.1:5123/#token=ab12 --window-size=960,720");
}

TEST(OpenPage, FindsEdgeByItsAppPathsRegistration) {
  constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  wchar_t self[MAX_PATH] = {};
  // The test executable's own path stands in for an installed browser; a return of zero means the
  // call failed.
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // A quoted registration, as some installers write it; any existing file stands in for Edge.
  const std::wstring value = L"\"" + std::wstring(self) + L"\"";
  // The size is in bytes and includes the terminating null character.
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  auto found = win::find_edge();
  ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  // The key is deleted before any assertion, so a failing check does not leave it in the user's
  // registry.
  ASSERT_TRUE(found);
  // The surrounding quotes of the registered value must be stripped from the result.
  EXPECT_EQ(found->wstring(), std::wstring(self));
}

TEST(OpenPage, RefusesWhatIsNotAWebAddressWithoutRepeatingIt) {
  // A program path with an argument, a file address, a script address, an empty string and an http
  // address with only one slash are all refused; the error text must not contain the refused
  // address.
  for (const char* url : {"C:\\Windows\\System32\\calc.exe secret-token", "file:///c:/secret-token",
                          "javascript:secret-token", "", "http:/secret-token"}) {
    auto opened = win::open_page(url, WindowAttributes{});
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error().find("secret-token"), std::string::npos);
  }
}

TEST(RaisePage, KnowsThePageByItsTitleWithOrWithoutTheBrowsersName) {
  // The name alone, the name with a subtitle after the dash, and either one followed by a browser
  // suffix all match. The name as a mere prefix of a longer word, or anywhere other than at the
  // start, does not.
  const std::pair<std::wstring_view, bool> cases[] = {
      {L"Brindlemarch", true},
      {L"Brindlemarch \u2014 Your desk across two PCs", true},
      {L"Brindlemarch \u2014 Your desk across two PCs - Google Chrome", true},
      {L"Brindlemarch \u2014 \u4e24\u53f0\u7535\u8111\uff0c\u4e00\u5f20\u684c\u9762 - Microsoft\u200b Edge", true},
      {L"Brindlemarch - Google Search", false},
      {L"Brindlemarchers", false},
      {L"About Brindlemarch \u2014 Zephyrgrain", false},
      {L"", false},
  };
  for (const auto& [title, is_page] : cases) {
    // The title is narrowed character by character only to make the failure message readable.
    EXPECT_EQ(win::is_page_title(title, L"Brindlemarch"), is_page) << std::string(title.begin(), title.end());
  }
  // An empty title with an empty name never counts as a match.
  EXPECT_FALSE(win::is_page_title(L"", L""));
}

TEST(RaisePage, NeverTakesAWindowOfTheProgramItselfForThePage) {
  // The default window procedure gives the test window no behaviour of its own.
  ASSERT_TRUE(win::register_window_class(L"BrindlemarchRaiseTest", &::DefWindowProcW));
  // The title matches the page title exactly, so only the check on which program owns the window
  // can reject it.
  HWND own = ::CreateWindowExW(0, L"BrindlemarchRaiseTest", L"Brindlemarch \u2014 Your desk across two PCs",
                               WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(own, nullptr);
  WindowAttributes attributes;
  attributes.title = "Brindlemarch";
  auto raised = win::raise_page(attributes);
  ::DestroyWindow(own);
  // The window is destroyed before this assertion, so a failure does not leave it open.
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error(), "no browser window shows the page");
}

}  // namespace
}  // namespace brm::shell
