/*
 * Serves a page and its command and event traffic over HTTP on a loopback port the system picks,
 * guarded by a random 64-hex-digit bearer token carried in the page URL's fragment. Channel::start
 * opens the acceptor and spawns accept_loop; each connection runs serve, which reads a header and
 * lets route check Host, Origin, method and token. It then answers an embedded asset, opens an
 * event stream, or reads a JSON command body and hands it to the sink, whose Responder posts the
 * answer back for reply_then_serve to write before serving resumes. Connection, listener and
 * awaiting state is touched only on the strand; emit and stop reach it by posting.
 */
#include "shell/channel.h"

#include <atomic>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <nlohmann/json.hpp>

#include "base/os_random.h"
#include "shell/json_reply.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace brm::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

// Completions come back as tuples led by an error code instead of throwing, so every co_await
// checks ec itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// 32 random bytes become a 64-character lowercase hex token.
constexpr std::size_t kSecretBytes = 32;

// Each byte becomes two digits, high nibble first: 0x3a gives "3a", 0x05 gives "05".
std::string to_hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

// An event name ends up inside an event-stream line: no line breaks, nothing empty.
bool valid_event_name(std::string_view name) {
  // The 128-character cap bounds the line emit builds from the name.
  if (name.empty() || name.size() > 128) return false;
  for (char ch : name) {
    if (ch == '\r' || ch == '\n' || ch == '\0') return false;
  }
  return true;
}

// Whether an Accept-Encoding header admits Brotli: "br" or "*" with a weight
// above zero. No header at all admits only the plain bytes.
bool accepts_brotli(std::string_view accept_encoding) {
  // True only for "0", "0." or "0." followed by zeros, such as "0.000"; "0.5", "1" and an empty
  // weight count as acceptance.
  const auto zero_weight = [](std::string_view q) {
    if (q.empty() || q.front() != '0') return false;
    q.remove_prefix(1);
    if (q.empty()) return true;
    if (q.front() != '.') return false;
    return q.find_first_not_of('0', 1) == std::string_view::npos;
  };
  // An explicit br entry wins over "*": "br;q=0, *" gives false, while "gzip, *" gives true
  // through the star.
  bool brotli = false, star = false, brotli_named = false;
  for (const auto& [coding, params] : http::ext_list(accept_encoding)) {
    bool refused = false;
    for (const auto& [name, value] : params) {
      // If q appears more than once, the last one decides.
      if (beast::iequals(name, "q")) refused = zero_weight(value);
    }
    if (beast::iequals(coding, "br")) {
      brotli_named = true;
      brotli = !refused;
    } else if (coding == "*") {
      star = !refused;
    }
  }
  return brotli_named ? brotli : star;
}

// The buffer lives as long as the connection, so bytes read past one request stay for the next
// read on a kept-alive connection.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
};

// An open event stream.
struct Listener {
  // The timer runs on the strand and serves pump_events as a cancellable sleep: cancel() wakes it
  // when an event is queued or the listener closes.
  Listener(std::shared_ptr<Connection> c, const Strand& strand) : connection(std::move(c)), wake(strand) {}
  std::shared_ptr<Connection> connection;
  std::deque<std::string> queue;
  asio::steady_timer wake;
  bool closed = false;

  // Idempotent; shutting and closing the socket fails the pending read and write, and cancelling
  // the timer ends the wait, so both of the listener's coroutines finish.
  void close() {
    if (closed) return;
    closed = true;
    beast::error_code ignored;
    connection->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection->stream.socket().close(ignored);
    wake.cancel();
  }
};

using StringResponse = http::response<http::string_body>;

// What the router decided about a request whose header has been read.
enum class Route { Refused, Asset, Events, Invoke };

}  // namespace

