#include <gtest/gtest.h>

#include <cstdlib>

#include "app/local_commands.h"
#include "localization/language.h"

namespace brm::localization {
namespace {

TEST(SystemUiLocale, NamesALocale) {
  const auto name = system_ui_locale();
  EXPECT_GE(name.size(), 2u);
  EXPECT_EQ(name.find('_'), std::string::npos);
}

// Run by ctest in a fresh process started with a chosen LANG (see tests.cmake);
// skipped in the ordinary run.
TEST(SystemUiLocaleFromEnvironment, MatchesTheStartingLocale) {
  const char* expected_name = std::getenv("BRM_EXPECT_UI_LOCALE");
  const char* expected_language = std::getenv("BRM_EXPECT_LANGUAGE");
  if (!expected_name || !expected_language) GTEST_SKIP() << "needs a process started with a chosen LANG";
  EXPECT_EQ(system_ui_locale(), expected_name);
  EXPECT_EQ(resolve_language("automatic", system_ui_locale()), expected_language);

  // A fresh start: no language file, so the page's bootstrap follows Windows.
  const app::FolderResult no_files = std::filesystem::temp_directory_path() / "brm-no-such-folder-1b7e";
  auto bootstrap = app::build_bootstrap(no_files, system_ui_locale(), "id");
  ASSERT_TRUE(bootstrap.has_value()) << bootstrap.error();
  EXPECT_EQ(bootstrap->language, "automatic");
  EXPECT_EQ(bootstrap->resolved_language, expected_language);
}

}  // namespace
}  // namespace brm::localization
