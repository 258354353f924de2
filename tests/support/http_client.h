// A small synchronous HTTP client for tests of the page channel, with a
// generous limit on every wait so a broken server fails a test instead of
// hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brm::test {

// What run() hands to the browser, taken apart.
struct PageAddress {
  std::uint16_t port = 0;
  std::string token;
  static std::optional<PageAddress> parse(std::string_view url);
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  // Unset: the right one, "127.0.0.1:<port>"; empty: none at all.
  std::optional<std::string> host;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The value of a header (case-insensitive name), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port, std::chrono::steady_clock::duration limit = std::chrono::seconds(20));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool connected() const;
  // One request on this connection and its whole answer; nullopt when the
  // connection failed or was closed first.
  std::optional<HttpReply> request(const HttpRequest& request);
  // Sends the request and reads only the answer's header (for event streams).
  std::optional<HttpReply> open_stream(const HttpRequest& request);
  // Reads the streamed body until it holds `needle`; what arrived so far.
  std::optional<std::string> read_stream_until(std::string_view needle);
  bool send_raw(std::string_view bytes);
  // True when the server closes the connection (reading anything else first).
  bool wait_closed();

  std::uint16_t port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_;
};

// A request for a command of the page, with the secret.
HttpRequest invoke_request(std::string_view command, std::string body, std::string_view token);
// Waits (with a generous limit) until `ready` holds; false if it never does.
bool wait_until(const std::function<bool()>& ready, std::chrono::steady_clock::duration limit = std::chrono::seconds(20));

}  // namespace brm::test
