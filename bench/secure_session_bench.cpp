// Prints the secure session's throughput over loopback beside libgcrypt's own ChaCha20-Poly1305 throughput,
// and the CPU time of a handshake. Goals: the session reaches at least 70% of raw AEAD; a handshake costs
// under 2 ms of CPU.
#include <gcrypt.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "network/secure/crypto.h"
#include "process_cpu_time.h"
#include "network/secure/secure_session.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace brm::secure;
using Clock = std::chrono::steady_clock;

// Seconds on the steady clock since `start`; it serves both as the one-second loop bound and as
// the divisor of each rate.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Both ends of every handshake pass these same control prologue bytes, so the two sides agree on
// the prologue.
ByteView prologue() {
  return ByteView(reinterpret_cast<const std::uint8_t*>(kControlPrologue.data()), kControlPrologue.size());
}

// Sealing whole messages with libgcrypt alone, the way a session seals one: a new nonce, then the message.
double raw_aead_mib_per_second(std::size_t size) {
  // The 16 extra bytes of `buffer` hold the Poly1305 tag after the message.
  std::vector<unsigned char> key(32, 7), buffer(size + 16, 1), nonce(12, 0);
  gcry_cipher_hd_t cipher = nullptr;
  gcry_cipher_open(&cipher, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0);
  gcry_cipher_setkey(cipher, key.data(), key.size());
  std::size_t bytes = 0;
  const auto start = Clock::now();
  for (std::uint64_t n = 0; seconds_since(start) < 1.0; ++n) {
    // Writes `n` little-endian into nonce bytes 4 to 11 and leaves bytes 0 to 3 zero, so each
    // message gets its own nonce under the one key. For example, n = 258 sets byte 4 to 2 and byte
    // 5 to 1.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(n >> (8 * i));
    gcry_cipher_setiv(cipher, nonce.data(), nonce.size());
    // Encrypts in place, with no associated data.
    gcry_cipher_encrypt(cipher, buffer.data(), size, nullptr, 0);
    gcry_cipher_gettag(cipher, buffer.data() + size, 16);
    bytes += size;
  }
  const double elapsed = seconds_since(start);
  gcry_cipher_close(cipher);
  // Bytes per second in MiB. For example, 2 GiB sealed in 1.0 s gives 2048.
  return static_cast<double>(bytes) / elapsed / (1024.0 * 1024.0);
}

struct Sessions {
  // Either side stays empty when its handshake or trust exchange fails, and the caller checks
  // both.
  std::optional<SecureSession> sender, receiver;
};

// A handshaken, approved pair: the sender's socket on `a`, the receiver's on `b`, each run by its own thread later.
Sessions connect(asio::io_context& a, asio::io_context& b, std::size_t limit, SharedIdentity one, SharedIdentity two) {
  // Port 0 lets the system pick a free loopback port.
  tcp::acceptor acceptor(b, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(a);
  // The blocking connect completes against the listen backlog, so the accept that follows on the
  // same thread does not wait forever.
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  // As the runtime sets them up: small input messages must not wait for Nagle's algorithm.
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  Sessions s;
  // The coroutines capture locals by reference. This holds only because both contexts have
  // finished running before `connect` returns.
  asio::co_spawn(a, [&]() -> asio::awaitable<void> {
    auto session = co_await noise_handshake(std::move(client), one, prologue(), limit, true);
    if (session && co_await session->exchange_trust(true)) s.sender.emplace(std::move(*session));
  }, asio::detached);
  asio::co_spawn(b, [&]() -> asio::awaitable<void> {
    auto session = co_await noise_handshake(std::move(server), two, prologue(), limit, false);
    if (session && co_await session->exchange_trust(true)) s.receiver.emplace(std::move(*session));
  }, asio::detached);
  // Each side waits on the other's messages, so the two contexts need their own threads. Running
  // them one after the other on one thread would stall.
  std::thread other([&] { a.run(); });
  b.run();
  other.join();
  // Both contexts ran out of work and stopped; restarting them lets `session_mib_per_second` run
  // them again.
  a.restart();
  b.restart();
  return s;
}

double session_mib_per_second(std::size_t size, SharedIdentity one, SharedIdentity two) {
  asio::io_context a, b;
  Sessions s = connect(a, b, size, one, two);
  if (!s.sender || !s.receiver) return 0;
  // For example, 64 KiB messages give 8192 of them.
  const std::size_t count = (std::size_t{512} << 20) / size;  // half a GiB each way
  const Bytes message(size, 0x33);
  std::size_t received = 0;
  const auto start = Clock::now();
  asio::co_spawn(a, [&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < count; ++i) {
      if (!co_await s.sender->send(message)) co_return;
    }
  }, asio::detached);
  asio::co_spawn(b, [&]() -> asio::awaitable<void> {
    // The receiver stops after `count` messages, and the sender stops when its loop ends, so both
    // contexts run out of work.
    while (received < count) {
      auto got = co_await s.receiver->recv();
      if (!got) co_return;
      ++received;
    }
  }, asio::detached);
  std::thread other([&] { a.run(); });
  b.run();
  other.join();
  const double elapsed = seconds_since(start);
  // A failure on either side returns 0 instead of a partial rate.
  if (received != count) return 0;
  return static_cast<double>(count * size) / elapsed / (1024.0 * 1024.0);
}

// CPU time of complete handshakes, both sides in this process on one thread.
double handshake_cpu_ms(SharedIdentity one, SharedIdentity two, int rounds) {
  asio::io_context io;
  double cpu = 0;
  for (int i = 0; i < rounds; ++i) {
    // A new listener and connection for each round, so every handshake starts fresh.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    bool ok = true;
    // Taken after connect and accept, so socket setup is not counted.
    const double before = cpu_seconds();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      ok &= (co_await noise_handshake(std::move(client), one, prologue(), kControlPlaintextLimit, true)).has_value();
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      ok &= (co_await noise_handshake(std::move(server), two, prologue(), kControlPlaintextLimit, false)).has_value();
    }, asio::detached);
    // The previous round's run left `io` stopped.
    io.restart();
    // One thread drives both sides, which interleave at each asynchronous read.
    io.run();
    cpu += cpu_seconds() - before;
    // Any failed handshake makes the whole result -1.
    if (!ok) return -1;
  }
  // The mean per round in milliseconds, for both sides together.
  return cpu * 1000.0 / rounds;
}

}  // namespace

int main() {
  // libgcrypt must be ready before any identity is made or any cipher is opened.
  if (!crypto::initialize()) {
    std::fprintf(stderr, "libgcrypt is not usable\n");
    return 1;
  }
  SharedIdentity one = generate_identity().value();
  SharedIdentity two = generate_identity().value();

  std::printf("%-10s %14s %16s %8s\n", "message", "raw AEAD MiB/s", "session MiB/s", "ratio");
  // The limit given to the session equals the message size, so each run sends messages at the
  // largest size it allows.
  for (std::size_t size : {kControlPlaintextLimit, kFilePlaintextLimit}) {
    const double raw = raw_aead_mib_per_second(size);
    const double session = session_mib_per_second(size, one, two);
    // A failed session run shows as 0 MiB/s and 0%.
    std::printf("%6zu KiB %14.0f %16.0f %7.0f%%\n", size / 1024, raw, session, 100.0 * session / raw);
  }
  const double handshake = handshake_cpu_ms(one, two, 200);
  std::printf("handshake CPU time: %.3f ms for both sides of one connection (%.3f ms per side)\n", handshake,
              handshake / 2);
  return 0;
}
