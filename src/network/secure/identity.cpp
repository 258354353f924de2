#include "network/secure/identity.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "network/secure/hex.h"
#include "network/secure/identity_file.h"

namespace brm::secure {
namespace {

using Json = nlohmann::json;

std::unexpected<ConnectionError> crypto_error() { return std::unexpected(ConnectionError::crypto()); }

std::optional<SavedIdentity> parse_saved_identity(ByteView bytes) {
  // Duplicates must be caught while parsing: the parsed object keeps only the last of them.
  constexpr std::array<std::string_view, 3> kKeys = {"version", "public_key", "protected_private_key"};
  std::array<int, 3> seen{};
  auto watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (parsed.get_ref<const std::string&>() == kKeys[i]) ++seen[i];
      }
    }
    return true;
  };
  const Json root = Json::parse(bytes.begin(), bytes.end(), watch_keys, /*allow_exceptions=*/false);
  if (root.is_discarded()) return std::nullopt;

  std::array<const Json*, 3> values{};
  if (root.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (seen[i] != 1) return std::nullopt;
      values[i] = &root.at(std::string(kKeys[i]));
    }
  } else if (root.is_array() && root.size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) values[i] = &root[i];
  } else {
    return std::nullopt;
  }

  const Json& version = *values[0];
  if (!version.is_number_integer() || !values[1]->is_string() || !values[2]->is_string()) return std::nullopt;
  // Unsigned first: a huge positive number must not wrap into range.
  const bool in_range = version.is_number_unsigned()
                            ? version.get<std::uint64_t>() <= 255
                            : version.get<std::int64_t>() >= 0 && version.get<std::int64_t>() <= 255;
  if (!in_range) return std::nullopt;
  return SavedIdentity{static_cast<std::uint8_t>(version.get<std::int64_t>()), values[1]->get<std::string>(),
                       values[2]->get<std::string>()};
}

std::unexpected<ConnectionError> io_error(std::error_code error) {
  return std::unexpected(ConnectionError::io(error));
}

std::expected<SharedIdentity, ConnectionError> reread(const std::filesystem::path& path) {
  auto bytes = detail::read_whole_file(path);
  if (!bytes) return io_error(bytes.error().error);
  return read_saved_identity(*bytes);
}

}  // namespace

std::expected<SharedIdentity, ConnectionError> read_saved_identity(ByteView bytes) {
  const std::optional<SavedIdentity> saved = parse_saved_identity(bytes);
  if (!saved || saved->version != 1) return crypto_error();
  const std::optional<Bytes> public_key = from_hex(saved->public_key);
  const std::optional<Bytes> blob = from_hex(saved->protected_private_key);
  if (!public_key || !blob) return crypto_error();

  auto private_key = dpapi_transform(*blob, ProtectDirection::Unprotect);
  if (!private_key || private_key->size() != crypto::kKeySize) return crypto_error();
  const crypto::SecretKey key(*private_key);
  crypto::PublicKey derived{};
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
    const std::string text = record.dump(-1, ' ', false, Json::error_handler_t::strict);
    return Bytes(text.begin(), text.end());
  } catch (const Json::exception&) {
    return crypto_error();
  }
}

std::expected<SharedIdentity, ConnectionError> load_or_create_identity(const std::filesystem::path& path) {
  auto existing = detail::read_whole_file(path);
  if (existing) return read_saved_identity(*existing);
  if (!existing.error().not_found) return io_error(existing.error().error);

  auto identity = generate_identity();
  if (!identity) return identity;
  auto blob = dpapi_transform((*identity)->private_key().view(), ProtectDirection::Protect);
  if (!blob) return crypto_error();
  const SavedIdentity saved{1, to_hex((*identity)->public_key()), to_hex(*blob)};

  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return crypto_error();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return io_error(error);

  auto encoded = encode_identity(saved);
  if (!encoded) return std::unexpected(encoded.error());
  auto created = detail::create_new_file(path, *encoded);
  if (!created) return io_error(created.error());
  // Another copy of the program started at the same moment and won: use its identity, drop ours.
  if (*created == detail::CreateOutcome::AlreadyExists) return reread(path);
  return identity;
}

}  // namespace brm::secure
