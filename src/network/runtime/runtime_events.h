// The values the runtime's broadcasts carry from the connection to the services.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/cancellation.h"
#include "network/runtime/addresses.h"
#include "network/secure/wire_message.h"

namespace brm::clipboard {
// A complete, verified clipboard text from the other PC; defined by the clipboard text receiver.
struct RemoteClipboardText;
}  // namespace brm::clipboard

namespace brm::runtime {

// Where along which edge of the primary screen the edge cue flashes.
struct EdgeCueRequest {
  std::uint8_t edge = 0;        // 0 left, 1 right, 2 above, 3 below
  std::uint16_t position = 0;   // 0 top or left end .. 65535 the other end
  bool operator==(const EdgeCueRequest&) const = default;
};

using SharedRemoteClipboardText = std::shared_ptr<const clipboard::RemoteClipboardText>;

// A file offer as received on a connection, with what a fetch needs to reach the offering PC.
struct RemoteFileOffer {
  secure::FileOffer offer;
  std::string peer_id;
  IpAddress peer_address;
  // A child of the connection's token: the fetch ends with the connection.
  base::CancellationToken token;
};

// Sharing was paused here, or the other PC said `Pause`.
struct PauseEvent {
  bool operator==(const PauseEvent&) const = default;
};

}  // namespace brm::runtime
