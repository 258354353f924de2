// What a hostile PC on the network can do, for the program tests; only ever pointed at the
// addresses of the namespaces a test makes.
//
//   hostile_peer pair-and-leave IP PORT
//       one control connection: the handshake, the "not trusted" byte, then closing at once
//   hostile_peer flood IP DEVICE-ID PORT RATE SECONDS
//       DISCOVER advertisements that claim DEVICE-ID at this host with PORT, RATE per second
//   hostile_peer stall PORT
//       accepts connections on PORT and never says a word on them, until ended
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <list>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "network/discovery/advertisement.h"
#include "network/discovery/discovery.h"
#include "network/secure/constants.h"
#include "network/secure/crypto.h"
#include "network/secure/device_identity.h"
#include "network/secure/secure_session.h"

namespace asio = boost::asio;
using namespace brm;

namespace {

int pair_and_leave(const std::string& ip, std::uint16_t port) {
  asio::io_context io;
  int status = 1;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket socket(io);
        co_await socket.async_connect({asio::ip::make_address_v4(ip), port}, asio::use_awaitable);
        const secure::ByteView prologue(reinterpret_cast<const std::uint8_t*>(secure::kControlPrologue.data()),
                                        secure::kControlPrologue.size());
        auto session = co_await secure::noise_handshake(std::move(socket), secure::generate_identity().value(),
                                                        prologue, secure::kControlPlaintextLimit, true);
        if (!session) co_return;
        auto trust = co_await session->exchange_trust(false);
        if (trust && !*trust) status = 0;
        // The session goes here, and with it the connection.
      },
      [](std::exception_ptr) {});
  io.run();
  return status;
}

int flood(const std::string& ip, const std::string& id, std::uint16_t port, int rate, int seconds) {
  auto datagram = discovery::encode_advertisement(
      {std::string(discovery::kDiscoverKind), discovery::kAdvertisementProtocol, id, "Not the PC", port});
  if (!datagram) return 1;
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::v4());
  const asio::ip::udp::endpoint target(asio::ip::make_address_v4(ip), discovery::kDiscoveryPort);
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / rate);
  auto next = std::chrono::steady_clock::now();
  const auto end = next + std::chrono::seconds(seconds);
  long sent = 0;
  while (next < end) {
    boost::system::error_code ignored;
    socket.send_to(asio::buffer(*datagram), target, 0, ignored);
    ++sent;
    next += interval;
    std::this_thread::sleep_until(next);
  }
  std::cout << sent << " datagrams sent\n";
  return 0;
}

int stall(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::any(), port});
  std::list<asio::ip::tcp::socket> held;
  for (;;) held.push_back(acceptor.accept());
}

}  // namespace

int main(int argc, char** argv) {
  if (!secure::crypto::initialize()) return 1;
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "pair-and-leave" && argc == 4) return pair_and_leave(argv[2], std::stoi(argv[3]));
    if (mode == "flood" && argc == 7)
      return flood(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]));
    if (mode == "stall" && argc == 3) return stall(std::stoi(argv[2]));
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  std::cerr << "usage: see the top of hostile_peer.cpp\n";
  return 2;
}
