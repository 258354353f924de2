// Clipboard text on the control connection: the text as delivered, its digest, and its cutting into an offer and chunks.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/windows/clipboard_rules.h"
#include "network/secure/connection_error.h"
#include "network/secure/device_identity.h"
#include "network/secure/wire_message.h"

namespace brm::clipboard {

inline constexpr std::size_t kClipboardChunkBytes = secure::kMaxClipboardChunkData;

// The 32 bytes a device id spells: what an offer names as its source.
using Fingerprint = secure::DeviceFingerprint;
using TextDigest = std::array<std::uint8_t, 32>;

// A complete, verified text from the other PC.
struct RemoteClipboardText {
  std::string text;
  std::uint64_t transfer_id = 0;
  Fingerprint source{};
  std::uint64_t time = 0;  // the sender's clock, seconds since 1970; carried along, never tested
  TextDigest digest{};
};

using SharedRemoteClipboardText = std::shared_ptr<const RemoteClipboardText>;

// SHA-256 of the text's UTF-8 bytes.
TextDigest clipboard_text_digest(std::string_view bytes);

// The offer, then one chunk per 4096 bytes. `Frame` for a transfer id of 0, an empty text, one of
// more than 262144 bytes or one with a NUL byte; the caller only skips such a text.
std::expected<std::vector<secure::WireMessage>, secure::ConnectionError> split_clipboard_text(
    std::uint64_t transfer_id, const Fingerprint& own, std::uint64_t time, std::string_view text);

struct ClipboardOfferId {
  std::uint64_t transfer_id = 0;
  std::uint64_t time = 0;  // seconds of the same clock reading
};

// Nanoseconds since 1970 as a wrapping count, XOR `counter`; never 0. Nothing for a clock before
// 1970, which has no such count: the text is then not sent.
std::optional<ClipboardOfferId> clipboard_offer_id(std::chrono::system_clock::time_point now, std::uint64_t counter);
// The id of the next offer this process sends: the system clock and a process-wide counter from 1,
// which a clock before 1970 leaves untouched.
std::optional<ClipboardOfferId> next_clipboard_offer_id();

}  // namespace brm::clipboard
