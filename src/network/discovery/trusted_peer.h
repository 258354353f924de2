// The one PC this PC trusts: its record, and the file that keeps it across restarts.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "network/secure/connection_error.h"

namespace brm::discovery {

inline constexpr std::string_view kTrustedPeerFileName = "trusted-peer-v1.json";

template <class T = void>
using TrustResult = std::expected<T, secure::ConnectionError>;

// A trusted PC's device id and device name; both always pass their rules.
class TrustedPeer {
 public:
  // `Frame` unless the id has the device-id form and the name passes the device-name rule.
  static TrustResult<TrustedPeer> create(std::string id, std::string name);

  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }

  bool operator==(const TrustedPeer&) const = default;

 private:
  TrustedPeer(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

  std::string id_;
  std::string name_;
};

// None when the file does not exist. `Io` when it cannot be read or is not UTF-8;
// `Frame` for anything else wrong with its content.
TrustResult<std::optional<TrustedPeer>> load_trusted_peer(const std::filesystem::path& path);

// Creates the missing folders and replaces the file atomically: it holds either the
// old record or the new one in full. `Frame` for a path without a folder; `Io` when
// a folder or file step fails, leaving the old file and no temporary file behind.
TrustResult<> save_trusted_peer(const std::filesystem::path& path, const TrustedPeer& peer);

// Success also when the file is already gone; `Io` otherwise, and the file stays.
TrustResult<> delete_trusted_peer(const std::filesystem::path& path);

}  // namespace brm::discovery