// Accepts 1 to 64 ASCII letters, digits, '_' or '-': "save-file" passes, while "a/b", "x.y" and
// "%2e" do not.
bool is_plain_name(std::string_view name) {
  constexpr std::size_t kMaxName = 64;
  if (name.empty() || name.size() > kMaxName) return false;
  for (char ch : name) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                    ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

// The loop always runs over all of expected and ORs every byte difference into diff, with no early
// exit at the first mismatch; bytes past the end of given compare as 0, and a length mismatch
// alone already makes diff nonzero.
bool constant_time_equal(std::string_view given, std::string_view expected) {
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

// Coroutines and posted handlers each hold a shared_ptr to Impl, so it outlives the Channel until
// they finish.
struct Channel::Impl : std::enable_shared_from_this<Impl> {
  // The acceptor is bound to the strand, so its completions run there with the rest of the
  // strand-only state.
  Impl(asio::io_context& io, ChannelConfig config, CommandSink sink)
      : io(io), strand(asio::make_strand(io)), config(std::move(config)), sink(std::move(sink)), acceptor(strand) {}

  asio::io_context& io;
  Strand strand;
  const ChannelConfig config;
  const CommandSink sink;
  tcp::acceptor acceptor;

  // Written once by start() before any connection exists.
  std::string token;
  std::string expected_host;
  std::string expected_origin;
  // Nonzero means start() succeeded; Channel::start uses it as its guard, and port() reads it from
  // any thread.
  std::atomic<std::uint16_t> port{0};
  // page_url() may be called from any thread, so url is read and written under this lock.
  mutable std::mutex url_mutex;
  std::string url;

  // Touched only on the strand.
  bool stopped = false;
  // Weak entries keep no connection alive; they exist so stop_on_strand can close the ones still
  // open.
  std::list<std::weak_ptr<Connection>> connections;
  std::list<std::shared_ptr<Listener>> listeners;
  // The size of `listeners`, for other threads.
  std::atomic<std::size_t> listener_count{0};
  // Must follow every change to listeners, or has_listeners() reports a stale count.
  void listeners_changed() { listener_count = listeners.size(); }
  // Both pump_events and watch_listener call this for the same listener; close() is idempotent and
  // removing an absent entry does nothing.
  void drop_listener(const std::shared_ptr<Listener>& listener) {
    listener->close();
    listeners.remove(listener);
    listeners_changed();
  }
  // Connections whose command is with the application; the responder holds
  // only weak references, so nothing of the channel outlives it in app code.
  std::unordered_map<Connection*, std::shared_ptr<Connection>> awaiting;

  Result<> start();
  void stop_on_strand();

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(std::shared_ptr<Connection> c);
  asio::awaitable<void> reply_then_serve(std::shared_ptr<Connection> c, StringResponse response);
  asio::awaitable<void> pump_events(std::shared_ptr<Listener> listener);
  asio::awaitable<void> watch_listener(std::shared_ptr<Listener> listener);

  // On Refused the response is left in refusal; on Invoke the command name is left in command.
  Route route(const http::request_parser<http::string_body>& parser, StringResponse& refusal, std::string& command);
  StringResponse response(http::status status, unsigned version, std::string body,
                          std::string_view content_type = "application/json") const;
  StringResponse refusal(http::status status, unsigned version, std::string_view text) const;
  void add_common_headers(http::fields& fields) const;
  const EmbeddedAsset* find_asset(std::string_view target) const;
  void hand_over(std::shared_ptr<Connection> c, std::string command, std::string body, unsigned version,
                 bool keep_alive);
  void queue_event(std::string block);

  template <class Message>
  asio::awaitable<bool> write(Connection& c, Message& message) {
    // Each message gets its own write deadline; any error, the timeout included, yields false.
    c.stream.expires_after(config.write_timeout);
    auto [ec, n] = co_await http::async_write(c.stream, message, use_tuple);
    co_return !ec;
  }
  void close(Connection& c) {
    beast::error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    c.stream.socket().close(ignored);
  }
};

Result<> Channel::Impl::start() {
  // The token is drawn from the operating system's random source; if none is available the channel
  // does not start.
  std::array<unsigned char, kSecretBytes> secret{};
  if (!base::fill_os_random(secret)) return std::unexpected("The system could not provide a secret for the page");
  token = to_hex(secret);
  // The raw bytes are zeroed once the hex form exists.
  secret.fill(0);

  beast::error_code ec;
  // IPv4 only: the bind, expected_host and the URL all use 127.0.0.1.
  acceptor.open(tcp::v4(), ec);
#ifdef _WIN32
  if (!ec) {
    // Without it another program could bind the same loopback port and take our connections.
    BOOL on = TRUE;
    ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
  }
#endif
  // Port 0 lets the system choose a free port, read back through local_endpoint.
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint local;
  if (!ec) local = acceptor.local_endpoint(ec);
  // Any failure closes the acceptor and leaves port at 0, so start() may be tried again.
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return std::unexpected("Cannot open the page channel: " + ec.message());
  }
  port = local.port();
  expected_host = "127.0.0.1:" + std::to_string(local.port());
  expected_origin = "http://" + expected_host;
  {
    std::lock_guard lock(url_mutex);
    url = expected_origin + "/#token=" + token;
  }
  // The acceptor is open before the loop is spawned, and self keeps Impl alive for as long as it
  // runs.
  asio::co_spawn(strand, [self = shared_from_this()] { return self->accept_loop(); }, asio::detached);
  return {};
}

// Idempotent; clearing awaiting drops the strong references, so a later Responder finds its
// connection expired and writes nothing.
void Channel::Impl::stop_on_strand() {
  if (stopped) return;
  stopped = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  for (auto& listener : listeners) listener->close();
  listeners.clear();
  listeners_changed();
  for (auto& weak : connections) {
    if (auto c = weak.lock()) close(*c);
  }
  connections.clear();
  awaiting.clear();
}

asio::awaitable<void> Channel::Impl::accept_loop() {
  auto self = shared_from_this();
  while (!stopped) {
    auto [ec, socket] = co_await acceptor.async_accept(strand, use_tuple);
    // Closing the acceptor in stop_on_strand ends a pending accept with operation_aborted.
    if (stopped || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: pause instead of spinning.
      asio::steady_timer pause(strand, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    auto c = std::make_shared<Connection>(std::move(socket));
    // Expired entries are pruned on each accept, so the list grows only with connections still
    // alive.
    connections.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
    connections.push_back(c);
    asio::co_spawn(strand, serve(std::move(c)), asio::detached);
  }
}

void Channel::Impl::add_common_headers(http::fields& fields) const {
  if (!config.content_security_policy.empty())
    fields.set("Content-Security-Policy", config.content_security_policy);
  // Responses are never cached, since command replies and events change.
  fields.set(http::field::cache_control, "no-store");
  fields.set("X-Content-Type-Options", "nosniff");
}

// prepare_payload sets Content-Length from the body, which keep-alive needs to frame the next
// request.
StringResponse Channel::Impl::response(http::status status, unsigned version, std::string body,
                                       std::string_view content_type) const {
  StringResponse res{status, version};
  add_common_headers(res);
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// The body is a JSON string built by json_string_reply, so the page can read errors like any other
// reply.
StringResponse Channel::Impl::refusal(http::status status, unsigned version, std::string_view text) const {
  auto res = response(status, version, json_string_reply(text));
  if (status == http::status::unauthorized) res.set(http::field::www_authenticate, "Bearer");
  if (status == http::status::method_not_allowed) res.set(http::field::allow, "GET, POST");
  // The body of a refused request may still be on the wire; do not try to read past it.
  res.keep_alive(false);
  return res;
}

// The query is cut off first: "/app.js?v=2" looks up "/app.js", and "/" looks up "/index.html".
// Matching is exact, and assets with an empty path never match.
const EmbeddedAsset* Channel::Impl::find_asset(std::string_view target) const {
  target = target.substr(0, target.find('?'));
  if (target == "/") target = "/index.html";
  for (const auto& asset : config.assets) {
    if (!asset.path.empty() && asset.path == target) return &asset;
  }
  return nullptr;
}

// Checks run in a fixed order: Host and Origin, then method, then token, then command name or
// asset. A request with the wrong Host gets 403 whatever else it carries.
Route Channel::Impl::route(const http::request_parser<http::string_body>& parser, StringResponse& refused,
                           std::string& command) {
  const auto& req = parser.get();
  const unsigned version = req.version();
  auto refuse = [&](http::status status, std::string_view text) {
    refused = refusal(status, version, text);
    return Route::Refused;
  };

  // A page of another site, or a DNS name rebound to 127.0.0.1, carries another Host or Origin.
  if (req.count(http::field::host) != 1 || req[http::field::host] != expected_host)
    return refuse(http::status::forbidden, "Forbidden");
  // Two Origin headers are refused; a missing Origin is accepted, and Host alone decides.
  if (req.count(http::field::origin) > 1) return refuse(http::status::forbidden, "Forbidden");
  if (req.count(http::field::origin) == 1 && req[http::field::origin] != expected_origin)
    return refuse(http::status::forbidden, "Forbidden");

  const std::string_view target = req.target();
  constexpr std::string_view invoke_prefix = "/invoke/";
  // Any target under "/invoke/" is a command, exactly "/events" is the stream, and anything else
  // is an asset lookup.
  const bool is_invoke = target.starts_with(invoke_prefix);
  const bool is_events = target == "/events";

  // Commands take only POST and everything else only GET, so HEAD on an asset gets 405.
  if (is_invoke && req.method() != http::verb::post) return refuse(http::status::method_not_allowed, "Method not allowed");
  if (!is_invoke && req.method() != http::verb::get) return refuse(http::status::method_not_allowed, "Method not allowed");

  if (is_invoke || is_events) {
    constexpr std::string_view bearer = "Bearer ";
    // An Authorization header that is absent or repeated counts as empty and fails the check.
    const std::string_view auth = req.count(http::field::authorization) == 1
                                      ? std::string_view(req[http::field::authorization])
                                      : std::string_view();
    // The prefix is case-sensitive with one space: "bearer <token>" is refused.
    if (!auth.starts_with(bearer) || !constant_time_equal(auth.substr(bearer.size()), token))
      return refuse(http::status::unauthorized, "Not authorised");
  }
  if (is_events) return Route::Events;
  if (is_invoke) {
    // The name is the rest of the target: "/invoke/save?x=1" gives "save?x=1", which is_plain_name
    // rejects with 400.
    command = std::string(target.substr(invoke_prefix.size()));
    if (!is_plain_name(command)) return refuse(http::status::bad_request, "Unknown command");
    return Route::Invoke;
  }
  if (!find_asset(target)) return refuse(http::status::not_found, "Not found");
  return Route::Asset;
}

asio::awaitable<void> Channel::Impl::serve(std::shared_ptr<Connection> c) {
  auto self = shared_from_this();
  for (;;) {
    http::request_parser<http::string_body> parser;
    // The header limit is enforced while reading; exceeding it is answered with 431 below.
    parser.header_limit(static_cast<std::uint32_t>(config.header_limit));
    // The body limit is applied once the request is known to be authorised: a
    // stranger learns nothing but 401/403 whatever length it declares.
    parser.body_limit(boost::none);
    // The deadline covers the header read and, for commands, the body read as well.
    c->stream.expires_after(config.read_timeout);
    auto [ec, n] = co_await http::async_read_header(c->stream, c->buffer, parser, use_tuple);
    // Checked after each await, since stop_on_strand may have run while this coroutine was
    // suspended.
    if (stopped) co_return;
    if (ec) {
      if (ec == http::error::header_limit) {
        // HTTP/1.1 is assumed because no header was parsed to give the request's version.
        auto res = refusal(http::status::request_header_fields_too_large, 11, "Request headers are too large");
        co_await write(*c, res);
      }
      close(*c);
      co_return;
    }

    StringResponse refused;
    std::string command;
    const Route decided = route(parser, refused, command);
    const unsigned version = parser.get().version();
    const bool keep_alive = parser.get().keep_alive();

    if (decided == Route::Refused) {
      co_await write(*c, refused);
      close(*c);
      co_return;
    }
    if (decided == Route::Asset) {
      const EmbeddedAsset* asset = find_asset(parser.get().target());
      // Brotli is sent if the client accepts it or if the asset has no plain bytes; asset is not
      // null, as route found it for the same target.
      const bool brotli = accepts_brotli(parser.get()[http::field::accept_encoding]) || asset->plain.empty();
      const auto bytes = brotli ? asset->brotli : asset->plain;
      http::response<http::span_body<const char>> res{http::status::ok, version};
      add_common_headers(res);
      res.set(http::field::content_type, asset->content_type);
      if (brotli) res.set(http::field::content_encoding, "br");
      res.set(http::field::vary, "Accept-Encoding");
      res.body() = {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
      // A GET that carries a body leaves bytes we will not read: end the connection after the answer.
      res.keep_alive(keep_alive && parser.is_done());
      // prepare_payload sets Content-Length from the span, so the client can find the end of the
      // body on a kept-alive connection.
      res.prepare_payload();
      // On success with keep-alive, the loop reads the next request with the same buffer.
      if (!co_await write(*c, res) || !res.keep_alive()) {
        close(*c);
        co_return;
      }
      continue;
    }
    if (decided == Route::Events) {
      http::response<http::empty_body> res{http::status::ok, version};
      add_common_headers(res);
      res.set(http::field::content_type, "text/event-stream");
      // The stream ends when the connection does.
      res.keep_alive(false);
      // Listening starts now: an event emitted while the header is on its way is not lost.
      auto listener = std::make_shared<Listener>(c, strand);
      listeners.push_back(listener);
      listeners_changed();
      if (!co_await write(*c, res)) {
        drop_listener(listener);
        co_return;
      }
      // The stream has no overall deadline; pump_events sets a write deadline for each chunk.
      c->stream.expires_never();
      // Two coroutines share the listener, one writing and one watching for the page to leave;
      // whichever ends first drops it, which also ends the other.
      asio::co_spawn(strand, pump_events(listener), asio::detached);
      asio::co_spawn(strand, watch_listener(listener), asio::detached);
      co_return;
    }

    // A command: read its body under the same time limit.
    if (parser.content_length() && *parser.content_length() > config.body_limit) {
      // A declared Content-Length over the limit is refused before any body byte is read; a body
      // without one is caught by body_limit during the read.
      auto res = refusal(http::status::payload_too_large, version, "The command body is too large");
      co_await write(*c, res);
      close(*c);
      co_return;
    }
    // The limit is applied only now, after route has authorised the request.
    parser.body_limit(config.body_limit);
    auto [body_ec, body_n] = co_await http::async_read(c->stream, c->buffer, parser, use_tuple);
    if (stopped) co_return;
    if (body_ec) {
      if (body_ec == http::error::body_limit) {
        auto res = refusal(http::status::payload_too_large, version, "The command body is too large");
        co_await write(*c, res);
      }
      close(*c);
      co_return;
    }
    // The application may take long to answer, so the connection keeps no deadline while it waits.
    c->stream.expires_never();
    hand_over(c, std::move(command), std::move(parser.get().body()), version, keep_alive);
    // The answer comes through the responder and continues this connection.
    co_return;
  }
}

void Channel::Impl::hand_over(std::shared_ptr<Connection> c, std::string command, std::string body,
                              unsigned version, bool keep_alive) {
  // The body was read in full, so a malformed command still leaves the connection usable and
  // keep-alive is honoured.
  auto answer_now = [&](std::string_view text) {
    auto res = refusal(http::status::bad_request, version, text);
    res.keep_alive(keep_alive);
    asio::co_spawn(strand, reply_then_serve(c, std::move(res)), asio::detached);
  };
  // Parses without exceptions: invalid JSON comes back as a discarded value.
  auto args = nlohmann::json::parse(body, nullptr, false);
  if (args.is_discarded()) return answer_now("The command body is not valid JSON");
  if (!args.is_object()) return answer_now("The command arguments must be a JSON object");

  // awaiting keeps the connection alive while the Responder holds only weak references to it and
  // to Impl.
  awaiting.emplace(c.get(), c);
  std::weak_ptr<Impl> weak_self = weak_from_this();
  std::weak_ptr<Connection> weak_connection = c;
  // The Responder posts to the strand, so it may be called from any thread; if Impl or the
  // connection is gone, or the channel has stopped, the answer is dropped.
  Responder responder([weak_self, weak_connection, version, keep_alive](bool ok, std::string body_json) {
    auto self = weak_self.lock();
    if (!self) return;
    asio::post(self->strand, [self, weak_connection, ok, version, keep_alive, body = std::move(body_json)]() mutable {
      auto connection = weak_connection.lock();
      if (!connection || self->stopped) return;
      self->awaiting.erase(connection.get());
      // ok gives 200, anything else 400; the body is sent as given with the application/json
      // default.
      auto res = self->response(ok ? http::status::ok : http::status::bad_request, version, std::move(body));
      res.keep_alive(keep_alive);
      asio::co_spawn(self->strand, self->reply_then_serve(std::move(connection), std::move(res)), asio::detached);
    });
  });
  // The arguments are shared as a const object, so the application can pass them on without
  // copying.
  sink(Invocation{std::move(command), std::make_shared<const nlohmann::json>(std::move(args)),
                  std::move(responder)});
}

asio::awaitable<void> Channel::Impl::reply_then_serve(std::shared_ptr<Connection> c, StringResponse res) {
  auto self = shared_from_this();
  if (stopped) co_return;
  if (!co_await write(*c, res) || !res.keep_alive()) {
    close(*c);
    co_return;
  }
  // After the reply, the same connection goes back to reading requests.
  co_await serve(std::move(c));
}

// With nothing queued, the coroutine sleeps until keep_alive_interval passes or queue_event
// cancels the timer. A timeout queues a keep-alive comment line; the front block is popped only
// after it has been written in full.
asio::awaitable<void> Channel::Impl::pump_events(std::shared_ptr<Listener> listener) {
  auto self = shared_from_this();
  auto& stream = listener->connection->stream;
  while (!listener->closed) {
    if (listener->queue.empty()) {
      listener->wake.expires_after(config.keep_alive_interval);
      auto [ec] = co_await listener->wake.async_wait(use_tuple);
      if (listener->closed) break;
      // A timer that runs out gives no error, while a cancel gives operation_aborted; only the
      // timeout adds the keep-alive line.
      if (!ec && listener->queue.empty()) listener->queue.push_back(": keep-alive\n\n");
      continue;
    }
    stream.expires_after(config.write_timeout);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(listener->queue.front()), use_tuple);
    if (ec) break;
    listener->queue.pop_front();
  }
  // Reached on a write error or on close; dropping also wakes watch_listener by closing the
  // socket.
  drop_listener(listener);
}

asio::awaitable<void> Channel::Impl::watch_listener(std::shared_ptr<Listener> listener) {
  auto self = shared_from_this();
  // The page sends nothing on an event stream; any read result means it went away.
  std::array<char, 256> sink_buffer;
  for (;;) {
    auto [ec, n] = co_await listener->connection->stream.socket().async_read_some(asio::buffer(sink_buffer), use_tuple);
    // Data, end of stream or an error all end the watch.
    if (ec || listener->closed) break;
  }
  drop_listener(listener);
}

// The backlog is checked before pushing: a listener already holding listener_backlog blocks is
// closed and removed instead of growing. Each listener gets its own copy of the block.
void Channel::Impl::queue_event(std::string block) {
  if (stopped) return;
  for (auto it = listeners.begin(); it != listeners.end();) {
    auto& listener = **it;
    if (listener.queue.size() >= config.listener_backlog) {
      // A listener that stopped reading must not make us hold its events forever.
      listener.close();
      it = listeners.erase(it);
      listeners_changed();
      continue;
    }
    listener.queue.push_back(block);
    // Wakes a pump sleeping on an empty queue; one that is busy writing will see the block on its
    // next pass.
    listener.wake.cancel();
    ++it;
  }
}

Channel::Channel(asio::io_context& io, ChannelConfig config, CommandSink sink)
    : impl_(std::make_shared<Impl>(io, std::move(config), std::move(sink))) {}

// Stopping here closes the acceptor, listeners and connections; Impl itself lives on while
// coroutines still hold it.
Channel::~Channel() { stop(); }

Result<> Channel::start() {
  // A channel that has started cannot start again; one whose start failed still has port 0 and may
  // retry.
  if (impl_->port != 0) return std::unexpected("The page channel is already running");
  return impl_->start();
}

// On a thread running the io_context, waiting would block the very thread that must run the posted
// handler, so it only posts and returns.
void Channel::stop() {
  if (impl_->io.get_executor().running_in_this_thread()) {
    asio::post(impl_->strand, [impl = impl_] { impl->stop_on_strand(); });
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // From any other thread, the promise lets stop() return only after the strand has closed
  // everything.
  asio::post(impl_->strand, [impl = impl_, done] {
    impl->stop_on_strand();
    done->set_value();
  });
  // When the io_context has stopped the posted work never runs; the closing
  // then happens as the io_context destroys its handlers.
  while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    // A stopped io_context will not run the handler, so waiting any longer would never end.
    if (impl_->io.stopped()) return;
  }
}

std::uint16_t Channel::port() const { return impl_->port; }

// Reads the atomic mirror of listeners, so the answer may lag a change still running on the
// strand.
bool Channel::has_listeners() const { return impl_->listener_count > 0; }

// Empty until start() succeeds.
std::string Channel::page_url() const {
  std::lock_guard lock(impl_->url_mutex);
  return impl_->url;
}

// Events carry only a name, and data is always null: emit("saved") queues "event: saved\ndata:
// null\n\n".
Result<> Channel::emit(std::string_view event) {
  if (!valid_event_name(event)) return std::unexpected("Invalid event name");
  std::string block = "event: " + std::string(event) + "\ndata: null\n\n";
  // The block is posted to the strand, so emit may be called from any thread and returns before
  // any listener has it.
  asio::post(impl_->strand, [impl = impl_, block = std::move(block)]() mutable { impl->queue_event(std::move(block)); });
  return {};
}

}  // namespace brm::shell
