#include "network/discovery/discovery.h"

#include <array>
#include <chrono>
#include <expected>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/notify.h"
#include "base/race.h"
#include "network/discovery/advertisement.h"
#include "network/discovery/device_name.h"
#include "network/discovery/local_network.h"
#include "network/discovery/source_limit.h"
#include "network/runtime/warnings.h"

namespace brm::discovery {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;

constexpr std::chrono::seconds kTickPeriod{2};
constexpr std::chrono::seconds kNeighborProbePeriod{10};
// One byte more than an advertisement may have, so that a datagram that fills it is known to be too long.
constexpr std::size_t kReceiveBufferSize = kMaxAdvertisementSize + 1;

struct Datagram {
  std::string bytes;
  udp::endpoint source;
};

// What the reader hands to the loop: a datagram, or the receive failure that ends discovery.
using Received = std::variant<Datagram, error_code>;

struct Opened {
  udp::socket socket;
  std::string discover;
  std::string discover_response;
};

// The error texts say why discovery could not start; only the warning reaches the user.
std::expected<Opened, std::string> open_discovery_socket(const asio::any_io_executor& executor, const runtime::Runtime& runtime,
                                        std::uint16_t listener_port) {
  if (!is_valid_device_id(runtime.device_id()) || !is_valid_device_name(runtime.device_name()) ||
      listener_port == 0)
    return std::unexpected("invalid local advertisement");

  udp::socket socket(executor);
  error_code error;
  // No address-reuse option: a second copy of the program must fail here rather than share the port.
  if (socket.open(udp::v4(), error); error) return std::unexpected(error.message());
  if (socket.bind(udp::endpoint(asio::ip::address_v4::any(), kDiscoveryPort), error); error)
    return std::unexpected(error.message());
  if (socket.set_option(udp::socket::broadcast(true), error); error) return std::unexpected(error.message());

  const auto encode = [&](std::string_view kind) {
    return encode_advertisement(Advertisement{std::string(kind), kAdvertisementProtocol, runtime.device_id(),
                                              runtime.device_name(), listener_port});
  };
  auto discover = encode(kDiscoverKind);
  auto discover_response = encode(kDiscoverResponseKind);
  if (!discover) return std::unexpected(discover.error().reason);
  if (!discover_response) return std::unexpected(discover_response.error().reason);
  return Opened{std::move(socket), std::move(*discover), std::move(*discover_response)};
}

// The first tick after `now` on the schedule of `scheduled`: ticks missed while the task was busy are skipped.
base::Clock::time_point following_tick(base::Clock::time_point scheduled, base::Clock::time_point now) {
  auto next = scheduled + kTickPeriod;
  if (next <= now) next += kTickPeriod * ((now - next) / kTickPeriod + 1);
  return next;
}

class Discovery {
 public:
  Discovery(runtime::SharedRuntime runtime, Opened opened, base::Sender<runtime::NearbyPeer> heard)
      : runtime_(std::move(runtime)),
        socket_(std::move(opened.socket)),
        discover_(std::move(opened.discover)),
        discover_response_(std::move(opened.discover_response)),
        heard_(std::move(heard)) {}

  asio::awaitable<void> run() {
    using namespace asio::experimental::awaitable_operators;
    auto [to_loop, from_reader] = base::channel<Received>(1);
    // The reader alone receives: a receive is never raced against the loop's other sources, so a
    // datagram that has arrived is never lost to a cancellation.
    co_await (receive(std::move(to_loop)) && loop(std::move(from_reader)));
  }

 private:
  // Owns the socket's receive side until the loop closes the socket or stops reading.
  asio::awaitable<void> receive(base::Sender<Received> to_loop) {
    std::array<char, kReceiveBufferSize> buffer;
    SourceLimit limit;
    for (;;) {
      udp::endpoint source;
      error_code error;
      const std::size_t length = co_await socket_.async_receive_from(asio::buffer(buffer), source,
                                                                     asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted) co_return;  // the loop closed the socket
      if (error && is_ignored_receive_error(error)) continue;
      if (error) {
        Received failure(error);
        co_await to_loop.send(std::move(failure));
        co_return;
      }
      // A datagram longer than the buffer arrives cut to its size (or, on some systems, as
      // message_size above): either way it is longer than an advertisement may be.
      if (length > kMaxAdvertisementSize || !source.address().is_v4()) continue;
      if (!limit.admit(source.address().to_v4().to_uint(), runtime_->clock().now())) continue;
      // Built before the co_await: GCC 12 may destroy a temporary inside a co_await expression too early.
      Received datagram(Datagram{std::string(buffer.data(), length), source});
      if (co_await to_loop.send(std::move(datagram)) != base::SendStatus::Ok) co_return;
    }
  }

