// The crossing preferences and the preview reach the running input service and edge cue.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <thread>

#include "app/commands.h"
#include "edge_cue/edge_cue.h"
#include "input/controller/input_service.h"
#include "support/temp_folder.h"
#include "support/test_shell_posix.h"

namespace brm::app {
namespace {

class CrossingCommandsTest : public ::testing::Test {
 protected:
  // BROWSER is removed, and XDG_DATA_HOME points into a fresh temporary folder, so each test
  // starts with no saved settings.
  void SetUp() override {
    ::unsetenv("BROWSER");
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    shell.context.info.identifier = "com.example.crossing-test";
    shell.invoke = &invoke_handler;
    // The setup hook runs inside shell.start(). It registers this input service and this edge cue
    // as managed state, so the commands act on the very objects that the tests then inspect.
    shell.setup = [this](shell::App& app) -> shell::Result<> {
      input = std::make_shared<input::InputService>(0);
      app.manage(input);
      cue = edge_cue::create_edge_cue(app, true, 0);
      app.manage(cue);
      return {};
    };
    ASSERT_TRUE(shell.start());
  }

  testing::TempFolder data_home;
  test::Shell shell;
  std::shared_ptr<input::InputService> input;
  edge_cue::SharedEdgeCue cue;
};

TEST_F(CrossingCommandsTest, TheCueHasItsFiveLayersReady) {
  for (int i = 0; i < 5; ++i) {
    auto layer = shell.app().window("edge-cue-" + std::to_string(i));
    ASSERT_TRUE(layer) << i;
    auto& host = dynamic_cast<shell::HostWindow&>(*layer);
    EXPECT_EQ(host.state(), shell::HostWindow::State::Hidden);
    EXPECT_TRUE(host.ignores_cursor());
  }
  // ready() is read on the shell's main thread through on_main.
  EXPECT_TRUE(shell.on_main([&] { return cue->ready(); }));
}

TEST_F(CrossingCommandsTest, PreferencesTakeEffectAtOnce) {
  auto reply = shell.call("set_crossing_preferences",
                          R"({"edgeFlash":false,"crossingFeel":"deliberate","edgeEffect":"burst"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(input->crossing_feel(), 2);
  EXPECT_FALSE(cue->enabled());
  EXPECT_EQ(cue->style(), 1);
  // The later assertions compare against this generation: when a call leaves the number unchanged,
  // that call did not touch the cue.
  EXPECT_EQ(cue->generation(), 2u);

  // With the flash off the preview still answers null and shows nothing.
  reply = shell.call("preview_edge_effect");
  ASSERT_TRUE(reply);
  // The preview answers null whether or not it shows anything; here the unchanged generation is
  // the sign that it did nothing.
  EXPECT_EQ(reply->body, "null");
  EXPECT_EQ(cue->generation(), 2u);

  // A refused word changes nothing.
  reply = shell.call("set_crossing_preferences", R"({"edgeFlash":true,"crossingFeel":"instant","edgeEffect":"wave"})");
  ASSERT_TRUE(reply);
  // "wave" is not an accepted effect, so the whole request is refused with 400 and neither the
  // flash nor the feel moves, even though its other words are valid.
  EXPECT_EQ(reply->status, 400);
  EXPECT_FALSE(cue->enabled());
  EXPECT_EQ(input->crossing_feel(), 2);

  reply = shell.call("set_crossing_preferences", R"({"edgeFlash":true,"crossingFeel":"instant","edgeEffect":"glow"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(cue->generation(), 3u) << "flash on: one bump for the style only";
  reply = shell.call("preview_edge_effect");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "null");
  // With the flash on, the preview still replies null but now moves the generation from 3 to 4.
  EXPECT_EQ(cue->generation(), 4u);
}

}  // namespace
}  // namespace brm::app
