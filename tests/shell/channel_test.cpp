// The page channel on its own, with a test command sink: what it refuses,
// what it answers, the event stream and the page's files.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "shell/channel.h"
#include "support/http_client.h"

namespace brm::shell {
namespace {

using test::HttpClient;
using test::HttpReply;
using test::HttpRequest;
using test::invoke_request;

// Runs a Channel on its own io_context thread with a fixture command handler, then talks to it
// over HTTP through the test client. The tests cover what the channel refuses, what it answers,
// its event stream and the page files it serves. start gives the channel a fixed content security
// policy and the asset table below, then parses page_url to get the port and the secret token.
// events_request builds a request for /events whose Authorization header is "Bearer " plus the
// token, so an empty token leaves only the scheme.
HttpRequest events_request(const std::string& token) {
  HttpRequest events;
  events.target = "/events";
  events.headers = {{"Authorization", "Bearer " + token}};
  return events;
}

// In each pair the first array is what the channel sends with Content-Encoding br and the second
// is what it sends otherwise. The tests compare these bytes only.
const unsigned char index_bytes[] = {0x1b, 0x05, 0x00, 0xf8, 0x25, 0x82};
const unsigned char index_plain[] = {'<', 'p', '>', 'h', 'i'};
const unsigned char script_bytes[] = {0x8b, 0x02, 0x80, 0x3b, 0x03};
const unsigned char script_plain[] = {';'};
// Maps a path to its content type and both byte forms. The index is also served for "/", and any
// path not listed, such as /assets/other.js, gets 404.
const EmbeddedAsset test_assets[] = {
    {"/index.html", "text/html; charset=utf-8", index_bytes, index_plain},
    {"/assets/app-1a2b.js", "text/javascript; charset=utf-8", script_bytes, script_plain},
};
// start sets this on every config, and expect_common_headers checks it on every reply.
constexpr std::string_view csp = "default-src 'self'; script-src 'self'";

class ChannelTest : public ::testing::Test {
 protected:
  // Uses the default config. ChannelLimitTest overrides SetUp to pass shorter timeouts.
  void SetUp() override { start({}); }

  // Overwrites the policy and assets whatever the caller set, so every test serves the same files.
  // The handler lambda forwards each invocation to handle.
  void start(ChannelConfig config) {
    config.content_security_policy = std::string(csp);
    config.assets = test_assets;
    channel_ = std::make_unique<Channel>(io_, std::move(config), [this](Invocation invocation) {
      handle(std::move(invocation));
    });
    ASSERT_TRUE(channel_->start());
    // io_.run keeps going while no work is pending because guard_ holds work on io_.
    thread_ = std::thread([this] { io_.run(); });
    // page_url carries both the port and the secret, so parsing it gives everything later requests
    // need.
    auto address = test::PageAddress::parse(channel_->page_url());
    ASSERT_TRUE(address);
    address_ = *address;
  }

  // The channel is stopped and destroyed while io_ still runs. Only then is the guard released and
  // io_ stopped, so run returns and the thread can be joined. Answerer threads are joined last.
  void TearDown() override {
    channel_->stop();
    channel_.reset();
    guard_.reset();
    io_.stop();
    thread_.join();
    for (auto& t : answerers_) t.join();
  }

