// The sharing switches: their file, and the update rule that falls back when a change cannot be
// both applied and saved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "sharing/sharing_settings.h"
#include "support/async_test.h"
#include "support/temp_folder.h"

namespace brm::sharing {
namespace {

// Each case writes its text as the settings file and reads it back. The object form takes optional
// booleans, ignores unknown keys (even nested ones) and allows surrounding whitespace. The array
// form takes at most two booleans, input first. Every other text reads as both switches off: a
// duplicate key, a string "true", a byte order mark, a bare value, trailing text or an empty file.
// Keys are matched by exact case, so "InputEnabled" is skipped while "clipboardEnabled" still
// counts.
TEST(SharingFile, ReadsTheAcceptedFormsAndNothingElse) {
  struct Case {
    const char* text;
    // The pair is input first, then clipboard, the order that input_to and clipboard_to below
    // build it in.
    SharingPair pair;
  };
  const Case cases[] = {
      {"{}", {false, false}},
      {R"({"clipboardEnabled":true})", {false, true}},
      {R"({"inputEnabled":true,"clipboardEnabled":true})", {true, true}},
      {" \r\n\t{\"inputEnabled\":true} \n", {true, false}},
      {R"({"clipboardEnabled":true,"other":{"nested":[1,{"x":null}]}})", {false, true}},
      {"[true,true]", {true, true}},
      {"[true]", {true, false}},
      {"[]", {false, false}},
      {"[true,true,true]", {false, false}},
      {"[true,1]", {false, false}},
      {R"({"inputEnabled":true,"inputEnabled":true})", {false, false}},
      {R"({"inputEnabled":"true"})", {false, false}},
      {R"({"InputEnabled":true,"clipboardEnabled":true})", {false, true}},
      {"\xEF\xBB\xBF{\"inputEnabled\":true}", {false, false}},
      {"\"on\"", {false, false}},
      {"null", {false, false}},
      {"true", {false, false}},
      {R"({"inputEnabled":true} x)", {false, false}},
      {"", {false, false}},
  };
  // One folder and one file name serve every case; each write replaces the previous text, so a
  // case sees only its own text.
  testing::TempFolder folder;
  for (const auto& c : cases) {
    testing::write_file(folder / "sharing-v1.json", c.text);
    EXPECT_EQ(load_sharing_preferences(folder / "sharing-v1.json"), c.pair) << c.text;
  }
  // A file that does not exist reads as the default pair, the same as a malformed one.
  EXPECT_EQ(load_sharing_preferences(folder / "missing.json"), SharingPair{});
}

TEST(SharingFile, WritesTheCompactRecordAtomically) {
  testing::TempFolder folder;
  const auto path = folder / "nested" / "sharing-v1.json";
  // The "nested" folder does not exist yet, so saving must create the missing parent folders
  // itself.
  ASSERT_TRUE(save_sharing_preferences(path, {true, false}));
  EXPECT_EQ(testing::read_file(path), R"({"inputEnabled":true,"clipboardEnabled":false})");
  // 46 is the exact length of the compact record above, so nothing such as a trailing newline or
  // spaces may follow it.
  EXPECT_EQ(testing::read_file(path).size(), 46u);
  // Only the final file may remain beside it; any temporary file written on the way must be gone
  // once the save succeeds.
  EXPECT_EQ(std::vector<std::string>{"sharing-v1.json"}, [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
      names.push_back(entry.path().filename().string());
    return names;
  }());

  // A folder where the file should be: the move fails, nothing is left behind.
  std::filesystem::create_directory(folder / "blocked");
  // The target path is an existing folder, so putting the file in its place fails; the check below
  // finds no temporary file beside "blocked" and "nested".
  auto blocked = save_sharing_preferences(folder / "blocked", {true, true});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Cannot save sharing settings");
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"blocked", "nested"}));

  // A file where the folder should be.
  testing::write_file(folder / "plain", "x");
  // The parent "plain" is a regular file, so creating the folder fails, and this failure has its
  // own message, distinct from a failed save.
  auto no_folder = save_sharing_preferences(folder / "plain" / "sharing-v1.json", {true, true});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Cannot create sharing settings directory");
}

// Services that answer as told and write down what they were asked.
struct FakeServices {
  // Only a request to turn input on fails; turning it off always succeeds, so a fallback to off
  // can still be applied.
  bool input_fails_on = false;  // starting input sharing fails
  std::string input_error = "input hooks could not start";
  std::vector<std::string> calls;
  // The test owns the timer; the pointer is only borrowed.
  boost::asio::steady_timer* gate = nullptr;  // the first input call waits here when set

  // Each callable records its call as text before answering, so a test can check both the order of
  // the calls and the whole pair that each update applied.
  SharingServices bind() {
    return {
        [this](bool on, std::uint8_t side) -> Task<Outcome> {
          calls.push_back(std::string("input ") + (on ? "on " : "off ") + std::to_string(side));
          // std::exchange clears the gate as it is taken, so only the first input call waits and
          // every later call runs straight through.
          if (auto* waiting = std::exchange(gate, nullptr))
            co_await waiting->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
          if (on && input_fails_on) co_return std::unexpected(input_error);
          co_return Outcome{};
        },
        [this](bool on) -> Task<Outcome> {
          calls.push_back(std::string("clipboard ") + (on ? "on" : "off"));
          co_return Outcome{};
        },
    };
  }
};

