#include "support/http_client.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace brm::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::optional<PageAddress> PageAddress::parse(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  constexpr std::string_view marker = "/#token=";
  if (!url.starts_with(prefix)) return std::nullopt;
  url.remove_prefix(prefix.size());
  const auto at = url.find(marker);
  if (at == std::string_view::npos || at == 0 || at > 5) return std::nullopt;
  PageAddress address;
  unsigned port = 0;
  for (char ch : url.substr(0, at)) {
    if (ch < '0' || ch > '9') return std::nullopt;
    port = port * 10 + unsigned(ch - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  address.port = static_cast<std::uint16_t>(port);
  address.token = std::string(url.substr(at + marker.size()));
  return address;
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
  // Names are compared with per-byte tolower; the first matching header wins.
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const auto& [key, value] : headers) {
    if (same(key, name)) return value;
  }
  return std::nullopt;
}

struct HttpClient::Impl {
  asio::io_context io;
  beast::tcp_stream stream{io};
  beast::flat_buffer buffer;
  std::string streamed;
  std::chrono::steady_clock::duration limit;
  bool ok = false;

  // Runs one asynchronous operation to its end under the limit.
  template <class Start>
  beast::error_code run(Start start) {
    // The result remains timed_out only if the completion handler is never called.
    beast::error_code result = asio::error::timed_out;
    // The expiry applies to the Beast stream operation, which then completes with a timeout error.
    stream.expires_after(limit);
    start([&](beast::error_code ec, std::size_t) { result = ec; });
    // restart is needed because the previous run() left the context stopped.
    io.restart();
    io.run();
    return result;
  }

  bool write_request(std::uint16_t port, const HttpRequest& r) {
    http::request<http::string_body> req;
    req.method_string(r.method);
    req.target(r.target);
    req.version(11);
    // Unset gives the default host, an empty string sends no Host header, and any other value is
    // sent as given.
    if (!r.host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    else if (!r.host->empty()) req.set(http::field::host, *r.host);
    for (const auto& [key, value] : r.headers) req.insert(key, value);
    req.body() = r.body;
    // prepare_payload sets Content-Length, so a POST with an empty body still sends a length of
    // zero.
    if (!r.body.empty() || r.method == "POST") req.prepare_payload();
    return !run([&](auto handler) { http::async_write(stream, req, handler); });
  }

  template <class Parser>
  static HttpReply to_reply(const Parser& parser) {
    HttpReply reply;
    const auto& res = parser.get();
    reply.status = static_cast<int>(res.result_int());
    for (const auto& field : res) reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return reply;
  }
};

HttpClient::HttpClient(std::uint16_t port, std::chrono::steady_clock::duration limit)
    : impl_(std::make_unique<Impl>()), port_(port) {
  impl_->limit = limit;
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  // The connect handler takes only an error code, so it is adapted to run's two-argument handler.
  impl_->ok = !impl_->run([&](auto handler) {
    impl_->stream.async_connect(endpoint, [handler](beast::error_code ec) mutable { handler(ec, 0); });
  });
}

HttpClient::~HttpClient() = default;

bool HttpClient::connected() const { return impl_->ok; }

std::optional<HttpReply> HttpClient::request(const HttpRequest& request) {
  if (!impl_->ok || !impl_->write_request(port_, request)) return std::nullopt;
  http::response_parser<http::string_body> parser;
  // Bodies larger than 16 MiB make the read fail, and the call returns nullopt.
  parser.body_limit(16 * 1024 * 1024);
  if (impl_->run([&](auto handler) { http::async_read(impl_->stream, impl_->buffer, parser, handler); }))
    return std::nullopt;
  auto reply = Impl::to_reply(parser);
  reply.body = parser.get().body();
  return reply;
}

std::optional<HttpReply> HttpClient::open_stream(const HttpRequest& request) {
  if (!impl_->ok || !impl_->write_request(port_, request)) return std::nullopt;
  http::response_parser<http::string_body> parser;
  if (impl_->run([&](auto handler) { http::async_read_header(impl_->stream, impl_->buffer, parser, handler); }))
    return std::nullopt;
  // What follows the header is the stream's body, read raw from here on.
  impl_->streamed.assign(static_cast<const char*>(impl_->buffer.data().data()), impl_->buffer.size());
  impl_->buffer.consume(impl_->buffer.size());
  return Impl::to_reply(parser);
}

std::optional<std::string> HttpClient::read_stream_until(std::string_view needle) {
  // streamed is never cleared, so later calls search the whole text received so far, and the
  // return value is all of it, not just the part up to the needle.
  while (impl_->streamed.find(needle) == std::string::npos) {
    std::array<char, 4096> chunk;
    std::size_t got = 0;
    auto ec = impl_->run([&](auto handler) {
      impl_->stream.async_read_some(asio::buffer(chunk), [&got, handler](beast::error_code e, std::size_t n) mutable {
        got = n;
        handler(e, n);
      });
    });
    // Bytes are appended before the error check, so data that arrives together with an error is
    // kept.
    impl_->streamed.append(chunk.data(), got);
    if (ec) return std::nullopt;
  }
  return impl_->streamed;
}

bool HttpClient::send_raw(std::string_view bytes) {
  // async_write sends every byte or fails.
  return !impl_->run([&](auto handler) { asio::async_write(impl_->stream, asio::buffer(bytes), handler); });
}

bool HttpClient::wait_closed() {
  for (;;) {
    std::array<char, 4096> chunk;
    auto ec = impl_->run([&](auto handler) { impl_->stream.async_read_some(asio::buffer(chunk), handler); });
    // A timeout means the server kept the connection open; any other error, end of stream
    // included, counts as closed, and data read meanwhile is discarded.
    if (ec == beast::error::timeout) return false;
    if (ec) return true;
  }
}

HttpRequest invoke_request(std::string_view command, std::string body, std::string_view token) {
  HttpRequest r;
  r.method = "POST";
  r.target = "/invoke/" + std::string(command);
  r.headers.emplace_back("Content-Type", "application/json");
  // An empty token leaves the Authorization header out entirely.
  if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  r.body = std::move(body);
  return r;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::steady_clock::duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Polls every 2 ms; the deadline is checked only after a failed test of ready.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace brm::test
