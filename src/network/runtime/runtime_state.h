// Everything of the peer runtime that changes: pairing, connection, nearby PCs, warning and flags.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/oneshot.h"
#include "network/runtime/addresses.h"
#include "network/secure/wire_message.h"

namespace brm::runtime {

// A PC heard by discovery, with the address to dial it at.
struct NearbyPeer {
  std::string id;
  std::string name;
  DialAddress address;
  bool operator==(const NearbyPeer&) const = default;
};

// One address that advertisements gave for a PC, and when it was last given.
struct HeardAddress {
  DialAddress address;
  base::Clock::time_point last_heard;
};

struct NearbyEntry {
  NearbyPeer peer;  // as the latest advertisement gave it
  base::Clock::time_point last_heard;
  // Advertisements are not authenticated: anyone can claim this id with another address. So every
  // address heard for it lately is kept (one per IP address, see nearby.h), and the dial tries them
  // all, starting where the id last proved itself.
  std::vector<HeardAddress> addresses;
  std::optional<Ipv4Address> proven_at;     // where a handshake last proved this id
  std::optional<Ipv4Address> last_dialled;  // where the last dial of it connected
};

inline constexpr std::size_t kMaxNearbyPeers = 64;

// A pairing waiting for the local user's answer (or, once answered, for the other PC).
struct PendingPairing {
  // Taken exactly once: to send the local answer (true = allow), or dropped
  // unsent on a pause, which the connection reads as a denial.
  std::optional<base::OneshotSender<bool>> reply;
  std::string id;
  std::string name;
  std::string code;  // six decimal digits
  bool waiting_for_peer = false;
};

// The empty message of `release_queue`: release all remote input still held here.
struct ReleaseSignal {};

inline constexpr std::size_t kInputQueueCapacity = 32;
// Places of the input queue that only a `Return` may take. Every other message is refused while no
// more places than these are free, so the `Return` that hands control back finds room whenever the
// `Enter` it answers was queued: a lost one would leave the other PC entered with its keys and
// buttons down and would have it refuse the next `Enter`.
inline constexpr std::size_t kInputPlacesKeptForReturn = 1;
inline constexpr std::size_t kDataQueueCapacity = 2;
inline constexpr std::size_t kUrgentQueueCapacity = 4;
inline constexpr std::size_t kReleaseQueueCapacity = 1;

// The one connected PC; the receiving ends of its queues stay with the connection task.
struct ConnectedPeer {
  std::string id;
  std::string name;
  // Cancelling it ends the connection and every file transfer holding a child of it.
  base::CancellationToken connection_token;
  base::Sender<secure::WireMessage> input_queue;
  base::Sender<secure::WireMessage> data_queue;
  base::Sender<secure::WireMessage> urgent_queue;  // `Pause` only; sent first on every turn
  base::Sender<ReleaseSignal> release_queue;
  IpAddress address;
};

struct RuntimeState {
  std::optional<PendingPairing> pairing;
  std::optional<std::string> connecting_id;
  std::optional<ConnectedPeer> connected;
  std::optional<std::string> warning;
  std::map<std::string, NearbyEntry> nearby;  // by device id
  bool ready = false;
  bool paused = false;
  bool input_enabled = false;
  bool clipboard_enabled = false;
};

}  // namespace brm::runtime
