// Writing, reading and believing discovery advertisements.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network/discovery/advertisement.h"
#include "network/discovery/nearby_peer_print.h"

namespace brm::discovery {
namespace {

// A well-formed id: "brm_" followed by 64 lower-case hex digits. kLocalId is a different valid id,
// so the own-id refusal can be triggered by copying it into an advertisement.
const std::string kPeerId = "brm_" + std::string(64, 'a');
const std::string kLocalId = "brm_" + std::string(64, '0');

// The baseline record. Each refusal case below changes exactly one field of it, so a refusal
// points at that field alone.
Advertisement peer_advertisement() { return {"DISCOVER", 1, kPeerId, "Laptop", 4242}; }

TEST(AdvertisementEncoding, WritesCompactJsonInKeyOrder) {
  // The quotes and non-ASCII letter check escaping. The expected text shows fields in kind,
  // protocol, device_id, device_name, port order, with no white space, quotes escaped and the
  // UTF-8 bytes kept as they are. Parsing the result must give back the same record.
  auto text = encode_advertisement({"DISCOVER_RESPONSE", 1, kPeerId, "Büro \"2\"", 40001});
  ASSERT_TRUE(text) << text.error().reason;
  EXPECT_EQ(*text, R"({"kind":"DISCOVER_RESPONSE","protocol":1,"device_id":")" + kPeerId +
                       R"(","device_name":"Büro \"2\"","port":40001})");
  auto back = parse_advertisement(*text);
  ASSERT_TRUE(back) << back.error().reason;
  EXPECT_EQ(*back, (Advertisement{"DISCOVER_RESPONSE", 1, kPeerId, "Büro \"2\"", 40001}));
}

TEST(AdvertisementEncoding, RefusesMoreThan512Bytes) {
  auto advertisement = peer_advertisement();
  // The encoded size minus the name length is the part every encoding shares. A plain run of 'n'
  // needs no escaping, so a name of 512 minus that frame encodes to exactly 512 bytes, and one
  // more character crosses the limit. The limit is therefore inclusive.
  const std::size_t frame = encode_advertisement(advertisement)->size() - advertisement.device_name.size();
  advertisement.device_name = std::string(512 - frame, 'n');
  auto fits = encode_advertisement(advertisement);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), 512u);
  advertisement.device_name += 'n';
  auto too_large = encode_advertisement(advertisement);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().reason, "advertisement too large");
}

