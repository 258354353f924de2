/*
 * Holds only the most recent write, and each remember replaces it; a copied text is held back only
 * when its digest matches a write made at most 5 s earlier.
 */
#include "clipboard/service/remote_text_memo.h"

namespace brm::clipboard {

bool RemoteTextMemo::should_send(std::string_view text, base::Clock::time_point now) const {
  if (!last_ || now - last_->at > kRemoteTextMemory) return true;
  return clipboard_text_digest(text) != last_->digest;
}

void RemoteTextMemo::remember(const TextDigest& digest, base::Clock::time_point written) {
  last_ = Written{digest, written};
}

}  // namespace brm::clipboard
