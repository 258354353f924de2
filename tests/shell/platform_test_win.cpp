#include "shell/backend_fixture_win.h"
#include "shell/open_page_win.h"

#include <shellapi.h>

namespace brm::shell {
namespace {

using PlatformTest = testing_support::BackendTest;

TEST_F(PlatformTest, RoamingFolderResolvesToAnExistingFolder) {
  auto folder = backend->roaming_app_data_dir();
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
    std::wstring line = L"x.exe " + quoted;
    LPWSTR* parsed = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::wstring(parsed[1]), argument);
    ::LocalFree(parsed);
  }
}

TEST(OpenPage, EdgeCommandLineNamesTheAppAndTheWindowSize) {
  EXPECT_EQ(win::edge_command_line(L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                                   L"http://127.0.0.1:5123/#token=ab12", 960, 720),
            L"\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\" "
            L"--app=http://127.0.0.1:5123/#token=ab12 --window-size=960,720");
}

TEST(OpenPage, FindsEdgeByItsAppPathsRegistration) {
  constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  // A quoted registration, as some installers write it; any existing file stands in for Edge.
  const std::wstring value = L"\"" + std::wstring(self) + L"\"";
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  auto found = win::find_edge();
  ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->wstring(), std::wstring(self));
}

TEST(OpenPage, RefusesWhatIsNotAWebAddressWithoutRepeatingIt) {
  for (const char* url : {"C:\\Windows\\System32\\calc.exe secret-token", "file:///c:/secret-token",
                          "javascript:secret-token", "", "http:/secret-token"}) {
    auto opened = win::open_page(url, WindowAttributes{});
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error().find("secret-token"), std::string::npos);
  }
}

}  // namespace
}  // namespace brm::shell