// Protocol 255 and port 65535 are the largest values accepted. The second text checks that keys
// may come in any order and that white space, including a trailing CR, LF and tab, is allowed
// around tokens. The array form gives the same five fields by position, in key order.
TEST(AdvertisementParsing, ReadsTheObjectInAnyOrderAndTheArrayForm) {
  const Advertisement expected{"DISCOVER", 255, kPeerId, "Laptop", 65535};
  const std::string id = "\"" + kPeerId + "\"";
  for (const std::string& text : std::vector<std::string>{
           R"({"kind":"DISCOVER","protocol":255,"device_id":)" + id + R"(,"device_name":"Laptop","port":65535})",
           R"( { "port" : 65535 , "device_name":"Laptop","device_id":)" + id +
               R"(,"protocol":255,"kind":"DISCOVER"} )" + "\r\n\t",
           R"(["DISCOVER",255,)" + id + R"(,"Laptop",65535])",
       }) {
    auto parsed = parse_advertisement(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().reason;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

// Each text differs from a valid record in one way: an unknown key, a missing or repeated port,
// trailing text or a second value, a port out of range, fractional or quoted, protocol 256, a
// non-string kind, an array of four or six items, empty input, null, plain text, or a stray high
// byte inside the name.
TEST(AdvertisementParsing, RefusesWhatIsNotExactlyTheRecord) {
  const std::string id = "\"" + kPeerId + "\"";
  const std::string body = R"("kind":"DISCOVER","protocol":1,"device_id":)" + id + R"(,"device_name":"Laptop")";
  for (const std::string& text : std::vector<std::string>{
           std::string("{") + body + R"(,"port":4242,"extra":1})",
           std::string("{") + body + "}",
           std::string("{") + body + R"(,"port":4242,"port":4242})",
           std::string("{") + body + R"(,"port":4242} x)",
           std::string("{") + body + R"(,"port":4242}{})",
           std::string("{") + body + R"(,"port":65536})",
           std::string("{") + body + R"(,"port":-1})",
           std::string("{") + body + R"(,"port":4242.0})",
           std::string("{") + body + R"(,"port":"4242"})",
           R"({"kind":"DISCOVER","protocol":256,"device_id":)" + id + R"(,"device_name":"Laptop","port":4242})",
           R"({"kind":1,"protocol":1,"device_id":)" + id + R"(,"device_name":"Laptop","port":4242})",
           R"(["DISCOVER",1,)" + id + R"(,"Laptop"])",
           R"(["DISCOVER",1,)" + id + R"(,"Laptop",4242,0])",
           std::string(),
           std::string("null"),
           std::string("not json"),
           R"({"kind":"DISCOVER","protocol":1,"device_id":)" + id + ",\"device_name\":\"Lap\xfftop\",\"port\":4242}",
       }) {
    EXPECT_FALSE(parse_advertisement(text)) << text;
  }
}

TEST(AdvertisementAcceptance, BelievesOnlyAWellFormedPeerOnTheLocalNetwork) {
  const auto lan = Ipv4Address::from_octets(192, 168, 1, 20);
  const auto mask = Ipv4Address::from_octets(255, 255, 255, 0);
  const std::vector<LocalNetwork> networks{{lan, mask}};
  const auto neighbour = Ipv4Address::from_octets(192, 168, 1, 7);

  // The accepted peer takes its address from the datagram's source and its port from the
  // advertisement, not from where the datagram came from.
  const auto accepted = accept_advertisement(peer_advertisement(), neighbour, networks, kLocalId);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, (runtime::NearbyPeer{kPeerId, "Laptop", {Ipv4Address::from_octets(192, 168, 1, 7), 4242}}));

  // Both kinds are believed. Only this exact upper-case spelling is accepted, as the "unknown
  // kind" case shows.
  auto response = peer_advertisement();
  response.kind = "DISCOVER_RESPONSE";
  EXPECT_TRUE(accept_advertisement(response, neighbour, networks, kLocalId));

  struct Case {
    const char* what;
    void (*change)(Advertisement&);
  };
  // Every case here still parses. These are refusals of content: only protocol 1 passes, port 0
  // and the local id are refused, and the id must be exactly "brm_" plus 64 lower-case hex digits.
  // The name must not be blank, must hold no control character and must not exceed 80 characters.
  const Case refused[] = {
      {"protocol 2", [](Advertisement& a) { a.protocol = 2; }},
      {"protocol 0", [](Advertisement& a) { a.protocol = 0; }},
      {"port 0", [](Advertisement& a) { a.port = 0; }},
      {"own id", [](Advertisement& a) { a.device_id = kLocalId; }},
      {"unknown kind", [](Advertisement& a) { a.kind = "discover"; }},
      {"upper-case hex in the id", [](Advertisement& a) { a.device_id = "brm_" + std::string(63, 'a') + "A"; }},
      {"short id", [](Advertisement& a) { a.device_id = "brm_" + std::string(63, 'a'); }},
      {"other prefix", [](Advertisement& a) { a.device_id = "brn_" + std::string(64, 'a'); }},
      {"blank name", [](Advertisement& a) { a.device_name = "  "; }},
      {"control character in the name", [](Advertisement& a) { a.device_name = "Lap\ttop"; }},
      {"name of 81 characters", [](Advertisement& a) { a.device_name = std::string(81, 'x'); }},
  };
  for (const auto& c : refused) {
    auto advertisement = peer_advertisement();
    c.change(advertisement);
    EXPECT_FALSE(accept_advertisement(advertisement, neighbour, networks, kLocalId)) << c.what;
  }

  const std::vector<LocalNetwork> public_network{{Ipv4Address::from_octets(8, 8, 8, 1), mask}};
  // The advertisement is valid in every case, so only the source address decides. Inside the
  // network, its own address, the network address and the broadcast address are all refused. An
  // empty network list refuses every source.
  const struct {
    const char* what;
    Ipv4Address source;
    std::vector<LocalNetwork> networks;
  } refused_sources[] = {
      {"outside every local network", Ipv4Address::from_octets(192, 168, 2, 7), networks},
      {"this PC's own address", lan, networks},
      {"the network's own address", Ipv4Address::from_octets(192, 168, 1, 0), networks},
      {"the network's broadcast address", Ipv4Address::from_octets(192, 168, 1, 255), networks},
      {"no local network at all", neighbour, {}},
      {"a public source, even inside a listed network", Ipv4Address::from_octets(8, 8, 8, 8), public_network},
  };
  for (const auto& c : refused_sources)
    EXPECT_FALSE(accept_advertisement(peer_advertisement(), c.source, c.networks, kLocalId)) << c.what;
}

}  // namespace
}  // namespace brm::discovery
