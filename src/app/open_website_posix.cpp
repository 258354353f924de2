// Stand-in: the host build hands the address to the program named in BROWSER,
// as the shell does with the page.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/local_commands.h"

extern char** environ;

namespace brm::app {

CommandReply open_website() {
  const char* browser = std::getenv("BROWSER");
  if (!browser || !*browser) return std::unexpected(std::string("Windows could not open the website"));

  std::string program(browser);
  std::string address(website_address);
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    return std::unexpected(std::string("Windows could not open the website"));
  // Like ShellExecute, success means "launched"; reap the child without waiting for it.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return nullptr;
}

}  // namespace brm::app
