// Fixed facts about the product: its name, version, identifier and web page.
#pragma once

#include <string_view>

namespace brm::base {

inline constexpr std::string_view kProductName = "Brindlemarch";
inline constexpr std::string_view kVersion = "1.0.7";
// Reverse-domain name of the maker and the product; it also names the data folder.
inline constexpr std::string_view kAppIdentifier = "com.zephyrgrain.brindlemarch";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kWebsite = "https://zephyrgrain.com/brindlemarch";

}  // namespace brm::base
