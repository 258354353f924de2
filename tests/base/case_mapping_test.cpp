#include "base/case_mapping.h"

#include <gtest/gtest.h>

namespace brm::base {
namespace {

TEST(CaseMapping, MapsBeyondAscii) {
  struct Case {
    std::u32string text, lower, upper;
  };
  const Case cases[] = {
      {U"Docs/A.txt", U"docs/a.txt", U"DOCS/A.TXT"},
      {U"\u00C9t\u00E9", U"\u00E9t\u00E9", U"\u00C9T\u00C9"},
      {U"\u0130", U"i\u0307", U"\u0130"},        // one code point lower-cases to two
      {U"\u00DF", U"\u00DF", U"SS"},             // and upper-cases to two
      {U"\u0131", U"\u0131", U"I"},              // dotless i reaches ASCII
      {U"\U00010400", U"\U00010428", U"\U00010400"},  // outside the basic plane
      {U"\u4E2D1", U"\u4E2D1", U"\u4E2D1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower_case(c.text), c.lower);
    EXPECT_EQ(to_upper_case(c.text), c.upper);
  }
  EXPECT_EQ(to_lower_case_utf8("\xC3\x89T\xC3\xA9").value(), "\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(to_lower_case_utf8("\xC3").has_value());
}

}  // namespace
}  // namespace brm::base
