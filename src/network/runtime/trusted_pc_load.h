// The runtime's one way to read the trusted PC at creation.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "network/secure/connection_error.h"

namespace brm::runtime {

inline constexpr std::string_view kTrustedPcFileName = "trusted-peer-v1.json";

// Interim record until the trusted-PC file module joins this tree; it will be replaced by that
// module's record, which keeps the same id()/name() reading side.
class TrustedPeer {
 public:
  TrustedPeer(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  bool operator==(const TrustedPeer&) const = default;

 private:
  std::string id_;
  std::string name_;
};

// None when the file does not exist; an error stops creation.
std::expected<std::optional<TrustedPeer>, secure::ConnectionError> load_trusted_pc(const std::filesystem::path& path);

}  // namespace brm::runtime
