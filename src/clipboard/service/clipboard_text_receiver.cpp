/*
 * Reassembles one offered text at a time: an offer opens a pending transfer, and chunks must
 * follow it in order until its declared length is reached; only then are the bytes checked and
 * handed out. Any broken rule ends in `Frame`. drop discards the pending text and remembers its id
 * so that its later chunks pass silently, and completed ids are kept to turn away a repeated
 * offer.
 */
#include "clipboard/service/clipboard_text_receiver.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"

namespace brm::clipboard {

ClipboardTextReceiver::ClipboardTextReceiver(const Fingerprint& expected_source) : expected_source_(expected_source) {}

std::expected<SharedRemoteClipboardText, secure::ConnectionError> ClipboardTextReceiver::handle(
    const secure::WireMessage& message, base::Clock::time_point now) {
  if (const auto* o = std::get_if<secure::ClipboardOffer>(&message)) return offer(*o, now);
  if (const auto* c = std::get_if<secure::ClipboardChunk>(&message)) return chunk(*c, now);
  return std::unexpected(secure::ConnectionError::frame());
}

void ClipboardTextReceiver::drop(const secure::WireMessage& message) {
  pending_.reset();
  if (const auto* o = std::get_if<secure::ClipboardOffer>(&message)) dropped_ = o->transfer_id;
  if (const auto* c = std::get_if<secure::ClipboardChunk>(&message)) dropped_ = c->transfer_id;
}

std::expected<SharedRemoteClipboardText, secure::ConnectionError> ClipboardTextReceiver::refuse() {
  pending_.reset();
  return std::unexpected(secure::ConnectionError::frame());
}

std::expected<SharedRemoteClipboardText, secure::ConnectionError> ClipboardTextReceiver::offer(
    const secure::ClipboardOffer& o, base::Clock::time_point now) {
  // Only the last 64 completed ids are checked, so an offer reusing an older id is accepted again.
  if (o.transfer_id == 0 || o.length == 0 || o.length > kMaxClipboardTextBytes || o.source != expected_source_ ||
      std::ranges::find(completed_, o.transfer_id) != completed_.end())
    return refuse();
  dropped_ = 0;  // the sender has moved on to another text
  // A new offer replaces any text still pending, without error.
  pending_.emplace(Pending{o, now, {}});
  pending_->bytes.reserve(o.length);
  return nullptr;
}

std::expected<SharedRemoteClipboardText, secure::ConnectionError> ClipboardTextReceiver::chunk(
    const secure::ClipboardChunk& c, base::Clock::time_point now) {
  if (!pending_) {
    // The test against 0 keeps an unset dropped_ from matching anything; a chunk of the dropped
    // text is ignored, and any other stray chunk is refused.
    if (c.transfer_id != 0 && c.transfer_id == dropped_) return nullptr;
    return std::unexpected(secure::ConnectionError::frame());
  }
  Pending& p = *pending_;
  // Chunks must arrive back to back: each offset must equal the bytes held so far, so a gap,
  // repeat or reordering is refused. For a 5000-byte offer that means 4096 bytes at 0, then 904 at
  // 4096. The deadline counts from the offer, not from the previous chunk.
  if (c.transfer_id != p.offer.transfer_id || c.offset != p.bytes.size() || c.data.empty() ||
      c.data.size() > kClipboardChunkBytes || p.bytes.size() + c.data.size() > p.offer.length ||
      now - p.arrived > kClipboardChunkDeadline)
    return refuse();
  p.bytes.append(c.data.begin(), c.data.end());
  if (p.bytes.size() < p.offer.length) return nullptr;

  // Pending is cleared before the checks, so a text that fails them leaves nothing pending.
  Pending done = std::move(*std::exchange(pending_, std::nullopt));
  if (!base::is_valid_utf8(done.bytes) || done.bytes.find('\0') != std::string::npos ||
      clipboard_text_digest(done.bytes) != done.offer.digest)
    return std::unexpected(secure::ConnectionError::frame());
  completed_.push_back(done.offer.transfer_id);
  if (completed_.size() > kRememberedTransfers) completed_.pop_front();
  return std::make_shared<const RemoteClipboardText>(RemoteClipboardText{
      std::move(done.bytes), done.offer.transfer_id, done.offer.source, done.offer.time, done.offer.digest});
}

}  // namespace brm::clipboard
