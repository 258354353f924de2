/*
 * Tests Runtime::connect. It refuses a PC that has not been heard recently, or any PC while the
 * runtime is paused, connected, pairing or already dialling. Otherwise it sets connecting_id and
 * dials. Dialling a closed port ends with the no-answer warning. The fixture sets up state through
 * change(), with ages measured on the fixture's manual clock.
 */
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "network/runtime/network_support.h"
#include "network/runtime/runtime_support.h"
#include "network/runtime/warnings.h"

namespace brm::runtime {
namespace {

using namespace std::chrono_literals;
using Kind = secure::ConnectionError::Kind;
using testing::device_id;
using testing::loopback_peer;

class ConnectTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // recent_ points at a closed loopback port, so dialling it always ends without an answer.
    recent_ = loopback_peer(device_id('1'), testing::closed_loopback_port());
    change([this](RuntimeState& state) {
      // A peer heard 7.5 s ago is dialled, and one heard 8.2 s ago is refused, so these two ages
      // sit on either side of the runtime's freshness limit.
      state.nearby[recent_.id] = {recent_, clock_->now() - 7500ms};
      const auto stale = loopback_peer(device_id('2'), 1);
      state.nearby[stale.id] = {stale, clock_->now() - 8200ms};
    });
  }

  // Returns nullopt when connect accepted the request, and otherwise the kind of refusal.
  std::optional<Kind> refusal(const std::string& id) {
    auto outcome = run(runtime_->connect(id));
    if (outcome) return std::nullopt;
    return outcome.error().kind();
  }
  std::optional<std::string> connecting_id() {
    return run(runtime_->with_state([](RuntimeState& state) { return state.connecting_id; }));
  }

  NearbyPeer recent_;
};

ConnectedPeer connected_peer() {
  return {"brm_other", "Other", {}, base::channel<secure::WireMessage>(1).sender,
          base::channel<secure::WireMessage>(1).sender, base::channel<secure::WireMessage>(1).sender,
          base::channel<ReleaseSignal>(1).sender, Ipv4Address::from_octets(10, 0, 0, 2)};
}

TEST_F(ConnectTest, RefusesWhileBusyAndForPcsNotHeardWithinSevenWholeSeconds) {
  EXPECT_EQ(refusal(device_id('2')), Kind::WrongDevice);  // heard 8.2 s ago
  EXPECT_EQ(refusal(device_id('3')), Kind::WrongDevice);  // never heard
  EXPECT_EQ(connecting_id(), std::nullopt);

  const std::pair<const char*, std::function<void(RuntimeState&)>> busy[] = {
      {"paused", [](RuntimeState& state) { state.paused = true; }},
      {"connected", [](RuntimeState& state) { state.connected = connected_peer(); }},
      {"pairing", [](RuntimeState& state) { state.pairing = PendingPairing{std::nullopt, "brm_p", "P", "123456", true}; }},
      {"dialling", [](RuntimeState& state) { state.connecting_id = "brm_elsewhere"; }},
  };
  for (const auto& [what, make_busy] : busy) {
    SCOPED_TRACE(what);
    // Each round starts from a fresh RuntimeState that keeps only the nearby list, so exactly one
    // busy reason applies. connecting_id is compared before and after to show that a refusal
    // leaves it untouched.
    change([&](RuntimeState& state) { state = RuntimeState{.nearby = state.nearby}; make_busy(state); });
    const auto before = connecting_id();
    EXPECT_EQ(refusal(recent_.id), Kind::NotApproved);
    EXPECT_EQ(connecting_id(), before);
  }
}

TEST_F(ConnectTest, DialsAPcHeardSevenAndAHalfSecondsAgoAndReportsAClosedPortAsNoAnswer) {
  EXPECT_EQ(refusal(recent_.id), std::nullopt);
  // try_with_state comes back empty while the state lock is held. value_or turns that into "busy",
  // so the loop below keeps running io_.
  const auto dialling = [this] {  // a busy lock counts as still dialling
    return runtime_->try_with_state([](RuntimeState& state) { return state.connecting_id; })
        .value_or(std::optional<std::string>("busy"));
  };
  EXPECT_EQ(dialling(), recent_.id);
  while (dialling()) io_.run_one();
  // Once connecting_id is cleared, the failed dial must have been reported as the no-answer
  // warning.
  EXPECT_EQ(run(runtime_->status()).warning, std::string(warning::kNoAnswer));
}

}  // namespace
}  // namespace brm::runtime