  // The channel's thread hands commands here; answers come from other threads.
  void handle(Invocation invocation) {
    // mutex_ guards received_ and answerers_, because received() reads them from the test thread.
    std::lock_guard lock(mutex_);
    received_.push_back(invocation.command);
    if (invocation.command == "echo") {
      // The invocation is copied into a new thread, so the answer comes from off the channel's
      // thread. echo answers with its own arguments.
      answerers_.emplace_back([invocation] { invocation.respond.resolve(*invocation.args); });
    } else if (invocation.command == "refuse") {
      answerers_.emplace_back([invocation] { invocation.respond.reject("No, thanks"); });
    } else if (invocation.command == "twice") {
      // Calls resolve twice on purpose; the page must see only the first value.
      invocation.respond.resolve(1);
      invocation.respond.resolve(2);
    } else {
      // Any other command is refused at once, on the channel's thread.
      invocation.respond.reject("Unknown command: " + invocation.command);
    }
  }

  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  // Opens a fresh connection for every request.
  std::optional<HttpReply> send(const HttpRequest& request) {
    HttpClient client(address_.port);
    return client.request(request);
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ = boost::asio::make_work_guard(io_);
  std::thread thread_;
  std::unique_ptr<Channel> channel_;
  test::PageAddress address_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<std::thread> answerers_;
};

// Checks the headers that every reply carries, refusals included, and that no Access-Control
// header ever appears, so no other origin is granted access.
void expect_common_headers(const HttpReply& reply) {
  EXPECT_EQ(reply.header("Content-Security-Policy"), std::string(csp));
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  for (const auto& [name, value] : reply.headers) EXPECT_FALSE(name.starts_with("Access-Control")) << name;
}

TEST_F(ChannelTest, PageUrlCarriesAFreshSecretInTheFragment) {
  const std::string url = channel_->page_url();
  // The secret is exactly 64 lowercase hex digits after #token= in the fragment, on the loopback
  // address and the channel's port.
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:[0-9]+/#token=[0-9a-f]{64})")));
  EXPECT_EQ(address_.port, channel_->port());

  // A second channel on the same io_context gets a different secret, so the token is made fresh
  // for each channel.
  Channel other(io_, {}, [](Invocation) {});
  ASSERT_TRUE(other.start());
  EXPECT_NE(test::PageAddress::parse(other.page_url())->token, address_.token);
  other.stop();
}

// One way to spoil a valid invoke request, together with the status the channel must answer it
// with.
struct Refusal {
  const char* name;
  std::function<void(HttpRequest&, const test::PageAddress&)> change;
  int status;
};

TEST_F(ChannelTest, RefusesBadRequestsBeforeAnyHandlerRuns) {
  const std::vector<Refusal> cases = {
      {"no secret", [](HttpRequest& r, auto&) { r.headers.clear(); }, 401},
      {"wrong secret",
       [](HttpRequest& r, auto& a) {
         std::string wrong = a.token;
         // Swaps one character, 'a' to 'b' and anything else to 'a'. The length stays 64, so only
         // the value differs.
         wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
         r.headers = {{"Authorization", "Bearer " + wrong}};
       },
       401},
      {"secret without scheme", [](HttpRequest& r, auto& a) { r.headers = {{"Authorization", a.token}}; }, 401},
      {"secret with extra", [](HttpRequest& r, auto& a) { r.headers = {{"Authorization", "Bearer " + a.token + "0"}}; },
       401},
      {"two secrets",
       [](HttpRequest& r, auto& a) {
         // Sends the correct secret twice; a duplicated Authorization header is refused as 401
         // too.
         r.headers = {{"Authorization", "Bearer " + a.token}, {"Authorization", "Bearer " + a.token}};
       },
       401},
      {"host by name", [](HttpRequest& r, auto& a) { r.host = "localhost:" + std::to_string(a.port); }, 403},
      {"host without port", [](HttpRequest& r, auto&) { r.host = "127.0.0.1"; }, 403},
      {"host of another port", [](HttpRequest& r, auto& a) { r.host = "127.0.0.1:" + std::to_string(a.port + 1); }, 403},
      {"no host", [](HttpRequest& r, auto&) { r.host = ""; }, 403},
      {"cross-origin page", [](HttpRequest& r, auto&) { r.headers.emplace_back("Origin", "http://attacker.example"); },
       403},
      {"opaque origin", [](HttpRequest& r, auto&) { r.headers.emplace_back("Origin", "null"); }, 403},
      {"origin of another port",
       [](HttpRequest& r, auto& a) { r.headers.emplace_back("Origin", "http://127.0.0.1:" + std::to_string(a.port + 1)); },
       403},
      {"malformed JSON", [](HttpRequest& r, auto&) { r.body = "{\"a\":"; }, 400},
      {"empty body", [](HttpRequest& r, auto&) { r.body = ""; }, 400},
      {"array body", [](HttpRequest& r, auto&) { r.body = "[1,2]"; }, 400},
      {"string body", [](HttpRequest& r, auto&) { r.body = "\"hi\""; }, 400},
      {"oversized body", [](HttpRequest& r, auto&) { r.body = "{\"a\":\"" + std::string(64 * 1024, 'x') + "\"}"; }, 413},
      {"not POST", [](HttpRequest& r, auto&) { r.method = "GET"; }, 405},
      {"odd command name", [](HttpRequest& r, auto&) { r.target = "/invoke/..%2Fecho"; }, 400},
      {"no command name", [](HttpRequest& r, auto&) { r.target = "/invoke/"; }, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a request that would succeed, so the refusal can only come from its
    // one change.
    HttpRequest request = invoke_request("echo", "{\"a\":1}", address_.token);
    c.change(request, address_);
    auto reply = send(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    // Every refusal is an error text the page could show.
    auto body = nlohmann::json::parse(reply->body, nullptr, false);
    EXPECT_TRUE(body.is_string()) << reply->body;
    expect_common_headers(*reply);
    // Only the cases with a missing or wrong secret carry the Bearer challenge.
    if (c.status == 401) {
      EXPECT_EQ(reply->header("WWW-Authenticate"), "Bearer");
    }
  }
  // None of the spoiled requests reached handle.
  EXPECT_TRUE(received().empty());
}

TEST_F(ChannelTest, AnswersWithTheHandlersReplyOrItsRefusal) {
  HttpClient client(address_.port);
  auto request = invoke_request("echo", R"({"enabled":true,"side":"left"})", address_.token);
  // The page's own origin is welcome.
  request.headers.emplace_back("Origin", "http://127.0.0.1:" + std::to_string(address_.port));
  auto reply = client.request(request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(nlohmann::json::parse(reply->body), nlohmann::json::parse(R"({"enabled":true,"side":"left"})"));
  EXPECT_EQ(reply->header("Content-Type"), "application/json");
  expect_common_headers(*reply);

  // The same connection carries the next command.
  reply = client.request(invoke_request("refuse", "{}", address_.token));
  ASSERT_TRUE(reply);
  // A handler refusal answers 400, with the reason as a JSON string.
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, "\"No, thanks\"");

  // Only the first answer counts.
  reply = client.request(invoke_request("twice", "{}", address_.token));
  ASSERT_TRUE(reply);
  // The second resolve from twice is dropped. The next echo on the same connection gets its own
  // reply, "{}", not a stale 2.
  EXPECT_EQ(reply->body, "1");
  reply = client.request(invoke_request("echo", "{}", address_.token));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "{}");

  // The handler saw each command exactly once, in the order it was sent.
  EXPECT_EQ(received(), (std::vector<std::string>{"echo", "refuse", "twice", "echo"}));
}

TEST_F(ChannelTest, KnowsWhetherAPageHasItsEventStreamOpen) {
  EXPECT_FALSE(channel_->has_listeners());
  {
    // With an empty token the header holds only "Bearer ", which is refused like having no secret.
    HttpRequest no_secret = events_request("");
    EXPECT_EQ(send(no_secret)->status, 401);
    EXPECT_FALSE(channel_->has_listeners());
    // page exists only inside this block, so leaving the block closes its stream connection.
    HttpClient page(address_.port);
    ASSERT_TRUE(page.open_stream(events_request(address_.token)));
    EXPECT_TRUE(channel_->has_listeners());
  }
  // The page went away (its window closed, or it reloads).
  EXPECT_TRUE(test::wait_until([&] { return !channel_->has_listeners(); }));
}

TEST_F(ChannelTest, EventsReachEveryListener) {
  auto events = events_request(address_.token);
  HttpClient first(address_.port), second(address_.port);
  auto head = first.open_stream(events);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Type"), "text/event-stream");
  expect_common_headers(*head);
  ASSERT_TRUE(second.open_stream(events));

  // An event emitted with only a name is sent with data null.
  ASSERT_TRUE(channel_->emit("open-settings"));
  // Server-sent event framing: an event line, then a data line, then a blank line.
  const std::string block = "event: open-settings\ndata: null\n\n";
  auto got = first.read_stream_until(block);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, block);
  ASSERT_TRUE(second.read_stream_until(block));

  // An event name cannot break the stream's framing.
  EXPECT_FALSE(channel_->emit("open\nevent: forged"));
  // An empty event name is refused as well.
  EXPECT_FALSE(channel_->emit(""));

  // Without the secret there is no stream.
  events.headers.clear();
  auto refused = HttpClient(address_.port).request(events);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

TEST_F(ChannelTest, ServesThePageFilesWithoutTheSecret) {
  struct Case {
    std::string target;
    std::string_view type;
    std::span<const unsigned char> bytes;
  };
  // "/" serves the same index asset as "/index.html".
  for (const auto& c : {Case{"/", "text/html; charset=utf-8", index_bytes},
                        Case{"/index.html", "text/html; charset=utf-8", index_bytes},
                        Case{"/assets/app-1a2b.js", "text/javascript; charset=utf-8", script_bytes}}) {
    SCOPED_TRACE(c.target);
    HttpRequest request;
    request.target = c.target;
    // A browser-like list that includes br, so every file comes back compressed.
    request.headers = {{"Accept-Encoding", "gzip, deflate, br"}};
    auto reply = send(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("Content-Encoding"), "br");
    EXPECT_EQ(reply->header("Content-Type"), std::string(c.type));
    // Vary tells caches that the body depends on Accept-Encoding.
    EXPECT_EQ(reply->header("Vary"), "Accept-Encoding");
    EXPECT_EQ(reply->body, std::string(c.bytes.begin(), c.bytes.end()));
    expect_common_headers(*reply);
  }

  // The Brotli form goes only to a request that accepts it; anything else gets the plain bytes.
  const std::string compressed(std::begin(index_bytes), std::end(index_bytes));
  const std::string plain(std::begin(index_plain), std::end(index_plain));
  // Names are matched without regard to case, and q=0 in any decimal form refuses an encoding. "*"
  // covers br unless br is named with q=0, and "br;q=0" wins over "*" in either order. "brotli"
  // does not count as br.
  for (const auto& [accept, brotli] : std::initializer_list<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, false},
           {"gzip, deflate", false},
           {"identity", false},
           {"br", true},
           {"BR;q=0.5", true},
           {"gzip;q=1.0, br;q=0.001", true},
           {"br;q=0", false},
           {"br;q=0.000, gzip", false},
           {"*", true},
           {"*;q=0", false},
           {"*, br;q=0", false},
           {"br;q=0, *", false},
           {"gzip, *;q=0.1", true},
           {"brotli", false},
       }) {
    SCOPED_TRACE(accept.value_or("(none)"));
    // No target is set, and the bodies compared below show that such a request fetches the index.
    HttpRequest request;
    if (accept) request.headers = {{"Accept-Encoding", *accept}};
    auto reply = send(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("Content-Encoding"), brotli ? std::optional<std::string>("br") : std::nullopt);
    EXPECT_EQ(reply->body, brotli ? compressed : plain);
  }

