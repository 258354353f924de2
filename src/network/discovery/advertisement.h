// The discovery datagram: what a PC says about itself, how it is written and read, and when one is believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "network/discovery/local_network.h"
#include "network/runtime/runtime_state.h"

namespace brm::discovery {

inline constexpr std::string_view kDiscoverKind = "DISCOVER";
inline constexpr std::string_view kDiscoverResponseKind = "DISCOVER_RESPONSE";
inline constexpr std::uint8_t kAdvertisementProtocol = 1;
// The longest datagram that is ever sent or read; the receive buffer is one byte more, so a
// datagram that fills it is known to be too long.
inline constexpr std::size_t kMaxAdvertisementSize = 512;

struct Advertisement {
  std::string kind;
  std::uint8_t protocol = 0;
  std::string device_id;
  std::string device_name;
  std::uint16_t port = 0;
  bool operator==(const Advertisement&) const = default;
};

// Compact JSON with the keys in the order kind, protocol, device_id, device_name, port.
// Fails when a string is not UTF-8 or the result is longer than 512 bytes ("advertisement too large").
base::JsonResult<std::string> encode_advertisement(const Advertisement& advertisement);

// An object with exactly the five keys (any order, none twice, no other), or an array of the
// five values in key order; nothing but white space after it. Says nothing about the values
// beyond their types and ranges: that is accept_advertisement's job.
base::JsonResult<Advertisement> parse_advertisement(std::string_view datagram);

// The PC worth listing, or none: protocol 1, a port, a kind of the two, a well-formed id that
// is not ours, a valid name, and a source that is a local peer address of `networks` other than a
// network's own address or its broadcast address.
// The dial address is the source address with the advertised port, not the UDP source port.
std::optional<runtime::NearbyPeer> accept_advertisement(const Advertisement& advertisement, Ipv4Address source,
                                                        std::span<const LocalNetwork> networks,
                                                        std::string_view local_device_id);

}  // namespace brm::discovery