// These rules build the new pair from the stored one and change only one switch; update hands them
// the pair it currently holds.
SharingPair input_to(bool on, SharingPair old) { return {on, old.clipboard}; }
SharingPair clipboard_to(bool on, SharingPair old) { return {old.input, on}; }

class SharingUpdate : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return folder / "sharing-v1.json"; }
  // Every update gets freshly bound services and side 0; run_until_done drives the io context
  // until the task's outcome is ready.
  Outcome update(SharingSettings& settings, std::function<SharingPair(SharingPair)> rule) {
    return test::run_until_done(io, settings.update(fake.bind(), 0, std::move(rule)));
  }

  boost::asio::io_context io;
  testing::TempFolder folder;
  FakeServices fake;
};

TEST_F(SharingUpdate, AChangeThatAppliesAndSavesStands) {
  auto settings = SharingSettings::load(path());
  ASSERT_TRUE(update(*settings, [](SharingPair old) { return input_to(true, old); }));
  EXPECT_EQ(settings->stored(), (SharingPair{true, false}));
  EXPECT_EQ(testing::read_file(path()), R"({"inputEnabled":true,"clipboardEnabled":false})");
  // Both services are called with the whole new pair, input first, including the clipboard, which
  // did not change.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"input on 0", "clipboard off"}));
  EXPECT_EQ(load_sharing_preferences(path()), settings->stored());
}

TEST_F(SharingUpdate, AFailedApplyFallsBackAndKeepsWhatWasOn) {
  testing::write_file(path(), R"({"clipboardEnabled":true})");
  auto settings = SharingSettings::load(path());
  fake.input_fails_on = true;
  // The stored pair is {false, true} and the rule asks for {true, true}. Input on fails, yet the
  // clipboard is still applied. The fallback then reapplies the old pair: input off succeeds,
  // clipboard on. The error is the apply error alone.
  auto changed = update(*settings, [](SharingPair old) { return input_to(true, old); });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), fake.input_error);
  EXPECT_EQ(settings->stored(), (SharingPair{false, true}));
  // The fallback equals the old pair: the file is not written.
  EXPECT_EQ(testing::read_file(path()), R"({"clipboardEnabled":true})");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"input on 0", "clipboard on", "input off 0", "clipboard on"}));
}

TEST_F(SharingUpdate, AFailedSaveFallsBackToOff) {
  auto settings = std::make_shared<SharingSettings>(folder / "blocked", SharingPair{true, false});
  std::filesystem::create_directory(folder / "blocked");
  // Side 2 is handed through to every input call. The apply of {true, true} succeeds, the save
  // into a folder path fails, and the old pair {true, false} is applied again.
  auto changed = test::run_until_done(
      io, settings->update(fake.bind(), 2, [](SharingPair old) { return clipboard_to(true, old); }));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Cannot save sharing settings");
  // Input was on and stays requested on; the clipboard was off.
  EXPECT_EQ(settings->stored(), (SharingPair{true, false}));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"input on 2", "clipboard on", "input on 2", "clipboard off"}));
}

TEST_F(SharingUpdate, AFallbackThatFailsTooSaysSo) {
  // Input sharing could not start at the restore; the stored pair still says on.
  auto settings = std::make_shared<SharingSettings>(path(), SharingPair{true, false});
  fake.input_fails_on = true;
  // The file was never written. The apply of {true, true} fails at input on, and reapplying {true,
  // false} fails at input on too, so the fallback's failure is added to the error. The stored pair
  // keeps saying what is wanted, and nothing is saved.
  auto changed = update(*settings, [](SharingPair old) { return clipboard_to(true, old); });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), fake.input_error + "; sharing could not be fully restored");
  EXPECT_EQ(settings->stored(), (SharingPair{true, false}));
  EXPECT_FALSE(std::filesystem::exists(path()));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"input on 0", "clipboard on", "input on 0", "clipboard off"}));
}

TEST_F(SharingUpdate, ConcurrentUpdatesRunInArrivalOrder) {
  auto settings = SharingSettings::load(path());
  // A timer set at the latest time point never fires on its own; only the cancel below ends the
  // first input call's wait.
  boost::asio::steady_timer gate(io, boost::asio::steady_timer::time_point::max());
  fake.gate = &gate;
  auto first = test::start(io, settings->update(fake.bind(), 0, [](SharingPair old) { return input_to(true, old); }));
  auto second =
      test::start(io, settings->update(fake.bind(), 0, [](SharingPair old) { return clipboard_to(true, old); }));
  test::drain(io);
  // The second update has not reached the services while the first is held, so updates are
  // serialized rather than interleaved.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"input on 0"});
  gate.cancel();
  io.restart();
  io.run();
  ASSERT_TRUE(first->done && second->done);
  EXPECT_TRUE(*first->value);
  EXPECT_TRUE(*second->value);
  // The second started from the pair the first left.
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"input on 0", "clipboard off", "input on 0", "clipboard on"}));
  // The second update's rule saw {true, false} from the first and added the clipboard, which gives
  // {true, true}.
  EXPECT_EQ(settings->stored(), (SharingPair{true, true}));
}

}  // namespace
}  // namespace brm::sharing
