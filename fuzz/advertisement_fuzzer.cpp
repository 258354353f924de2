// The advertisement reader and its acceptance, as discovery runs them on every datagram.
#include <vector>

#include "fuzz_support.h"
#include "network/discovery/advertisement.h"
#include "network/discovery/local_network.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brm::discovery;
  if (size > kMaxAdvertisementSize) return 0;  // discovery drops those before reading them
  auto advertisement = parse_advertisement(brm::fuzz::as_text(data, size));
  if (!advertisement) return 0;
  static const std::vector<LocalNetwork> networks{
      {Ipv4Address::from_octets(192, 168, 1, 20), Ipv4Address::from_octets(255, 255, 255, 0)}};
  const auto source = Ipv4Address::from_octets(192, 168, 1, 7);
  auto peer = accept_advertisement(*advertisement, source, networks, "brm_" + std::string(64, '0'));
  if (!peer) return 0;
  // A PC that was believed could have sent exactly this advertisement itself.
  brm::fuzz::check_round_trip(*advertisement, encode_advertisement, parse_advertisement);
  return 0;
}