  HttpRequest missing;
  missing.target = "/assets/other.js";
  // Asset files need no secret, but an unknown path is answered 404.
  EXPECT_EQ(send(missing)->status, 404);

  // A page reached through another host name (DNS rebinding) gets nothing.
  HttpRequest rebound;
  // The port is right but the host name is not the loopback address, so even a page file is
  // refused with 403.
  rebound.host = "rebound.example:" + std::to_string(address_.port);
  EXPECT_EQ(send(rebound)->status, 403);
}

// Shortens the read timeout to 50 ms and the keep-alive interval to 20 ms, so the timing tests
// finish quickly.
class ChannelLimitTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelConfig config;
    config.read_timeout = std::chrono::milliseconds(50);
    config.keep_alive_interval = std::chrono::milliseconds(20);
    start(std::move(config));
  }
};

TEST_F(ChannelLimitTest, ClosesConnectionsThatDoNotFinishTheirRequest) {
  HttpClient slow(address_.port);
  // Sends a request line and part of one header, then nothing more; the read limit must close the
  // connection.
  ASSERT_TRUE(slow.send_raw("POST /invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:"));
  EXPECT_TRUE(slow.wait_closed());

  HttpClient partial_body(address_.port);
  // The headers are complete and claim a 10-byte body, but only 4 bytes follow, so the body never
  // finishes.
  ASSERT_TRUE(partial_body.send_raw("POST /invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(address_.port) +
                                    "\r\nAuthorization: Bearer " + address_.token +
                                    "\r\nContent-Length: 10\r\n\r\n{\"a\""));
  EXPECT_TRUE(partial_body.wait_closed());
  // Neither unfinished request reached the handler.
  EXPECT_TRUE(received().empty());
}

TEST_F(ChannelLimitTest, KeepsIdleEventStreamsAlive) {
  // At a 20 ms interval, three keep-alive comments take about 60 ms, which is past the 50 ms read
  // limit.
  HttpClient listener(address_.port);
  ASSERT_TRUE(listener.open_stream(events_request(address_.token)));
  // Longer than the read limit: an event stream is not a request being read.
  EXPECT_TRUE(listener.read_stream_until(": keep-alive\n\n: keep-alive\n\n: keep-alive\n\n"));
}

TEST_F(ChannelTest, StopEndsStreamsAndListening) {
  HttpClient listener(address_.port);
  ASSERT_TRUE(listener.open_stream(events_request(address_.token)));
  // Stopping closes any open event streams as well as the listening socket.
  channel_->stop();
  EXPECT_TRUE(listener.wait_closed());
  // A new connection to the old port fails once listening has ended.
  EXPECT_FALSE(HttpClient(address_.port).connected());
}

}  // namespace
}  // namespace brm::shell
