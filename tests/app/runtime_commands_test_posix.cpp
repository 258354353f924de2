// The runtime's commands through the page channel: null on success, the failure's sentence otherwise.
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "app/commands.h"
#include "network/runtime/network_support.h"
#include "network/runtime/runtime.h"
#include "network/secure/device_identity.h"
#include "support/async_test.h"
#include "support/temp_folder.h"
#include "support/test_shell_posix.h"

namespace brm::app {
namespace {

// The fixture clears BROWSER and points XDG_DATA_HOME at a temporary folder, so the runtime's data
// stays inside it. It then creates a runtime with a fresh identity and hands it to a test shell,
// whose calls are routed to invoke_handler.
class RuntimeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("BROWSER");
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    auto created = runtime::Runtime::create(*secure::generate_identity(), "Desk", data_home.path());
    ASSERT_TRUE(created);
    peer_runtime = *created;
    shell.setup = [this](shell::App& app) -> shell::Result<> {
      app.manage(peer_runtime);
      return {};
    };
    shell.invoke = &invoke_handler;
    ASSERT_TRUE(shell.start());
  }
  // Each runtime started in SetUp is shut down at the end of its test.
  void TearDown() override { peer_runtime->shutdown(); }

  testing::TempFolder data_home;
  runtime::SharedRuntime peer_runtime;
  test::Shell shell;
};

TEST_F(RuntimeCommandsTest, RepliesNullOrTheFailuresSentence) {
  // Builds a peer whose id comes from device_id('1'), at a loopback port where nothing listens.
  const auto recent = runtime::testing::loopback_peer(runtime::testing::device_id('1'),
                                                       runtime::testing::closed_loopback_port());
  boost::asio::io_context io;
  // Drives the state update to completion on a local io_context, so the peer is listed as nearby
  // before any command runs.
  test::run_until_done(io, peer_runtime->with_state([&](runtime::RuntimeState& state) {
    state.nearby[recent.id] = {recent, peer_runtime->clock().now()};
  }));
  struct Case {
    const char* command;
    std::string body;
    int status;
    const char* reply;
  };
  // Success replies with status 200 and body "null". A failure replies with status 400 and its
  // sentence as a JSON string. connect_pc to the nearby peer succeeds even though its port is
  // closed.
  const Case cases[] = {
      {"pause_control", R"({"paused":false})", 200, "null"},
      {"connect_pc", R"({"peerId":"brm_unknown"})", 400, R"("wrong device identity")"},
      {"connect_pc", R"({"peerId":")" + recent.id + R"("})", 200, "null"},
      {"choose_pairing", R"({"peerId":"brm_unknown","allow":true})", 400, R"("device has not been approved")"},
      {"forget_pc", R"({"peerId":"brm_unknown"})", 400, R"("wrong device identity")"},
  };
  for (const auto& c : cases) {
    auto reply = shell.call(c.command, c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << c.command << " " << c.body;
    EXPECT_EQ(reply->body, c.reply) << c.command << " " << c.body;
  }
}

TEST_F(RuntimeCommandsTest, MissingOrIllTypedArgumentsAreRefused) {
  // Each body lacks a required field or gives it the wrong JSON type.
  for (const auto& [command, body] : {std::pair{"pause_control", "{}"}, std::pair{"pause_control", R"({"paused":1})"},
                                      std::pair{"connect_pc", R"({"peerId":7})"},
                                      std::pair{"choose_pairing", R"({"peerId":"brm_x"})"},
                                      std::pair{"forget_pc", "{}"}}) {
    auto reply = shell.call(command, body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400) << command << " " << body;
    // Both operation failures above mention "device". Its absence shows the call was refused while
    // reading the arguments, before the operation ran.
    EXPECT_EQ(reply->body.find("device"), std::string::npos) << command << ": the operation ran";
  }
}

}  // namespace
}  // namespace brm::app
