// The short memory of the last text written here from the other PC, so that copying it is not sent back.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "clipboard/service/clipboard_text.h"

namespace brm::clipboard {

// A write this recent still counts; exactly this long ago too.
inline constexpr auto kRemoteTextMemory = std::chrono::seconds(5);

class RemoteTextMemo {
 public:
  // Whether the clipboard service may send `text`, copied here at `now`.
  bool should_send(std::string_view text, base::Clock::time_point now) const;
  // A text from the other PC, with this digest, was written to the clipboard at `written`.
  void remember(const TextDigest& digest, base::Clock::time_point written);

 private:
  struct Written {
    TextDigest digest;
    base::Clock::time_point at;
  };
  std::optional<Written> last_;
};

}  // namespace brm::clipboard
