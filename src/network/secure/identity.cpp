/*
 * Loads this installation's identity or creates it. When the file exists, read_saved_identity
 * parses strict JSON, requires version 1, decodes both hex fields, unprotects the private key and
 * checks that it derives the stored public key. Only a missing file leads to creation: a fresh
 * pair is generated, its private key protected and hex-encoded, and the record is written
 * atomically without replacing. If another process creates the file first, its file is reread and
 * used instead. Every parse or key failure is reported as Crypto, and file system failures as Io.
 */
#include "network/secure/identity.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/atomic_file.h"
#include "base/json_reader.h"
#include "network/secure/hex.h"
#include "network/secure/identity_file.h"

namespace brm::secure {
namespace {

using Json = nlohmann::json;

std::unexpected<ConnectionError> crypto_error() { return std::unexpected(ConnectionError::crypto()); }

std::optional<SavedIdentity> parse_saved_identity(ByteView bytes) {
  static const base::RecordShape kShape =
      base::exact_record({"version", "public_key", "protected_private_key"}, base::UnknownKeys::skip);
  auto root = base::parse_json_strict(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!root) return std::nullopt;
  auto record = base::RecordReader::open(*root, kShape);
  if (!record) return std::nullopt;
  auto version = record->get<std::uint8_t>("version");
  auto public_key = record->get<std::string>("public_key");
  auto protected_private_key = record->get<std::string>("protected_private_key");
  if (!version || !public_key || !protected_private_key) return std::nullopt;
  return SavedIdentity{*version, std::move(*public_key), std::move(*protected_private_key)};
}

std::unexpected<ConnectionError> io_error(std::error_code error) {
  return std::unexpected(ConnectionError::io(error));
}

std::unexpected<ConnectionError> io_error(const base::FileError& error) {
  return io_error(std::error_code(error.os_code, std::system_category()));
}

// Reads the file that the other process created. A read failure is Io, and anything wrong with its
// content is Crypto, as at start-up.
std::expected<SharedIdentity, ConnectionError> reread(const std::filesystem::path& path) {
  auto bytes = detail::read_whole_file(path);
  if (!bytes) return io_error(bytes.error().error);
  return read_saved_identity(*bytes);
}

}  // namespace

std::expected<SharedIdentity, ConnectionError> read_saved_identity(ByteView bytes) {
  const std::optional<SavedIdentity> saved = parse_saved_identity(bytes);
  // Any version other than 1 is rejected rather than interpreted.
  if (!saved || saved->version != 1) return crypto_error();
  const std::optional<Bytes> public_key = from_hex(saved->public_key);
  const std::optional<Bytes> blob = from_hex(saved->protected_private_key);
  if (!public_key || !blob) return crypto_error();

  auto private_key = dpapi_transform(*blob, ProtectDirection::Unprotect);
  // The size check must come first: SecretKey would silently zero-pad a short input or cut a long
  // one.
  if (!private_key || private_key->size() != crypto::kKeySize) return crypto_error();
  const crypto::SecretKey key(*private_key);
  crypto::PublicKey derived{};
  // The identity is built from the key derived here, and the stored hex only has to match it byte
  // for byte.
  if (!crypto::x25519_public_key(derived, key)) return crypto_error();
  if (public_key->size() != derived.size() || !std::equal(derived.begin(), derived.end(), public_key->begin()))
    return crypto_error();
  return std::make_shared<const DeviceIdentity>(derived, key);
}

std::expected<Bytes, ConnectionError> encode_identity(const SavedIdentity& saved) {
  try {
    nlohmann::ordered_json record;
    record["version"] = saved.version;
    record["public_key"] = saved.public_key;
    record["protected_private_key"] = saved.protected_private_key;
    // dump(-1) gives compact output. The strict handler throws on invalid UTF-8, which the catch
    // below turns into Crypto.
    const std::string text = record.dump(-1, ' ', false, Json::error_handler_t::strict);
    return Bytes(text.begin(), text.end());
  } catch (const Json::exception&) {
    return crypto_error();
  }
}

std::expected<SharedIdentity, ConnectionError> load_or_create_identity(const std::filesystem::path& path) {
  auto existing = detail::read_whole_file(path);
  if (existing) return read_saved_identity(*existing);
  // Any read failure other than a missing file is returned as is, so an unreadable file is never
  // overwritten.
  if (!existing.error().not_found) return io_error(existing.error().error);

  auto identity = generate_identity();
  if (!identity) return identity;
  auto blob = dpapi_transform((*identity)->private_key().view(), ProtectDirection::Protect);
  if (!blob) return crypto_error();
  // The record is always written as version 1, with lowercase hex from to_hex.
  const SavedIdentity saved{1, to_hex((*identity)->public_key()), to_hex(*blob)};

  if (auto folder = base::create_parent_folders(path); !folder) {
    // A path with no parent folder is reported as Crypto, while other folder failures are Io.
    if (folder.error().step == base::FileStep::no_parent) return crypto_error();
    return io_error(folder.error());
  }

  auto encoded = encode_identity(saved);
  if (!encoded) return std::unexpected(encoded.error());
  auto created = base::create_file_atomically(
      path, std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
  // Another copy of the program started at the same moment and won: use its identity, drop ours.
  if (!created && created.error().step == base::FileStep::target_exists) return reread(path);
  if (!created) return io_error(created.error());
  // The identity generated above is returned only once the file holding it exists.
  return identity;
}

}  // namespace brm::secure
