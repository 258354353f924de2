/*
 * Tests open_website on POSIX by steering the BROWSER environment variable. With no variable, or
 * with a path that does not exist, the call fails with an error sentence. With a shell script as
 * the browser, the script must receive the site address as its only argument. BrowserVariable sets
 * or clears the variable for one scope and puts the earlier value back when it ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app/local_commands.h"
#include "app/scratch_folder.h"

namespace brm::app {
namespace {

class BrowserVariable {
 public:
  explicit BrowserVariable(const char* value) {
    // Copies the old value before setenv runs, since a later setenv may overwrite the buffer that
    // getenv returned.
    if (const char* old = std::getenv("BROWSER")) old_ = old;
    value ? setenv("BROWSER", value, 1) : unsetenv("BROWSER");
  }
  // An empty optional means the variable was unset before, so it is unset again rather than set to
  // an empty string.
  ~BrowserVariable() { old_ ? setenv("BROWSER", old_->c_str(), 1) : unsetenv("BROWSER"); }

 private:
  std::optional<std::string> old_;
};

TEST(OpenWebsite, WithoutABrowserCommandFails) {
  {
    BrowserVariable unset(nullptr);
    EXPECT_EQ(open_website().error(), "Windows could not open the website");
  }
  BrowserVariable missing("/nonexistent/brm-browser");
  EXPECT_EQ(open_website().error(), "Windows could not open the website");
}

TEST(OpenWebsite, HandsTheAddressToTheBrowserCommand) {
  test::ScratchFolder scratch;
  const auto script = scratch / "browser.sh";
  const auto seen = scratch / "seen";
  // The script records its argument count and first argument in a temporary file, then renames it.
  // The test's polling therefore sees the file only once it is complete.
  test::write_bytes(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"" +
                                seen.string() + "\"\n");
  chmod(script.c_str(), 0700);
  BrowserVariable browser(script.c_str());

  auto reply = open_website();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->is_null());
  // The browser runs on its own; wait for its output rather than for a time.
  for (int i = 0; i < 1000 && !std::filesystem::exists(seen); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // "1|" is the argument count: the address must arrive as exactly one argument.
  EXPECT_EQ(test::read_bytes(seen), "1|https://zephyrgrain.com/brindlemarch");
}

}  // namespace
}  // namespace brm::app