  asio::awaitable<void> loop(base::Receiver<Received> from_reader_argument) {
    auto from_reader = std::move(from_reader_argument);
    // Closing ends the reader's receive; dropping from_reader (after this) ends a reader waiting to hand over.
    struct CloseOnExit {
      udp::socket& socket;
      ~CloseOnExit() {
        error_code ignored;
        socket.close(ignored);
      }
    } close_on_exit{socket_};

    const auto& clock = runtime_->clock();
    const auto& shutdown = runtime_->shutdown_token();
    base::Notify waker;
    from_reader.set_waker(waker);
    const auto on_shutdown = shutdown.attach(waker);
    std::minstd_rand random(std::random_device{}());
    std::bernoulli_distribution tick_first;

    // The first tick is now, and it probes the neighbours too.
    next_tick_ = clock.now();
    next_probe_ = next_tick_;
    for (;;) {
      if (shutdown.is_cancelled()) co_return;
      // Looked at in a random order, so that a steady stream of datagrams cannot hold back the
      // ticks and the other way round.
      const bool tick_before_datagram = tick_first(random);
      if (tick_before_datagram && clock.now() >= next_tick_) {
        co_await tick();
        continue;
      }
      auto received = from_reader.try_recv();
      if (received) {
        if (std::holds_alternative<error_code>(*received)) {
          co_await runtime_->set_warning(std::string(runtime::warning::kDiscoveryError));
          co_return;
        }
        if (!co_await handle(std::get<Datagram>(*received))) co_return;
        continue;
      }
      if (received.error() == base::TryRecvError::Closed) co_return;
      if (!tick_before_datagram && clock.now() >= next_tick_) {
        co_await tick();
        continue;
      }
      // Both waits give up without taking anything, so nothing is lost when the deadline wins.
      (void)co_await base::with_deadline(clock, next_tick_, waker.wait());
    }
  }

  asio::awaitable<void> advertise() {
    const auto networks = local_ipv4_networks().value_or(std::vector<LocalNetwork>{});
    for (const auto& network : networks)
      co_await send(discover_, Ipv4Address{network.address.value | ~network.netmask.value}, kDiscoveryPort);
    const auto& clock = runtime_->clock();
    if (clock.now() < next_probe_) co_return;
    const auto neighbours = neighbor_ipv4_addresses(networks).value_or(std::vector<Ipv4Address>{});
    for (const auto address : neighbours) co_await send(discover_, address, kDiscoveryPort);
    next_probe_ = clock.now() + kNeighborProbePeriod;
  }

  asio::awaitable<void> tick() {
    co_await advertise();
    next_tick_ = following_tick(next_tick_, runtime_->clock().now());
  }

  // False when discovery ends quietly: shutdown, or nobody reads what it hears.
  asio::awaitable<bool> handle(const Datagram& datagram) {
    const auto networks = local_ipv4_networks().value_or(std::vector<LocalNetwork>{});
    auto advertisement = parse_advertisement(datagram.bytes);
    if (!advertisement) co_return true;
    const Ipv4Address source{datagram.source.address().to_v4().to_uint()};
    auto peer = accept_advertisement(*advertisement, source, networks, runtime_->device_id());
    if (!peer) co_return true;
    if (advertisement->kind == kDiscoverKind) co_await send(discover_response_, source, datagram.source.port());
    // Nothing else happens while the collector is behind: no ticks, no datagrams.
    auto queueing = base::with_cancellation(runtime_->shutdown_token(), heard_.send(std::move(*peer)));
    auto queued = co_await std::move(queueing);
    co_return queued && *queued == base::SendStatus::Ok;
  }

  // A failed send changes nothing: the next tick tries again.
  asio::awaitable<void> send(const std::string& bytes, Ipv4Address address, std::uint16_t port) {
    error_code ignored;
    co_await socket_.async_send_to(asio::buffer(bytes), udp::endpoint(asio::ip::address_v4(address.value), port),
                                   asio::redirect_error(asio::use_awaitable, ignored));
  }

  const runtime::SharedRuntime runtime_;
  udp::socket socket_;
  const std::string discover_;
  const std::string discover_response_;
  const base::Sender<runtime::NearbyPeer> heard_;
  base::Clock::time_point next_tick_{};
  base::Clock::time_point next_probe_{};
};

}  // namespace

bool is_ignored_receive_error(const boost::system::error_code& error) {
  // Refused and reset tell of an earlier datagram that its destination refused. A datagram too
  // large for the buffer is dropped like any other oversized one; it never ends discovery.
  return error == asio::error::connection_refused || error == asio::error::connection_reset ||
         error == asio::error::message_size;
}

asio::awaitable<void> discovery_loop(runtime::SharedRuntime runtime, std::uint16_t listener_port,
                                     base::Sender<runtime::NearbyPeer> heard) {
  auto opened = open_discovery_socket(co_await asio::this_coro::executor, *runtime, listener_port);
  if (!opened) {
    co_await runtime->set_warning(std::string(runtime::warning::kDiscoveryError));
    co_return;
  }
  Discovery discovery(runtime, std::move(*opened), std::move(heard));
  co_await discovery.run();
}

}  // namespace brm::discovery
