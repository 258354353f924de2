// Sends one clipboard text to the other PC as an offer and its chunks, one message at a time.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "clipboard/service/clipboard_text.h"
#include "network/secure/connection_error.h"
#include "network/secure/wire_message.h"

namespace brm::clipboard {

class ClipboardTextSender {
 public:
  // Hands one message to the connection (the runtime's data queue, which waits a while for room).
  using SendMessage =
      std::function<boost::asio::awaitable<std::expected<void, secure::ConnectionError>>(secure::WireMessage)>;

  // `own`: this PC's fingerprint, which every offer names as its source.
  ClipboardTextSender(const Fingerprint& own, SendMessage send);

  // Under a fresh offer id, letting other tasks run between the messages. `Frame` for a text that
  // cannot go (empty, too long, with a NUL, or a system clock before 1970), nothing sent; else the first failed send's error,
  // after which nothing more of the text is sent.
  boost::asio::awaitable<std::expected<void, secure::ConnectionError>> send_text(std::string text) const;

 private:
  Fingerprint own_;
  SendMessage send_;
};

}  // namespace brm::clipboard
