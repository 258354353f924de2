// The sharing commands through the page channel: the side check, the saved file, and the warning
// of a change that could not be saved.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/commands.h"
#include "network/runtime/runtime.h"
#include "network/secure/device_identity.h"
#include "sharing/sharing_settings.h"
#include "support/async_test.h"
#include "support/temp_folder.h"
#include "support/test_shell_posix.h"

namespace brm::app {
namespace {

// Names the subfolder under the XDG data home where the sharing file is expected.
constexpr const char* kIdentifier = "com.example.sharing-commands-test";

class SharingCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("BROWSER");
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    auto created = runtime::Runtime::create(*secure::generate_identity(), "Desk", data_home.path());
    ASSERT_TRUE(created);
    peer_runtime = *created;
    settings = sharing::SharingSettings::load(sharing_file());
    // The services do nothing but record what they were asked, so the test can see whether and how
    // they were called.
    auto services = std::make_shared<sharing::SharingServices>(sharing::SharingServices{
        [this](bool on, std::uint8_t side) -> sharing::Task<sharing::Outcome> {
          input = on;
          last_side = side;
          co_return sharing::Outcome{};
        },
        [this](bool on) -> sharing::Task<sharing::Outcome> {
          clipboard = on;
          co_return sharing::Outcome{};
        }});
    shell.setup = [this, services](shell::App& app) -> shell::Result<> {
      app.manage(peer_runtime);
      app.manage(settings);
      app.manage(services);
      return {};
    };
    // Gives the app the same identifier that sharing_file() uses, so the saved file lands at the
    // path the test reads.
    shell.context.info.identifier = kIdentifier;
    shell.invoke = &invoke_handler;
    ASSERT_TRUE(shell.start());
  }
  void TearDown() override { peer_runtime->shutdown(); }

  std::filesystem::path sharing_file() const { return data_home.path() / kIdentifier / "sharing-v1.json"; }
  // Reads the runtime's current status; an empty string means no warning is set.
  std::string last_warning() {
    boost::asio::io_context io;
    return test::run_until_done(io, peer_runtime->status()).warning.value_or("");
  }

  testing::TempFolder data_home;
  runtime::SharedRuntime peer_runtime;
  std::shared_ptr<sharing::SharingSettings> settings;
  bool input = false;
  bool clipboard = false;
  // -1 marks that the input service was never called.
  int last_side = -1;
  test::Shell shell;
};

TEST_F(SharingCommandsTest, SetInputChecksTheSideThenSavesBothSwitches) {
  // "Left" is refused for its case. Neither the service nor the file is touched, as the next
  // checks show.
  auto refused = shell.call("set_input", R"({"enabled":true,"side":"Left"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, R"("Choose a screen side")");
  EXPECT_FALSE(input);
  EXPECT_FALSE(std::filesystem::exists(sharing_file()));

  auto reply = shell.call("set_input", R"({"enabled":true,"side":"left"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "null");
  EXPECT_TRUE(input);
  // "left" reaches the input service as side 0.
  EXPECT_EQ(last_side, 0);
  // Both switches are saved together in one record, even though only input changed.
  EXPECT_EQ(testing::read_file(sharing_file()), R"({"inputEnabled":true,"clipboardEnabled":false})");
  // Only the saved file sits in its folder, so no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sharing_file().parent_path()), {}), 1);

  // The clipboard switch takes the side from the side file ("right" when there is none).
  reply = shell.call("set_clipboard", R"({"enabled":true})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "null");
  // Without a side file, the side is "right", which reaches the service as 1.
  EXPECT_EQ(last_side, 1);
  EXPECT_TRUE(clipboard);
  reply = shell.call("reset_sharing_preferences");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "null");
  EXPECT_FALSE(input || clipboard);
  // Reset turns both switches off and saves that state, and it raises no warning.
  EXPECT_EQ(testing::read_file(sharing_file()), R"({"inputEnabled":false,"clipboardEnabled":false})");
  EXPECT_EQ(last_warning(), "");
}

TEST_F(SharingCommandsTest, AChangeThatCannotBeSavedWarnsAndFallsBack) {
  // A folder at the file's path makes the save fail.
  std::filesystem::create_directories(sharing_file());
  auto reply = shell.call("set_input", R"({"enabled":true,"side":"below"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, R"("Cannot save sharing settings")");
  // The service is not switched on for a change that could not be saved, and the failure is
  // reported as the warning "sharingSaveFailed".
  EXPECT_FALSE(input);
  EXPECT_EQ(last_warning(), "sharingSaveFailed");
}

}  // namespace
}  // namespace brm::app
