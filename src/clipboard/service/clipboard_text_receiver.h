// Checks and reassembles the clipboard texts one connection receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>

#include "base/clock.h"
#include "clipboard/service/clipboard_text.h"
#include "network/secure/connection_error.h"
#include "network/secure/wire_message.h"

namespace brm::clipboard {

// A chunk later than this after its offer is refused; exactly this late still passes.
inline constexpr auto kClipboardChunkDeadline = std::chrono::seconds(15);
// How many completed transfer ids are remembered, to refuse a replayed offer.
inline constexpr std::size_t kRememberedTransfers = 64;

// One per connection, used only by its task. Every refusal is `Frame` and ends the connection.
class ClipboardTextReceiver {
 public:
  // `expected_source`: the connected PC's fingerprint, the only source an offer may name.
  explicit ClipboardTextReceiver(const Fingerprint& expected_source);

  // One offer or chunk received at `now`: a complete text, null while none is complete yet, or `Frame`.
  std::expected<SharedRemoteClipboardText, secure::ConnectionError> handle(const secure::WireMessage& message,
                                                                         base::Clock::time_point now);

  // An offer or chunk that arrives while this PC does not share its clipboard (paused, or sharing
  // off): the text it belongs to is dropped whole, and the rest of its chunks are ignored when they
  // come after a resume, so that a quick resume neither closes the connection nor pastes a torn text.
  void drop(const secure::WireMessage& message);

  bool pending() const { return pending_.has_value(); }

 private:
  struct Pending {
    secure::ClipboardOffer offer;
    base::Clock::time_point arrived;
    std::string bytes;
  };

  std::expected<SharedRemoteClipboardText, secure::ConnectionError> offer(const secure::ClipboardOffer& offer,
                                                                        base::Clock::time_point now);
  std::expected<SharedRemoteClipboardText, secure::ConnectionError> chunk(const secure::ClipboardChunk& chunk,
                                                                        base::Clock::time_point now);
  std::expected<SharedRemoteClipboardText, secure::ConnectionError> refuse();

  Fingerprint expected_source_;
  std::deque<std::uint64_t> completed_;
  std::optional<Pending> pending_;
  std::uint64_t dropped_ = 0;  // the transfer whose remaining chunks are ignored; 0 for none
};

}  // namespace brm::clipboard
