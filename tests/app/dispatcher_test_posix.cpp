// The page's command surface as the page meets it: names matched exactly,
// arguments read before a body runs, further keys ignored.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "app/commands.h"
#include "app/main_window.h"
#include "support/temp_folder.h"
#include "support/test_shell_posix.h"

namespace brm::app {
namespace {

// Each test starts a shell whose invoke handler is the application's command handler, and its
// files are stored under a fresh temporary XDG_DATA_HOME.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("BROWSER");
    ::setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    shell.context.info.identifier = "com.example.dispatcher-test";
    shell.invoke = &invoke_handler;
    ASSERT_TRUE(shell.start());
  }
  // Settings are saved in a folder named after the identifier set in SetUp, so the two strings
  // must match.
  std::filesystem::path data_folder() const { return data_home.path() / "com.example.dispatcher-test"; }

  testing::TempFolder data_home;
  test::Shell shell;
};

// An unknown name is recognised by status 400 together with "Unknown command" in the body; other
// 400 replies, such as refused arguments, do not count.
bool refused_as_unknown(const test::HttpReply& reply) {
  return reply.status == 400 && reply.body.find("Unknown command") != std::string::npos;
}

TEST_F(DispatcherTest, HandlesExactlyTheFourteenNamesCaseSensitively) {
  const std::vector<std::string> names = {
      "get_bootstrap", "get_status",     "set_language",  "set_side",
      "set_input",     "set_clipboard",  "reset_sharing_preferences",
      "pause_control", "connect_pc",     "choose_pairing", "forget_pc",
      "set_crossing_preferences",        "preview_edge_effect", "open_website"};
  // The size check fails this test whenever a command is added to the table without being added to
  // this list.
  ASSERT_EQ(command_table().size(), names.size());
  for (const auto& name : names) {
    // Each name is sent with empty arguments: the command may refuse them with 400, but never as
    // an unknown name.
    auto reply = shell.call(name, "{}");
    ASSERT_TRUE(reply) << name;
    EXPECT_FALSE(refused_as_unknown(*reply)) << name;
  }
  // Changed case, camelCase and a hyphen are all refused, so names must match exactly.
  for (const auto* name : {"Get_Status", "SET_SIDE", "get_statuS", "getStatus", "open-website"}) {
    auto reply = shell.call(name, "{}");
    ASSERT_TRUE(reply) << name;
    EXPECT_TRUE(refused_as_unknown(*reply)) << name << ": " << reply->body;
  }
}

TEST_F(DispatcherTest, FurtherArgumentKeysAreIgnored) {
  auto reply = shell.call("set_side", R"({"side":"left","extra":{"x":1}})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "null");
  // Only the side is saved; the extra key is neither kept nor rejected.
  EXPECT_EQ(testing::read_file(data_folder() / "side-v1.json"), R"({"side":"left"})");
}

TEST_F(DispatcherTest, MissingOrIllTypedArgumentsAreRefusedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    const char* body;
  };
  // The cases cover a missing key, a number, null or a boolean where a string belongs, a string
  // where a boolean belongs, and a missing edgeEffect.
  for (const auto& c : {Case{"set_side", "{}"}, Case{"set_side", R"({"side":1})"},
                        Case{"set_side", R"({"side":null})"}, Case{"set_language", R"({"language":true})"},
                        Case{"set_crossing_preferences",
                             R"({"edgeFlash":"yes","crossingFeel":"instant","edgeEffect":"glow"})"},
                        Case{"set_crossing_preferences", R"({"edgeFlash":true,"crossingFeel":"instant"})"}}) {
    auto reply = shell.call(c.command, c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400) << c.command << " " << c.body;
  }
  // Nothing was written by any of them.
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "side-v1.json"));
  EXPECT_FALSE(std::filesystem::exists(data_folder() / "crossing-v1.json"));
}

TEST_F(DispatcherTest, CrossingPreferencesReplyKeepsItsKeyOrder) {
  auto reply = shell.call("set_crossing_preferences",
                          R"({"edgeEffect":"jelly","crossingFeel":"balanced","edgeFlash":false})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // The reply lists edgeFlash, crossingFeel and edgeEffect in that order whatever order the
  // request used, so the body can be compared as a string.
  EXPECT_EQ(reply->body, R"({"edgeFlash":false,"crossingFeel":"balanced","edgeEffect":"jelly"})");
}

// A window of the shell that records what was asked of it.
class RecordingWindow : public shell::Window {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  shell::Result<void*> native_handle() override { return nullptr; }
  shell::Result<> set_ignore_cursor(bool) override { return {}; }
  shell::Result<> show() override { return {}; }
  // Only hide is counted, because the close handling is judged by hides alone.
  shell::Result<> hide() override {
    ++hides;
    return {};
  }
  shell::Result<> set_focus() override { return {}; }
  shell::Result<> close() override { return {}; }
  int hides = 0;

 private:
  std::string label_;
};

TEST(MainWindowTest, ClosingTheMainWindowOnlyHidesItAndOtherWindowsAreLeftAlone) {
  // An App built from nullptr is used because on_main_window_event is called directly, without a
  // running shell.
  shell::App app(nullptr);
  RecordingWindow main_window("main"), cue("edge-cue-0");

  shell::WindowEvent close_main(shell::WindowEventKind::CloseRequested);
  on_main_window_event(app, main_window, close_main);
  // For the window labelled "main", a close request is prevented and turned into exactly one hide.
  EXPECT_TRUE(close_main.close_prevented());
  EXPECT_EQ(main_window.hides, 1);

  shell::WindowEvent close_cue(shell::WindowEventKind::CloseRequested);
  on_main_window_event(app, cue, close_cue);
  // The handler goes by label: the same event on "edge-cue-0" is neither prevented nor turned into
  // a hide.
  EXPECT_FALSE(close_cue.close_prevented());
  EXPECT_EQ(cue.hides, 0);

  shell::WindowEvent destroyed(shell::WindowEventKind::Destroyed);
  on_main_window_event(app, main_window, destroyed);
  // A Destroyed event is not prevented and does not hide the main window again, so hides stays at
  // 1.
  EXPECT_FALSE(destroyed.close_prevented());
  EXPECT_EQ(main_window.hides, 1);
}

}  // namespace
}  // namespace brm::app
