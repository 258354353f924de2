// Prints how long an input frame from the other PC takes to reach the system's input on the
// controlled PC (p50/p99, the mouse reporting at 1000 Hz), how many moves are through within the
// mouse's 1 ms period (none left waiting), and how many input messages per second the loop sustains
// when flooded. Both ends run in this process, each on a thread of its own, over loopback TCP.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "input/mod/injection_backend.h"
#include "network/discovery/trusted_peer.h"
#include "network/runtime/connection.h"
#include "network/runtime/runtime.h"
#include "network/secure/constants.h"
#include "network/secure/crypto.h"
#include "network/secure/device_identity.h"
#include "network/secure/secure_session.h"
#include "network/secure/wire_message.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace brm;
using Clock = std::chrono::steady_clock;

// The paced phase runs 3000 moves, one per millisecond. Each paced move i later lands at stamp 1 +
// i, because the backend's first record is the -40 move that follows Enter.
constexpr std::size_t kPacedMoves = 3000;    // three seconds of a 1000 Hz mouse
// The flood sends its moves back to back with no timer, so its figure is the sustained rate rather
// than the latency.
constexpr std::size_t kFloodMoves = 30000;

// Stamps the moment each record reaches it; used only from the runtime's thread.
class StampingBackend final : public input::InjectionBackend {
 public:
  // The stamp slots are sized once here, so send_input never allocates on the runtime's thread. A
  // record beyond the capacity is still counted but gets no stamp.
  explicit StampingBackend(std::size_t capacity) : stamps_(capacity) {}

  // Only the runtime's thread calls this, so a relaxed read of the count is enough. The release
  // store publishes stamp n together with the new count.
  bool send_input(const input::InputRecord& record) override {
    const auto n = count_.load(std::memory_order_relaxed);
    if (n < stamps_.size()) stamps_[n] = Clock::now();
    cursor_.x += record.dx;
    cursor_.y += record.dy;
    count_.store(n + 1, std::memory_order_release);
    return true;
  }
  // The runtime places the cursor here when Enter arrives, and main waits on entered_ before it
  // starts sending moves.
  bool set_cursor_pos(std::int32_t x, std::int32_t y) override {
    cursor_ = {x, y};
    entered_.store(true, std::memory_order_release);
    return true;
  }
  input::ScreenSize primary_screen_size() override { return {1920, 1080}; }
  // Reports the cursor as moved by send_input, so the runtime sees where the moves have taken it.
  std::optional<input::ScreenPoint> cursor_pos() override { return cursor_; }

  // The acquire pairs with the release in send_input. Once this returns n, stamps 0 to n-1 can be
  // read from the main thread.
  std::size_t count() const { return count_.load(std::memory_order_acquire); }
  bool entered() const { return entered_.load(std::memory_order_acquire); }
  // No bounds check: callers read only indices below count().
  Clock::time_point stamp(std::size_t i) const { return stamps_[i]; }

 private:
  std::vector<Clock::time_point> stamps_;
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> entered_{false};
  // Written only on the runtime's thread, so it needs no atomic.
  input::ScreenPoint cursor_;
};

// Polls every 200 µs until done() holds, and returns false once the limit passes. The polling
// granularity does not touch the latency figures, because the stamps are taken inside the backend.
template <class F>
bool wait_for(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto give_up = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Alternating small moves keep the cursor in the middle of the screen, away from the way back.
secure::WireMessage move(std::size_t i) { return secure::MouseMove{static_cast<std::int16_t>(i % 2 ? -1 : 1), 0}; }

}  // namespace

