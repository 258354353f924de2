// The clipboard text receiver fed one connection's offers and chunks. Each step of the input is one
// message: an offer of a text carried in the input (its true digest and length, or changed ones), the
// next genuine piece of that text, a chunk made of raw fields, time passing, or a message of another
// kind. The receiver must hand over exactly the bytes it accepted, refuse what comes too late or
// again, and keep nothing after a refusal, which ends the connection.
#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

#include "byte_script.h"
#include "clipboard/service/clipboard_text_receiver.h"
#include "fuzz_support.h"

namespace {

using namespace brm;
using clipboard::ClipboardTextReceiver;

clipboard::Fingerprint fingerprint(std::uint8_t seed) {
  clipboard::Fingerprint out;
  out.fill(seed);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brm::fuzz::ByteScript script(data, size);
  const clipboard::Fingerprint own_peer = fingerprint(7);
  ClipboardTextReceiver receiver(own_peer);
  base::Clock::time_point now{std::chrono::hours(1)};

  // What the receiver should hold: the offer under way, when it came and the bytes it took so far.
  std::optional<secure::ClipboardOffer> offered;
  base::Clock::time_point offered_at{};
  std::string taken;
  std::string genuine;  // the text the last offer was made from
  std::size_t genuine_sent = 0;
  std::deque<std::uint64_t> completed;

  while (!script.done()) {
    secure::WireMessage message = secure::Ping{};
    switch (script.u8() % 5) {
      case 0: {  // an offer
        const std::uint8_t flags = script.u8();
        secure::ClipboardOffer offer;
        offer.transfer_id = (flags & 8) && !completed.empty() ? completed.back() : script.u8();
        const auto text = script.bytes(script.u16());
        genuine.assign(text.begin(), text.end());
        genuine_sent = 0;
        offer.source = (flags & 1) ? fingerprint(8) : own_peer;
        offer.digest = clipboard::clipboard_text_digest(genuine);
        if (flags & 2) offer.digest[0] ^= 1;
        offer.length = (flags & 4) ? script.u32() : static_cast<std::uint32_t>(genuine.size());
        offer.time = 1'700'000'000;
        message = offer;
        break;
      }
      case 1: {  // the next piece of the offered text, as the other PC cuts it
        const std::size_t want = script.u16() % (clipboard::kClipboardChunkBytes + 1);
        const std::size_t n = std::min(want, genuine.size() - genuine_sent);
        const std::string piece = genuine.substr(genuine_sent, n);
        message = secure::ClipboardChunk{offered ? offered->transfer_id : 1, static_cast<std::uint32_t>(genuine_sent),
                                         secure::Bytes(piece.begin(), piece.end())};
        genuine_sent += n;
        break;
      }
      case 2: {  // a chunk of raw fields
        secure::ClipboardChunk chunk;
        chunk.transfer_id = script.u8();
        chunk.offset = script.u32();
        chunk.data = script.bytes(script.u16());
        message = chunk;
        break;
      }
      case 3:  // time passing, up to 11 minutes in 10 ms steps
        now += std::chrono::milliseconds(10) * script.u16();
        continue;
      default:  // anything else on the connection is not for this receiver
        message = secure::Ping{};
        break;
    }

    const auto* offer = std::get_if<secure::ClipboardOffer>(&message);
    const auto* chunk = std::get_if<secure::ClipboardChunk>(&message);
    auto result = receiver.handle(message, now);
    if (!result) {
      BRM_FUZZ_CHECK(result.error().kind() == secure::ConnectionError::Kind::Frame);
      // A refused offer or chunk leaves nothing half-received behind.
      if (offer || chunk) BRM_FUZZ_CHECK(!receiver.pending());
      return 0;  // a refusal ends the connection
    }
    BRM_FUZZ_CHECK(offer || chunk);
    if (offer) {
      // Accepted: never an id already completed, never an empty or oversized text, only from the peer.
      BRM_FUZZ_CHECK(offer->transfer_id != 0 && offer->length != 0 &&
                     offer->length <= clipboard::kMaxClipboardTextBytes && offer->source == own_peer);
      BRM_FUZZ_CHECK(std::ranges::find(completed, offer->transfer_id) == completed.end());
      BRM_FUZZ_CHECK(*result == nullptr && receiver.pending());
      offered = *offer;
      offered_at = now;
      taken.clear();
      continue;
    }
    BRM_FUZZ_CHECK(offered && chunk->transfer_id == offered->transfer_id && chunk->offset == taken.size());
    BRM_FUZZ_CHECK(now - offered_at <= clipboard::kClipboardChunkDeadline);
    taken.append(chunk->data.begin(), chunk->data.end());
    BRM_FUZZ_CHECK(taken.size() <= offered->length);
    if (*result == nullptr) {
      BRM_FUZZ_CHECK(taken.size() < offered->length && receiver.pending());
      continue;
    }
    // A complete text: exactly the bytes taken, in order, as the offer described them.
    const auto& text = **result;
    BRM_FUZZ_CHECK(!receiver.pending() && taken.size() == offered->length && text.text == taken);
    BRM_FUZZ_CHECK(text.transfer_id == offered->transfer_id && text.source == own_peer &&
                   text.digest == offered->digest && clipboard::clipboard_text_digest(text.text) == text.digest);
    BRM_FUZZ_CHECK(text.text.find('\0') == std::string::npos);
    completed.push_back(text.transfer_id);
    if (completed.size() > clipboard::kRememberedTransfers) completed.pop_front();
    offered.reset();
  }
  return 0;
}
