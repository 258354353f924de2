// This installation's long-lived X25519 key pair and the device id that names it on the network.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "network/secure/bytes.h"
#include "network/secure/connection_error.h"
#include "network/secure/crypto.h"

namespace brm::secure {

class DeviceIdentity {
 public:
  DeviceIdentity(crypto::PublicKey public_key, const crypto::SecretKey& private_key);

  const std::string& device_id() const { return device_id_; }
  const crypto::PublicKey& public_key() const { return public_key_; }
  // Wiped when the identity goes away (crypto::SecretKey does it).
  const crypto::SecretKey& private_key() const { return private_key_; }

 private:
  std::string device_id_;
  crypto::PublicKey public_key_;
  crypto::SecretKey private_key_;
};

using SharedIdentity = std::shared_ptr<const DeviceIdentity>;

// "brm_" and the 64 lowercase hex digits of SHA-256(device-id context || key): 68 characters.
std::string device_id_for_key(ByteView public_key);

using DeviceFingerprint = std::array<std::uint8_t, 32>;

// The 32 bytes that a device id's hexadecimal digits spell (the text after "brm_"); nothing for any
// other text.
std::optional<DeviceFingerprint> device_fingerprint(std::string_view device_id);

// A fresh key pair from the system's strong random source, or `Crypto`.
std::expected<SharedIdentity, ConnectionError> generate_identity();

}  // namespace brm::secure
