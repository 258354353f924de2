// The page's loopback channel: serves the embedded page and carries the page's
// commands and the program's events over HTTP on 127.0.0.1, guarded by a
// per-launch secret.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/embedded_assets.h"
#include "shell/shell.h"

namespace brm::shell {

struct ChannelConfig {
  std::string content_security_policy;
  std::span<const EmbeddedAsset> assets;
  // A command body above this size is refused with 413.
  std::size_t body_limit = 64 * 1024;
  std::size_t header_limit = 8 * 1024;
  // Time allowed to receive one whole request, headers and body; an idle
  // keep-alive connection is closed after it too.
  std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(30);
  // Time allowed to send one response or one event block.
  std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(30);
  // A comment line keeps idle event streams open through proxies and lets
  // the channel notice listeners that went away.
  std::chrono::steady_clock::duration keep_alive_interval = std::chrono::seconds(15);
  // Events a listener may have waiting before it is dropped as stuck.
  std::size_t listener_backlog = 256;
};

// Receives each well-formed, authorised command on the channel's thread, in
// the order the requests arrived. The invocation's responder answers it.
using CommandSink = std::function<void(Invocation)>;

class Channel {
 public:
  // `io` must outlive the channel and run on one thread (the task thread).
  Channel(boost::asio::io_context& io, ChannelConfig config, CommandSink sink);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Binds 127.0.0.1 on an ephemeral port, makes the secret and starts
  // accepting. Call once, from any thread.
  Result<> start();
  // Closes the listener, every connection and every event stream, and waits
  // until they are closed (or the io_context no longer runs). Any thread but
  // the io_context's own; idempotent.
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>/#token=<secret>". It carries the secret: hand it
  // only to the browser, never log or store it. Empty before start().
  std::string page_url() const;

  // Whether a page has its event stream open, that is, a page is connected. Any thread.
  bool has_listeners() const;

  // Queues the event for every current listener; any thread.
  Result<> emit(std::string_view event);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A command name, or an event named in the page's address: 1 to 64 ASCII
// letters, digits, '-' and '_', so it cannot change the rest of a request
// line or an address.
bool is_plain_name(std::string_view name);

// Compares two secrets in time that depends only on `expected`'s length.
bool constant_time_equal(std::string_view given, std::string_view expected);

}  // namespace brm::shell
