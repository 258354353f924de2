// The status snapshot the page polls: what the runtime shows of itself, and its JSON form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "network/runtime/runtime_state.h"

namespace brm::runtime {

struct PeerSummary {
  std::string id;
  std::string name;
  bool operator==(const PeerSummary&) const = default;
};

struct PairingSummary {
  std::string id;
  std::string name;
  std::string code;
  bool waiting_for_peer = false;
  bool operator==(const PairingSummary&) const = default;
};

struct StatusSnapshot {
  std::string local_name;
  std::vector<PeerSummary> nearby;
  std::optional<PairingSummary> pairing;
  std::optional<PeerSummary> connected;
  std::optional<PeerSummary> trusted;
  std::optional<std::string> warning;
  bool ready = false;
  bool paused = false;
  bool input_enabled = false;
  bool clipboard_enabled = false;
  bool operator==(const StatusSnapshot&) const = default;
};

// A nearby PC is listed while it was heard less than this long ago.
inline constexpr auto kNearbyFreshness = std::chrono::seconds(8);

// Heard less than 8 whole seconds ago. Monotonic instants never lie ahead; an injected one that
// does counts as just heard.
inline bool heard_recently(base::Clock::time_point last_heard, base::Clock::time_point now) {
  return now - last_heard < kNearbyFreshness;
}

// Everything but the trusted PC, from the state as it is at `now`.
StatusSnapshot snapshot_of(const RuntimeState& state, const std::string& local_name, base::Clock::time_point now);

// The reply of get_status: keys in the page's fixed order.
nlohmann::ordered_json status_json(const StatusSnapshot& status);

}  // namespace brm::runtime
