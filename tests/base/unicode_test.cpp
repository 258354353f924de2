/*
 * Checks that the UTF-8, UTF-16 and code-point converters round trip text from every Unicode
 * plane, including an embedded NUL. It also checks that they refuse ill-formed input: overlong
 * forms, encoded surrogates, values above U+10FFFF, and truncated or stray bytes in UTF-8; lone or
 * reversed surrogates in UTF-16; and non-scalar code points.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace brm::base {
namespace {

TEST(Unicode, RoundTripsEveryPlane) {
  // The string constructor with length 10 keeps the NUL inside the text, where a plain literal
  // would stop at it.
  const std::string texts[] = {"", "plain", "Zo\xC3\xAB", "\xE2\x82\xAC", "\xEF\xBF\xBF", "\xF0\x9F\x98\x80",
                               "\xF4\x8F\xBF\xBF", std::string("nul\0inside", 10)};
  for (const auto& text : texts) {
    auto wide = utf8_to_utf16(text);
    ASSERT_TRUE(wide) << text;
    EXPECT_EQ(utf16_to_utf8(*wide).value(), text);
    auto code_points = utf8_to_code_points(text);
    ASSERT_TRUE(code_points);
    EXPECT_EQ(code_points_to_utf8(*code_points).value(), text);
    EXPECT_TRUE(is_valid_utf8(text));
  }
  // U+1F600 becomes the surrogate pair D83D DE00, checked against a fixed value rather than only
  // by round trip.
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80").value(), u"\xD83D\xDE00");
  EXPECT_EQ(utf8_to_code_points("a\xF0\x9F\x98\x80").value(), U"a\U0001F600");
}

TEST(Unicode, RefusesIllFormedUtf8) {
  const std::string bad[] = {
      "\xC0\xAF",          // overlong '/'
      "\xC1\xBF",          // overlong
      "\xE0\x80\xAF",      // overlong in three bytes
      "\xF0\x80\x80\xAF",  // overlong in four bytes
      "\xED\xA0\x80",      // encoded surrogate U+D800
      "\xED\xBF\xBF",      // encoded surrogate U+DFFF
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF5\x80\x80\x80",
      "\xE2\x82",          // truncated
      "ok\x80",            // stray continuation byte
      "\xFF",
      "\xC3\x28",          // lead byte followed by a non-continuation
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(is_valid_utf8(text)) << ::testing::PrintToString(text);
    EXPECT_FALSE(utf8_to_utf16(text).has_value());
    EXPECT_FALSE(utf8_to_code_points(text).has_value());
  }
  // Errors give the offset of the first bad byte: the lead 0xC0 sits at index 2, after "ab".
  EXPECT_EQ(utf8_to_utf16("ab\xC0\xAF").error().reason, "invalid UTF-8 at byte 2");
}

TEST(Unicode, RefusesLoneSurrogatesAndNonScalars) {
  // The fourth case is a low surrogate before a high one, which is refused even though both halves
  // are there.
  const std::u16string bad[] = {u"\xD800", u"a\xD800" u"b", u"\xDC00", u"\xDE00\xD83D", u"x\xDBFF"};
  for (const auto& text : bad) EXPECT_FALSE(utf16_to_utf8(text).has_value());
  EXPECT_FALSE(code_points_to_utf8(U"\xD800").has_value());
  EXPECT_FALSE(code_points_to_utf8(std::u32string(1, char32_t{0x110000})).has_value());
}

}  // namespace
}  // namespace brm::base
