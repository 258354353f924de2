/*
 * Checks the runtime's status snapshot and its JSON text. Each test edits RuntimeState through
 * change() or awaits runtime coroutines through run(), then compares status_text() or status()
 * with the expected output. The fixture's clock_ only moves when advanced by hand, so ages in the
 * nearby list are exact. Together the tests pin the key order of the JSON object, which nearby
 * entries are kept and how they are ordered, the pairing and connection fields, string escaping,
 * and how set_warning and clear_file_transfer_warning interact.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "network/runtime/runtime_support.h"

namespace brm::runtime {
namespace {

using namespace std::chrono_literals;
using testing::RuntimeTest;

// Ids of the form brm_ plus 64 repeated hex letters; their byte order a < b < c decides ties
// between equal names in the nearby list.
const std::string kIdA = "brm_" + std::string(64, 'a');
const std::string kIdB = "brm_" + std::string(64, 'b');
const std::string kIdC = "brm_" + std::string(64, 'c');

// The full expected text when nothing has been set: every key is present in this fixed order with
// null, false or an empty list, and local_name is already Desk.
constexpr const char* kEmpty =
    R"({"ready":false,"local_name":"Desk","nearby":[],"pairing":null,"connected":null,"trusted":null,)"
    R"("warning":null,"paused":false,"input_enabled":false,"clipboard_enabled":false})";

using StatusTest = RuntimeTest;

TEST_F(StatusTest, FreshRuntimeShowsNothingAndIsNotReady) { EXPECT_EQ(status_text(), kEmpty); }

TEST_F(StatusTest, NearbyListsPcsHeardLessThanEightSecondsAgoSortedByNameBytesThenId) {
  const auto now = clock_->now();
  // Stores a nearby entry last heard at now minus ago, using the time read once above so each age
  // is exact.
  auto heard = [&](const std::string& id, const std::string& name, base::Clock::duration ago) {
    change([&](RuntimeState& state) { state.nearby[id] = {{id, name, {}}, now - ago}; });
  };
  heard(kIdC, "beta", 0s);
  heard(kIdB, "alpha", 7900ms);             // still 7 whole seconds
  heard(kIdA, "alpha", 3s);                 // same name: the lower id first
  heard("brm_late", "Zed", 8s);             // 8 whole seconds: gone
  heard("brm_upper", "Beta", 1s);           // upper case sorts before lower case
  heard("brm_prefix", "alph", 1s);          // a prefix sorts first
  heard("brm_utf8", "\xc3\xa9tage", 1s);    // non-ASCII bytes sort after ASCII
  // Expected order: Beta before alph because 'B' is a lower byte than 'a', alph before alpha
  // because a prefix is shorter, the two alphas by id, then beta, then the UTF-8 name whose first
  // byte 0xc3 exceeds every ASCII byte; brm_late is absent because 8 s is not under 8 s.
  EXPECT_EQ(status_text(),
            R"({"ready":false,"local_name":"Desk","nearby":[)"
            R"({"id":"brm_upper","name":"Beta"},{"id":"brm_prefix","name":"alph"},)"
            R"({"id":")" + kIdA + R"(","name":"alpha"},{"id":")" + kIdB + R"(","name":"alpha"},)"
            R"({"id":")" + kIdC + R"(","name":"beta"},{"id":"brm_utf8","name":"étage"}],)"
            R"("pairing":null,"connected":null,"trusted":null,"warning":null,"paused":false,)"
            R"("input_enabled":false,"clipboard_enabled":false})");

  // Advancing 100 ms moves kIdB from 7.9 s to exactly 8.0 s, which drops it, while kIdA at 3.1 s
  // stays.
  clock_->advance(100ms);  // kIdB now 8.0 s ago
  const auto text = status_text();
  EXPECT_EQ(text.find(kIdB), std::string::npos);
  EXPECT_NE(text.find(kIdA), std::string::npos);
}

TEST_F(StatusTest, PairingStaysShownWithItsFlagAfterTheAnswerIsTaken) {
  auto [reply_tx, reply_rx] = base::oneshot<bool>();
  change([&](RuntimeState& state) {
    // The pending pairing holds the reply sender, the peer id, a name whose quotes must come out
    // escaped as \", the code and waiting_for_peer set to false.
    state.pairing = PendingPairing{std::move(reply_tx), kIdA, "Laptop \"2\"", "042917", false};
  });
  const std::string shown = R"("pairing":{"id":")" + kIdA + R"(","name":"Laptop \"2\"","code":"042917",)";
  EXPECT_NE(status_text().find(shown + R"("waiting_for_peer":false})"), std::string::npos);

  // The local answer takes the sender; the slot stays until the connection clears it.
  change([](RuntimeState& state) {
    // Sending uses up the answer and reset empties the optional reply, leaving only the fields the
    // status shows.
    state.pairing->reply->send(true);
    state.pairing->reply.reset();
    state.pairing->waiting_for_peer = true;
  });
  EXPECT_NE(status_text().find(shown + R"("waiting_for_peer":true})"), std::string::npos);
}

TEST_F(StatusTest, ConnectedTrustedWarningAndFlagsAreCopied) {
  // Real channel senders are needed only to build a ConnectedPeer; the test never reads from these
  // channels.
  auto input = base::channel<secure::WireMessage>(kInputQueueCapacity);
  auto data = base::channel<secure::WireMessage>(kDataQueueCapacity);
  auto urgent = base::channel<secure::WireMessage>(kUrgentQueueCapacity);
  auto release = base::channel<ReleaseSignal>(kReleaseQueueCapacity);
  change([&](RuntimeState& state) {
    state.connected = ConnectedPeer{kIdB,          "Tower",        {},  input.sender, data.sender, urgent.sender,
                                    release.sender, Ipv4Address::from_octets(10, 0, 0, 2)};
    state.ready = true;
    state.paused = true;
    state.input_enabled = true;
    state.clipboard_enabled = true;
  });
  // Trust sits behind a lock that has to be awaited, so it is set inside a coroutine that runs to
  // completion before the status is read.
  run([](SharedRuntime runtime) -> boost::asio::awaitable<void> {
    auto trust = co_await runtime->lock_trust();
    *trust = TrustedPeer::create(kIdB, "Tower").value();
  }(runtime_));
  run(runtime_->set_warning("sharingSaveFailed"));
  // Only the id and name of the connected and trusted peers appear; the senders and the address
  // are left out of the JSON.
  EXPECT_EQ(status_text(), R"({"ready":true,"local_name":"Desk","nearby":[],"pairing":null,)"
                           R"("connected":{"id":")" + kIdB + R"(","name":"Tower"},)"
                           R"("trusted":{"id":")" + kIdB + R"(","name":"Tower"},)"
                           R"("warning":"sharingSaveFailed","paused":true,"input_enabled":true,)"
                           R"("clipboard_enabled":true})");
}

TEST_F(StatusTest, ControlCharactersInNamesUseTheStandardEscapes) {
  StatusSnapshot status;
  status.local_name = "a\tb\x01\x7f/";
  const auto text = status_json(status).dump();
  EXPECT_NE(text.find(R"("local_name":"a\tb\u0001)" "\x7f" R"(/")"), std::string::npos) << text;
}

// Each step and the warning the status shows after it.
TEST_F(StatusTest, WarningIsReplacedByEverySetAndClearedOnlyWhenItIsTheFileTransferOne) {
  struct Step {
    const char* set;  // nullptr: clear_file_transfer_warning
    std::optional<std::string> shown;
  };
  // Every set replaces the previous warning, even with the same value, while a clear removes only
  // fileTransferFailed, leaving noAnswer and identityChanged in place.
  const std::vector<Step> steps = {
      {nullptr, std::nullopt},
      {"noAnswer", "noAnswer"},
      {nullptr, "noAnswer"},
      {"fileTransferFailed", "fileTransferFailed"},
      {"fileTransferFailed", "fileTransferFailed"},
      {nullptr, std::nullopt},
      {"discoveryError", "discoveryError"},
      {"networkStartFailed", "networkStartFailed"},
      {"fileTransferFailed", "fileTransferFailed"},
      {"identityChanged", "identityChanged"},
      {nullptr, "identityChanged"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].set)
      run(runtime_->set_warning(steps[i].set));
    else
      run(runtime_->clear_file_transfer_warning());
    // status() is awaited directly, so the optional warning is compared without the JSON layer;
    // the step index names the failing row.
    EXPECT_EQ(run(runtime_->status()).warning, steps[i].shown) << "step " << i;
  }
}

}  // namespace
}  // namespace brm::runtime
