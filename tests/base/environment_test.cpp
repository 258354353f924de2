#include "base/environment.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace brm::base {
namespace {

// Sets (or with nullptr removes) a variable of this process in the platform's own units.
#ifdef _WIN32
using Native = wchar_t;
#define BRM_TEXT(s) L##s
void set_variable(const Native* value) { SetEnvironmentVariableW(L"BRM_TEST_VARIABLE", value); }
#else
using Native = char;
#define BRM_TEXT(s) s
void set_variable(const Native* value) {
  if (value) setenv("BRM_TEST_VARIABLE", value, 1);
  else unsetenv("BRM_TEST_VARIABLE");
}
#endif

TEST(ReadEnvironmentVariable, TellsMissingFromInvalidFromEmpty) {
  auto read = [] { return read_environment_variable("BRM_TEST_VARIABLE"); };
  set_variable(nullptr);
  EXPECT_EQ(read().error(), EnvironmentError::missing);

  set_variable(BRM_TEXT("Zo\u00EB-PC \U0001F600"));
  EXPECT_EQ(read().value(), "Zo\xC3\xAB-PC \xF0\x9F\x98\x80");

  set_variable(BRM_TEXT(""));
  EXPECT_EQ(read().value(), "");

  set_variable(std::basic_string<Native>(5000, 'x').c_str());  // longer than a first guess at the size
  EXPECT_EQ(read().value(), std::string(5000, 'x'));

  set_variable(BRM_TEXT("bad") BRM_TEXT("\xFF"));
#ifdef _WIN32
  set_variable(L"bad\xD800");  // a lone surrogate: not Unicode
#endif
  EXPECT_EQ(read().error(), EnvironmentError::not_unicode);
  set_variable(nullptr);
}

}  // namespace
}  // namespace brm::base