int main() {
  if (!secure::crypto::initialize()) {
    std::fprintf(stderr, "libgcrypt is too old\n");
    return 1;
  }
  // A clock-based suffix keeps runs that happen at the same time from sharing a data folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("brm-controlled-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const auto controlled_identity = secure::generate_identity().value();
  const auto controlling_identity = secure::generate_identity().value();
  auto runtime = runtime::Runtime::create(controlled_identity, "Tower", folder).value();
  // One slot for the first move, then the paced moves, then the flood, plus one to spare.
  auto backend = std::make_shared<StampingBackend>(2 + kPacedMoves + kFloodMoves);
  runtime->set_injection_backend(backend);

  // One io_context per end. Until the thread below starts, each is driven by run() on this thread.
  asio::io_context controlled, controlling;
  // The controlled runtime must trust the controlling identity for the handshake's trust exchange
  // to succeed, so the peer is both saved to disk and set in memory.
  const auto trusted = discovery::TrustedPeer::create(controlling_identity->device_id(), "Desk").value();
  (void)discovery::save_trusted_peer(runtime->trusted_pc_path(), trusted);
  asio::co_spawn(controlled, [&]() -> asio::awaitable<void> {
    { auto trust = co_await runtime->lock_trust(); *trust = trusted; }
    co_await runtime->set_input_enabled(true);
  }, asio::detached);
  // Runs the setup coroutine to completion. restart() is needed because run() leaves the context
  // stopped, and later calls to run() would return at once.
  controlled.run();
  controlled.restart();

  tcp::acceptor acceptor(controlled, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(controlling);
  // A blocking connect before accept works because the kernel completes the connection into the
  // listen backlog.
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  // Without no_delay, Nagle's algorithm could hold back the small move frames and inflate the
  // latency.
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  // Spawned before the thread starts. The work guard keeps controlled.run() from returning while
  // the connection is idle.
  asio::co_spawn(controlled, runtime::run_connection(runtime, std::move(server), std::nullopt), asio::detached);
  auto work = asio::make_work_guard(controlled);
  std::thread controlled_thread([&] { controlled.run(); });

  const secure::ByteView prologue(reinterpret_cast<const std::uint8_t*>(secure::kControlPrologue.data()),
                                  secure::kControlPrologue.size());
  std::optional<secure::SecureSession> session;
  // The controlling side acts as the initiator (true). The session is kept only if both the
  // handshake and the trust exchange succeed, so a null session below means either step failed.
  asio::co_spawn(controlling, [&]() -> asio::awaitable<void> {
    auto s = co_await secure::noise_handshake(std::move(client), controlling_identity, prologue,
                                              secure::kControlPlaintextLimit, true);
    if (s && co_await s->exchange_trust(true)) session.emplace(std::move(*s));
  }, asio::detached);
  controlling.run();
  controlling.restart();

  int status = 1;
  std::vector<Clock::time_point> sent(kPacedMoves);
  // value() throws if a message cannot be encoded.
  auto say = [&](secure::WireMessage m) -> asio::awaitable<void> {
    const auto bytes = secure::encode_wire_message(m).value();
    co_await session->send(bytes);
  };
  if (!session) {
    std::fprintf(stderr, "the connection was not set up\n");
  } else {
    asio::co_spawn(controlling, [&]() -> asio::awaitable<void> {
      co_await say(secure::Enter{0, 0, 32768});  // in at the right edge
      co_await say(secure::MouseMove{-40, 0});
    }, asio::detached);
    controlling.run();
    controlling.restart();
    // This baseline must hold, meaning the cursor was placed and exactly the -40 move was
    // injected, so that the stamp indices line up with sent[].
    if (!wait_for([&] { return backend->entered() && backend->count() == 1; })) {
      std::fprintf(stderr, "control never came in\n");
    } else {
      // A mouse reporting every millisecond.
      asio::co_spawn(controlling, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(controlling);
        const auto start = Clock::now();
        for (std::size_t i = 0; i < kPacedMoves; ++i) {
          // Deadlines are absolute from start, so a late wake does not push the later moves back
          // and any drift does not accumulate.
          timer.expires_at(start + std::chrono::milliseconds(i));
          co_await timer.async_wait(asio::use_awaitable);
          // Stamped just before say(), so the latency includes encoding, encryption, the socket
          // and the controlled side's handling.
          sent[i] = Clock::now();
          co_await say(move(i));
        }
      }, asio::detached);
      // Returns once the last paced move has been handed to the socket. The arrivals are awaited
      // separately just below.
      controlling.run();
      controlling.restart();
      const bool paced = wait_for([&] { return backend->count() == 1 + kPacedMoves; });

      const auto flood_start = Clock::now();
      Clock::time_point flood_sent;
      asio::co_spawn(controlling, [&]() -> asio::awaitable<void> {
        for (std::size_t i = 0; i < kFloodMoves; ++i) co_await say(move(i));
        // Marks when the sender finished, which can be well before the backend has injected the
        // last move.
        flood_sent = Clock::now();
      }, asio::detached);
      controlling.run();
      controlling.restart();
      const bool flooded = wait_for([&] { return backend->count() == 1 + kPacedMoves + kFloodMoves; });
      // Index kPacedMoves + kFloodMoves is the last flood record. Index 0 is the first move, 1 to
      // 3000 are the paced moves and 3001 to 33000 are the flood.
      const auto flood_end = backend->stamp(kPacedMoves + kFloodMoves);

      if (paced && flooded) {
        std::vector<double> latency(kPacedMoves);
        // Pairs paced move i with backend stamp 1 + i.
        for (std::size_t i = 0; i < kPacedMoves; ++i) latency[i] = micros(backend->stamp(1 + i) - sent[i]);
        std::sort(latency.begin(), latency.end());
        // The percentiles come from indices in the sorted vector: with 3000 moves, p50 is index
        // 1500 and p99 is index 2970.
        std::printf("input frame sent -> record at the backend, %zu moves at 1000 Hz: p50 %.1f us, p99 %.1f us, max %.1f us\n",
                    kPacedMoves, latency[kPacedMoves / 2], latency[kPacedMoves * 99 / 100], latency.back());
        // A move that reaches the backend within the mouse's period leaves nothing waiting behind it.
        const auto in_period = static_cast<std::size_t>(
            std::count_if(latency.begin(), latency.end(), [](double us) { return us < 1000.0; }));
        std::printf("moves at the backend within the 1 ms period: %zu of %zu (%.2f%%)\n", in_period, kPacedMoves,
                    100.0 * static_cast<double>(in_period) / static_cast<double>(kPacedMoves));
        // Measured from just before the flood was spawned to the last injection. For example,
        // 30000 moves over 0.5 s would print 60000 messages/s.
        const double seconds = std::chrono::duration<double>(flood_end - flood_start).count();
        std::printf("sustained when flooded: %.0f input messages/s (%zu moves in %.3f s; the sender alone took %.3f s)\n",
                    static_cast<double>(kFloodMoves) / seconds, kFloodMoves, seconds,
                    std::chrono::duration<double>(flood_sent - flood_start).count());
        status = 0;
      } else {
        std::fprintf(stderr, "not every move arrived: %zu of %zu\n", backend->count(),
                     1 + kPacedMoves + kFloodMoves);
      }
    }
  }
  // Closes the controlling end before the runtime shuts down.
  session.reset();
  // Shutdown runs on the controlled thread. After the work guard is dropped, run() returns once
  // that thread's remaining work is done, and the join waits for it.
  asio::post(controlled, [&] { runtime->shutdown(); });  // the runtime belongs to its thread
  work.reset();
  controlled_thread.join();
  // Released only after the thread has joined, so nothing on that thread can still use the
  // runtime.
  runtime.reset();
  std::filesystem::remove_all(folder);
  return status;
}
