// The page channel's request handling: each input is sent as one connection's bytes to a running
// channel over loopback, with "@HOST@" and "@TOKEN@" standing for the channel's own host and
// secret, so that inputs reach the commands as well as the refusals.
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "shell/channel.h"

namespace {

namespace asio = boost::asio;

const unsigned char kPage[] = {0x1b, 0x05, 0x00, 0xf8, 0x25, 0x82};
const brm::shell::EmbeddedAsset kAssets[] = {{"/index.html", "text/html; charset=utf-8", kPage}};

struct RunningChannel {
  RunningChannel() {
    brm::shell::ChannelConfig config;
    config.content_security_policy = "default-src 'self'";
    config.assets = kAssets;
    // Unfinished requests are the fuzzer's everyday fare: they must not cost it seconds each.
    config.read_timeout = std::chrono::milliseconds(200);
    config.write_timeout = std::chrono::milliseconds(200);
    channel = std::make_unique<brm::shell::Channel>(io, std::move(config), [](brm::shell::Invocation invocation) {
      invocation.respond.resolve(nullptr);
    });
    if (!channel->start()) std::abort();
    thread = std::thread([this] { io.run(); });
    const std::string url = channel->page_url();
    token = url.substr(url.find("#token=") + 7);
    host = "127.0.0.1:" + std::to_string(channel->port());
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::unique_ptr<brm::shell::Channel> channel;
  std::thread thread;
  std::string token;
  std::string host;
};

RunningChannel& running() {
  static RunningChannel* channel = new RunningChannel();  // lives as long as the process
  return *channel;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  running();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& channel = running();
  std::string request(brm::fuzz::as_text(data, size));
  replace_all(request, "@HOST@", channel.host);
  replace_all(request, "@TOKEN@", channel.token);

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  // Asynchronous, so that the fuzzer's own timer signal cannot interrupt it.
  socket.async_connect({asio::ip::address_v4::loopback(), channel.channel->port()},
                       [&](boost::system::error_code e) { error = e; });
  io.run();
  if (error) std::abort();  // the channel stopped listening
  asio::write(socket, asio::buffer(request), error);
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  // Until the channel closes: it must, since the request can never be finished now.
  std::array<char, 4096> answer;
  for (;;) {
    socket.read_some(asio::buffer(answer), error);
    if (error) break;
  }
  return 0;
}
