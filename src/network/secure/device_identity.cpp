/*
 * Builds device identities. The device id is "brm_" followed by the hex of SHA-256 over a fixed
 * context and the public key, so the key alone fixes it. device_fingerprint undoes only the hex
 * step, giving back the 32 hashed bytes, not the key. generate_identity draws a long-term key pair
 * and wraps it in a shared, immutable DeviceIdentity.
 */
#include "network/secure/device_identity.h"

#include <algorithm>

#include "network/secure/constants.h"
#include "network/secure/hex.h"

namespace brm::secure {

DeviceIdentity::DeviceIdentity(crypto::PublicKey public_key, const crypto::SecretKey& private_key)
    : device_id_(device_id_for_key(public_key)), public_key_(public_key), private_key_(private_key) {}

std::string device_id_for_key(ByteView public_key) {
  const ByteView context(reinterpret_cast<const std::uint8_t*>(kDeviceIdContext.data()), kDeviceIdContext.size());
  return "brm_" + to_hex(crypto::sha256({context, public_key}));
}

std::optional<DeviceFingerprint> device_fingerprint(std::string_view device_id) {
  constexpr std::string_view prefix = "brm_";
  if (!device_id.starts_with(prefix)) return std::nullopt;
  auto bytes = from_hex(device_id.substr(prefix.size()));
  // from_hex accepts either case, so an uppercase id is accepted too. A wrong length is refused:
  // 62 digits give 31 bytes, for example.
  if (!bytes || bytes->size() != DeviceFingerprint{}.size()) return std::nullopt;
  DeviceFingerprint fingerprint{};
  std::copy(bytes->begin(), bytes->end(), fingerprint.begin());
  return fingerprint;
}

std::expected<SharedIdentity, ConnectionError> generate_identity() {
  crypto::KeyPair pair;
  if (!crypto::generate_key_pair(pair, crypto::KeyLifetime::LongTerm))
    return std::unexpected(ConnectionError::crypto());
  return std::make_shared<const DeviceIdentity>(pair.public_key, pair.private_key);
}

}  // namespace brm::secure
