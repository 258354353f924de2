// Fixed facts about the product: its name, version and application identifier.
#pragma once

#include <string_view>

namespace brm::app {

inline constexpr std::string_view kProductName = "Brindlemarch";
inline constexpr std::string_view kVersion = "1.0.7";
// Reverse-domain name of the maker and the product; it also names the data folder.
inline constexpr std::string_view kAppIdentifier = "com.zephyrgrain.brindlemarch";
inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace brm::app
