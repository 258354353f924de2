/*
 * Checks how resolve_language picks an interface language from a saved preference and a display
 * language, and that is_supported_language accepts only exact listed codes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "localization/language.h"

namespace brm::localization {
namespace {

struct Case {
  const char* preference;
  const char* display;
  const char* expected;
};

// A preference is used only when it is exactly a supported code, so "DE-de" and "de" fall through
// to the display language. Display names are trimmed of ASCII and Unicode spaces and read without
// regard to case, with '_' or '-' as separator. They are matched on their language part, except
// that Chinese also looks at script and region.
TEST(ResolveLanguage, FollowsPreferenceThenDisplayLanguage) {
  const Case cases[] = {
      // A saved code wins, byte for byte; anything else falls through.
      {"de-DE", "ja-JP", "de-DE"},
      {"ar", "en-US", "ar"},
      {"DE-de", "fr-FR", "fr-FR"},
      {"de", "fr-FR", "fr-FR"},
      {"automatic", "ko-KR", "ko-KR"},
      // The language part decides; the region is ignored outside Chinese.
      {"automatic", "en-GB", "en-US"},
      {"automatic", "pt-PT", "pt-BR"},
      {"automatic", "es-MX", "es-ES"},
      {"automatic", "fr-CA", "fr-FR"},
      {"automatic", "ar-SA", "ar"},
      {"automatic", "hi", "hi-IN"},
      {"automatic", "RU_ru", "ru-RU"},
      {"automatic", "  de-AT \t", "de-DE"},
      {"automatic", "\u00A0ja-JP\u3000", "ja-JP"},
      // Chinese: any traditional marker anywhere picks zh-TW.
      {"automatic", "zh-Hant-TW", "zh-TW"},
      {"automatic", "zh-HK", "zh-TW"},
      {"automatic", "zh_MO", "zh-TW"},
      {"automatic", "zh-Hant", "zh-TW"},
      {"automatic", "zh-Hans-HK", "zh-TW"},
      {"automatic", "zh", "zh-CN"},
      {"automatic", "zh-CN", "zh-CN"},
      {"automatic", "zh-SG", "zh-CN"},
      {"automatic", "zh-Hans-CN", "zh-CN"},
      {"automatic", "ZH-tw", "zh-TW"},
      // Nothing known: English.
      {"automatic", "nl-NL", "en-US"},
      {"automatic", "", "en-US"},
      {"automatic", "   ", "en-US"},
      {"automatic", "-de", "en-US"},
      {"automatic", "zhx-TW", "en-US"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_language(c.preference, c.display), c.expected)
        << "preference '" << c.preference << "', display '" << c.display << "'";
  }
}

// The result must stay valid after the inputs are gone.
TEST(ResolveLanguage, NeverPointsIntoItsInputs) {
  // std::less gives a total order even for pointers into unrelated arrays, where the built-in < is
  // unspecified. The result counts as outside when it starts before the input, or at or after its
  // end.
  const auto outside = [](std::string_view result, const std::string& input) {
    return std::less<>{}(result.data(), input.data()) || !std::less<>{}(result.data(), input.data() + input.size());
  };
  const std::string display = "de-DE";
  EXPECT_TRUE(outside(resolve_language("automatic", display), display));
  const std::string saved = "ar";
  EXPECT_TRUE(outside(resolve_language(saved, "en"), saved));
}

// Every listed code passes. Lower-case regions, bare language parts, unlisted regions, padding and
// the word automatic fail.
TEST(SupportedLanguages, ExactCodesOnly) {
  for (auto code : supported_languages) EXPECT_TRUE(is_supported_language(code)) << code;
  for (auto word : {"automatic", "de", "de-de", "en-us", "ar-SA", "", "zh-CN "})
    EXPECT_FALSE(is_supported_language(word)) << word;
}

}  // namespace
}  // namespace brm::localization
