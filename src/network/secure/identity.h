// The identity file: loading this installation's key pair at start-up, creating it on the first start.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "network/secure/bytes.h"
#include "network/secure/connection_error.h"
#include "network/secure/crypto.h"
#include "network/secure/device_identity.h"

namespace brm::secure {

inline constexpr std::string_view kIdentityFileName = "identity-v1.json";

// The record of identity-v1.json.
struct SavedIdentity {
  std::uint8_t version = 1;
  std::string public_key;             // 64 lowercase hex digits
  std::string protected_private_key;  // lowercase hex of the protected blob
};

// Reads the file or, when there is none, creates it. A file that exists but cannot be used is an error:
// nothing repairs or replaces it.
std::expected<SharedIdentity, ConnectionError> load_or_create_identity(const std::filesystem::path& path);

// Parses and verifies the bytes of an identity file; every failure is `Crypto`.
std::expected<SharedIdentity, ConnectionError> read_saved_identity(ByteView bytes);

// Compact JSON, keys in the order version, public_key, protected_private_key; no final line break.
std::expected<Bytes, ConnectionError> encode_identity(const SavedIdentity& saved);

enum class ProtectDirection { Protect, Unprotect };

// Protects or unprotects bytes for the current user: the Windows data-protection API in the product,
// a stand-in in the host build. The output may be a plain private key, so its buffer wipes itself.
std::expected<crypto::SecretBytes, ConnectionError> dpapi_transform(ByteView bytes, ProtectDirection direction);

}  // namespace brm::secure
