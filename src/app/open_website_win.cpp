/*
 * Opens the product website with the system's default handler through ShellExecuteW.
 */
#include <windows.h>

#include <shellapi.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/local_commands.h"

namespace brm::app {

CommandReply open_website() {
  const std::wstring address(website_address.begin(), website_address.end());  // ASCII
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a value above 32 on success; 32 or less is an error code.
  if (result <= 32) return std::unexpected(std::string("Windows could not open the website"));
  return nullptr;
}

}  // namespace brm::app
