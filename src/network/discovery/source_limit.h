// Flood protection for discovery: how many datagrams one source address may have read per second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "base/clock.h"

namespace brm::discovery {

// A copy of the program sends a PC about one datagram a second (its broadcast, a neighbour probe,
// its answers), so far more from one address is a flood. Reading it all would leave the socket's
// buffer full, and the other PCs' datagrams would be dropped by the system unread.
class SourceLimit {
 public:
  static constexpr std::size_t kPerSecond = 20;
  static constexpr std::size_t kSources = 256;  // per second; more distinct senders wait for the next one

  // True when a datagram from `source` (an IPv4 address as a number) may be read at `now`.
  bool admit(std::uint32_t source, base::Clock::time_point now);

 private:
  base::Clock::time_point window_start_{};
  bool started_ = false;
  std::unordered_map<std::uint32_t, std::size_t> counts_;
};

}  // namespace brm::discovery
