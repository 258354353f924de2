/*
 * Writes an advertisement as compact JSON with its five keys in a fixed order and refuses one over
 * the size limit. It reads one back from a datagram through a strict parser and a record shape
 * that refuses unknown keys. Reading only takes each field at its type, and accept_advertisement
 * decides whether the values make a usable peer, taking the peer's address from the datagram's
 * source rather than from the message.
 */
#include "network/discovery/advertisement.h"

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "network/discovery/device_name.h"

namespace brm::discovery {
namespace {

const base::RecordShape& advertisement_shape() {
  static const base::RecordShape shape =
      base::exact_record({"kind", "protocol", "device_id", "device_name", "port"}, base::UnknownKeys::refuse);
  return shape;
}

}  // namespace

base::JsonResult<std::string> encode_advertisement(const Advertisement& advertisement) {
  auto text = base::write_json_compact(nlohmann::ordered_json{{"kind", advertisement.kind},
                                                              {"protocol", advertisement.protocol},
                                                              {"device_id", advertisement.device_id},
                                                              {"device_name", advertisement.device_name},
                                                              {"port", advertisement.port}});
  // The limit applies to the finished text, since the id and name vary in length; a write error is
  // returned as it came.
  if (text && text->size() > kMaxAdvertisementSize) return std::unexpected(base::JsonError{"advertisement too large"});
  return text;
}

base::JsonResult<Advertisement> parse_advertisement(std::string_view datagram) {
  auto root = base::parse_json_strict(datagram);
  if (!root) return std::unexpected(root.error());
  auto record = base::RecordReader::open(*root, advertisement_shape());
  if (!record) return std::unexpected(record.error());
  auto kind = record->get<std::string>("kind");
  // Each field returns its error at once, so the first bad field in key order is the one reported.
  if (!kind) return std::unexpected(kind.error());
  auto protocol = record->get<std::uint8_t>("protocol");
  if (!protocol) return std::unexpected(protocol.error());
  auto device_id = record->get<std::string>("device_id");
  if (!device_id) return std::unexpected(device_id.error());
  auto device_name = record->get<std::string>("device_name");
  if (!device_name) return std::unexpected(device_name.error());
  auto port = record->get<std::uint16_t>("port");
  if (!port) return std::unexpected(port.error());
  return Advertisement{std::move(*kind), *protocol, std::move(*device_id), std::move(*device_name), *port};
}

std::optional<runtime::NearbyPeer> accept_advertisement(const Advertisement& advertisement, Ipv4Address source,
                                                        std::span<const LocalNetwork> networks,
                                                        std::string_view local_device_id) {
  // Every test must hold: a device never accepts its own id, a port of 0 is refused, and only
  // discover and discover-response kinds become peers.
  const bool acceptable =
      advertisement.protocol == kAdvertisementProtocol && advertisement.port != 0 &&
      advertisement.device_id != local_device_id &&
      (advertisement.kind == kDiscoverKind || advertisement.kind == kDiscoverResponseKind) &&
      is_valid_device_id(advertisement.device_id) && is_valid_device_name(advertisement.device_name) &&
      // A source that is a network's own or broadcast address would make the answer go to every host
      // of that network: the same addresses that are never probed are never believed.
      is_neighbor_probe_address(source, networks);
  if (!acceptable) return std::nullopt;
  // Only the port comes from the message; the host is the datagram's source.
  return runtime::NearbyPeer{advertisement.device_id, advertisement.device_name,
                             runtime::DialAddress{source, advertisement.port}};
}

}  // namespace brm::discovery
