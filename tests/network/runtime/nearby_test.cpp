#include "network/runtime/nearby.h"

#include <chrono>

#include <gtest/gtest.h>

#include "network/runtime/network_support.h"

namespace brm::runtime {
namespace {

using namespace std::chrono_literals;
using testing::device_id;

const std::string kTrusted = device_id('b');

DialAddress at(std::uint8_t host, std::uint16_t port) { return {Ipv4Address::from_octets(10, 0, 0, host), port}; }
NearbyPeer claim(DialAddress address) { return {kTrusted, "Tower", address}; }

// Advertisements prove nothing: a sender that floods false addresses for the trusted PC's id must
// not keep its real address from being dialled.
TEST(DialOrder, AFloodOfFalseAddressesCannotHoldTheRealOneBack) {
  const base::Clock::time_point start{};
  RuntimeState state;
  const DialAddress real = at(2, 40001);
  ASSERT_TRUE(remember_nearby(state, claim(real), start));
  // Hundreds of ports from one sender, then spoofed senders past the per-PC limit.
  for (std::uint16_t port = 1; port <= 300; ++port) remember_nearby(state, claim(at(9, port)), start + 1s);
  auto& entry = state.nearby.at(kTrusted);
  EXPECT_EQ(entry.peer.address, at(9, 300));  // the list shows the latest claim, as before
  EXPECT_EQ(dial_order(entry, start + 1s), (std::vector<DialAddress>{at(9, 300), real}));

  // Once a handshake proved the id at its address, only that address is dialled while it is heard,
  // and no number of other senders pushes it out.
  remember_proof(state, kTrusted, real.ip);
  for (std::uint8_t host = 10; host < 20; ++host) remember_nearby(state, claim(at(host, 1)), start + 2s);
  EXPECT_EQ(entry.addresses.size(), kMaxAddressesPerPeer);
  EXPECT_EQ(dial_order(entry, start + 2s), (std::vector<DialAddress>{real}));
  // A restart brings a new port at the same address.
  remember_nearby(state, claim(at(2, 40002)), start + 3s);
  EXPECT_EQ(dial_order(entry, start + 3s), (std::vector<DialAddress>{at(2, 40002)}));

  // Silent there for 8 s, it may have moved: every address heard lately is tried, newest first.
  for (std::uint8_t host = 16; host < 20; ++host)
    remember_nearby(state, claim(at(host, 1)), start + 11s + (host - 16) * 100ms);
  EXPECT_EQ(dial_order(entry, start + 12s), (std::vector<DialAddress>{at(19, 1), at(18, 1), at(17, 1)}));
}

TEST(DialOrder, WithoutAProofTheAddressThatTookTheLastDialGoesLast) {
  const base::Clock::time_point start{};
  RuntimeState state;
  remember_nearby(state, claim(at(2, 40001)), start);
  remember_nearby(state, claim(at(9, 1)), start + 1s);
  auto& entry = state.nearby.at(kTrusted);
  EXPECT_EQ(dial_order(entry, start + 1s).front(), at(9, 1));
  entry.last_dialled = at(9, 1).ip;
  remember_nearby(state, claim(at(9, 2)), start + 2s);  // another port, the same sender
  EXPECT_EQ(dial_order(entry, start + 2s), (std::vector<DialAddress>{at(2, 40001), at(9, 2)}));
}

}  // namespace
}  // namespace brm::runtime
