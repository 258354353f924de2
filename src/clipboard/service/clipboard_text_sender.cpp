/*
 * Wraps split_clipboard_text with a fresh offer id and passes its messages, one by one, to the
 * send callback given at construction.
 */
#include "clipboard/service/clipboard_text_sender.h"

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brm::clipboard {

namespace asio = boost::asio;

ClipboardTextSender::ClipboardTextSender(const Fingerprint& own, SendMessage send)
    : own_(own), send_(std::move(send)) {}

asio::awaitable<std::expected<void, secure::ConnectionError>> ClipboardTextSender::send_text(std::string text) const {
  const auto id = next_clipboard_offer_id();
  if (!id) co_return std::unexpected(secure::ConnectionError::frame());  // a clock before 1970: skipped
  auto messages = split_clipboard_text(id->transfer_id, own_, id->time, text);
  if (!messages) co_return std::unexpected(messages.error());
  for (auto& message : *messages) {
    // Each message is moved out, since the vector is not used again; the first failure is returned
    // as is, and the rest of the text stays unsent.
    auto sent = co_await send_(std::move(message));
    if (!sent) co_return sent;
    // One text never holds the loop: other tasks run between its chunks.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  co_return std::expected<void, secure::ConnectionError>{};
}

}  // namespace brm::clipboard
