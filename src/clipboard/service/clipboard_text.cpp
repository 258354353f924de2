/*
 * Turns a clipboard text into wire messages and makes the ids that offers carry.
 * split_clipboard_text checks the text, then emits one offer naming the digest and byte length,
 * followed by the chunks in order. The id functions combine a clock reading with a process-wide
 * counter.
 */
#include "clipboard/service/clipboard_text.h"

#include <algorithm>
#include <atomic>

#include "network/secure/crypto.h"

namespace brm::clipboard {

TextDigest clipboard_text_digest(std::string_view bytes) {
  return secure::crypto::sha256({secure::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())});
}

std::expected<std::vector<secure::WireMessage>, secure::ConnectionError> split_clipboard_text(
    std::uint64_t transfer_id, const Fingerprint& own, std::uint64_t time, std::string_view text) {
  // These are the same limits the receiver applies, checked before anything is built, so a
  // rejected text yields no messages at all.
  if (transfer_id == 0 || text.empty() || text.size() > kMaxClipboardTextBytes ||
      text.find('\0') != std::string_view::npos)
    return std::unexpected(secure::ConnectionError::frame());
  std::vector<secure::WireMessage> messages;
  // The reservation is one offer plus the rounded-up chunk count: with 4096-byte chunks a
  // 10000-byte text reserves 4, with chunks at offsets 0, 4096 and 8192, the last holding 1808
  // bytes.
  messages.reserve(1 + (text.size() + kClipboardChunkBytes - 1) / kClipboardChunkBytes);
  messages.push_back(secure::ClipboardOffer{transfer_id, own, clipboard_text_digest(text), time,
                                            static_cast<std::uint32_t>(text.size())});
  for (std::size_t offset = 0; offset < text.size(); offset += kClipboardChunkBytes) {
    const auto part = text.substr(offset, kClipboardChunkBytes);
    messages.push_back(secure::ClipboardChunk{transfer_id, static_cast<std::uint32_t>(offset),
                                              secure::Bytes(part.begin(), part.end())});
  }
  return messages;
}

namespace {

bool before_1970(std::chrono::system_clock::time_point now) {
  return now.time_since_epoch() < std::chrono::system_clock::duration::zero();
}

}  // namespace

std::optional<ClipboardOfferId> clipboard_offer_id(std::chrono::system_clock::time_point now, std::uint64_t counter) {
  if (before_1970(now)) return std::nullopt;
  const auto since_epoch = now.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const auto whole = static_cast<std::uint64_t>(seconds.count());
  // The multiplication wraps on overflow; for example 2 s and 5 ns with counter 3 gives 2000000005
  // XOR 3 = 2000000006.
  std::uint64_t id = (whole * 1'000'000'000u + static_cast<std::uint64_t>(nanoseconds.count())) ^ counter;
  // A reading 1 ns after 1970 with counter 1 XORs to 0, which the offer checks treat as invalid,
  // so it becomes 1.
  if (id == 0) id = 1;
  return ClipboardOfferId{id, whole};
}

std::optional<ClipboardOfferId> next_clipboard_offer_id() {
  static std::atomic<std::uint64_t> counter{1};
  const auto now = std::chrono::system_clock::now();
  // This is checked here, before fetch_add, so a rejected reading does not use up a counter value.
  if (before_1970(now)) return std::nullopt;
  return clipboard_offer_id(now, counter.fetch_add(1));
}

}  // namespace brm::clipboard
