/*
 * Keeps the single trusted-peer record in a JSON file of the form
 * {"version":1,"peer":{"id":…,"name":…}}. Loading reads raw bytes, checks them as UTF-8 and parses
 * them strictly against exact shapes that refuse unknown keys. It then requires version 1 and
 * builds the result through TrustedPeer::create, so every loaded peer has passed the id and name
 * rules. Saving checks the record again, creates missing folders and replaces the file atomically.
 * Content and shape problems become Frame; file steps become Io carrying the OS code.
 */
#include "network/discovery/trusted_peer.h"

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/unicode.h"
#include "network/discovery/device_name.h"
#include "network/secure/identity_file.h"

namespace brm::discovery {
namespace {

using secure::ConnectionError;

std::unexpected<ConnectionError> frame_error() { return std::unexpected(ConnectionError::frame()); }

std::unexpected<ConnectionError> io_error(std::error_code error) {
  return std::unexpected(ConnectionError::io(error));
}

std::unexpected<ConnectionError> io_error(const base::FileError& error) {
  // A step without an OS code still has to read as a failure, never as "success".
  if (error.os_code == 0) return io_error(std::make_error_code(std::errc::io_error));
  return io_error(std::error_code(error.os_code, std::system_category()));
}

bool is_valid_record(std::string_view id, std::string_view name) {
  return is_valid_device_id(id) && is_valid_device_name(name);
}

// The record as stored; version 0..255 is read, only 1 is accepted afterwards.
struct SavedTrust {
  std::uint8_t version = 0;
  std::string id;
  std::string name;
};

// At both levels the record must have exactly its two keys. Any failed step gives none, which
// load_trusted_peer reports as Frame.
std::optional<SavedTrust> parse_saved_trust(std::string_view text) {
  // The shapes are built once and shared by every call.
  static const base::RecordShape kOuter = base::exact_record({"version", "peer"}, base::UnknownKeys::refuse);
  static const base::RecordShape kPeer = base::exact_record({"id", "name"}, base::UnknownKeys::refuse);
  auto root = base::parse_json_strict(text);
  if (!root) return std::nullopt;
  auto outer = base::RecordReader::open(*root, kOuter);
  if (!outer) return std::nullopt;
  auto version = outer->get<std::uint8_t>("version");
  auto peer = outer->get_record("peer", kPeer);
  if (!version || !peer) return std::nullopt;
  auto id = peer->get<std::string>("id");
  auto name = peer->get<std::string>("name");
  if (!id || !name) return std::nullopt;
  return SavedTrust{*version, std::move(*id), std::move(*name)};
}

}  // namespace

TrustResult<TrustedPeer> TrustedPeer::create(std::string id, std::string name) {
  if (!is_valid_record(id, name)) return frame_error();
  return TrustedPeer(std::move(id), std::move(name));
}

TrustResult<std::optional<TrustedPeer>> load_trusted_peer(const std::filesystem::path& path) {
  auto bytes = secure::detail::read_whole_file(path);
  if (!bytes) {
    // A missing file is not an error: the result is an empty optional, meaning no PC is trusted
    // yet.
    if (bytes.error().not_found) return std::nullopt;
    return io_error(bytes.error().error);
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!base::is_valid_utf8(text)) return io_error(std::make_error_code(std::errc::illegal_byte_sequence));

  auto saved = parse_saved_trust(text);
  // Any version other than 1 is rejected the same way as unreadable JSON.
  if (!saved || saved->version != 1) return frame_error();
  auto peer = TrustedPeer::create(std::move(saved->id), std::move(saved->name));
  // create's own Frame error passes through unchanged.
  if (!peer) return std::unexpected(peer.error());
  return std::optional<TrustedPeer>(std::move(*peer));
}

TrustResult<> save_trusted_peer(const std::filesystem::path& path, const TrustedPeer& peer) {
  // The type keeps its fields valid; checked again because a bad record must never reach the disk.
  if (!is_valid_record(peer.id(), peer.name())) return frame_error();
  if (auto folder = base::create_parent_folders(path); !folder) {
    // A path with no parent folder is a fault of the path itself, so it is Frame rather than Io.
    if (folder.error().step == base::FileStep::no_parent) return frame_error();
    return io_error(folder.error());
  }
  // ordered_json keeps "version" ahead of "peer" in the written text.
  auto text = base::write_json_compact(
      nlohmann::ordered_json{{"version", 1}, {"peer", {{"id", peer.id()}, {"name", peer.name()}}}});
  // A failed serialisation also counts as Frame.
  if (!text) return frame_error();
  if (auto written = base::write_file_atomically(path, *text); !written) return io_error(written.error());
  return {};
}

TrustResult<> delete_trusted_peer(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);  // a missing file is no error here
  if (error) return io_error(error);
  return {};
}

}  // namespace brm::discovery
