// The display languages the program speaks, and how the one in use is chosen.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace brm::localization {

// In the order the page lists them; the first is the fallback.
inline constexpr std::array<std::string_view, 12> supported_languages{
    "en-US", "zh-CN", "zh-TW", "ja-JP", "ko-KR", "es-ES",
    "fr-FR", "de-DE", "pt-BR", "ru-RU", "ar",    "hi-IN",
};
inline constexpr std::string_view fallback_language = "en-US";

// Exact, case-sensitive match against the twelve codes.
bool is_supported_language(std::string_view code);

// The language in use from the saved preference ("automatic" or a code) and
// the Windows display language name. Always returns one of the twelve codes
// (a view of the fixed text, never of the inputs).
std::string_view resolve_language(std::string_view preference, std::string_view display_language);

// The locale name of the user's display language (e.g. "de-DE"), or "en-US"
// when it cannot be read. Never fails.
std::string system_ui_locale();

}  // namespace brm::localization
