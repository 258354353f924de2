/*
 * Tests how POSIX locale names are turned into hyphenated names and how system_ui_locale reads the
 * environment. ScopedEnv sets each variable for one scope and restores it, in reverse order of
 * creation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "localization/language.h"
#include "localization/posix_locale.h"

namespace brm::localization {
namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // Saves any earlier value before changing it, and a null value unsets the variable. name_ keeps
  // only the pointer, so the name must outlive the object, as string literals do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PosixLocale, NamesLikeWindows) {
  // Drops the encoding after '.' and the modifier after '@', and turns '_' into '-'. C, C.UTF-8,
  // POSIX and the empty name all give en-US.
  EXPECT_EQ(locale_name_from_posix("de_DE.UTF-8"), "de-DE");
  EXPECT_EQ(locale_name_from_posix("sr_RS@latin"), "sr-RS");
  EXPECT_EQ(locale_name_from_posix("pt_BR"), "pt-BR");
  EXPECT_EQ(locale_name_from_posix("C"), "en-US");
  EXPECT_EQ(locale_name_from_posix("C.UTF-8"), "en-US");
  EXPECT_EQ(locale_name_from_posix("POSIX"), "en-US");
  EXPECT_EQ(locale_name_from_posix(""), "en-US");
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty LANG alone gives en-US. The
// inner scope's objects restore LC_ALL, then LC_MESSAGES. empty_lang is destroyed before lang, so
// LANG passes back through de_DE.UTF-8 to its starting value.
TEST(PosixLocale, MessagesLocalePrecedence) {
  ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "de_DE.UTF-8");
  EXPECT_EQ(system_ui_locale(), "de-DE");
  EXPECT_EQ(resolve_language("automatic", system_ui_locale()), "de-DE");
  {
    ScopedEnv m("LC_MESSAGES", "ja_JP.UTF-8");
    EXPECT_EQ(system_ui_locale(), "ja-JP");
    ScopedEnv a("LC_ALL", "nl_NL.UTF-8");
    EXPECT_EQ(system_ui_locale(), "nl-NL");
    EXPECT_EQ(resolve_language("automatic", system_ui_locale()), "en-US");
  }
  ScopedEnv empty_lang("LANG", "");
  EXPECT_EQ(system_ui_locale(), "en-US");
}

}  // namespace
}  // namespace brm::localization
