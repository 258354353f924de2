// Discovery between two network namespaces joined by a veth pair: the discovering PC ("A") runs
// discovery_loop on a thread inside its namespace; the test plays the other PC ("B") with a plain
// UDP socket on port 39431 inside the other namespace, so every datagram A sends to B, broadcast,
// neighbour probe or answer, arrives on that one socket in the order A sent it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/clock.h"
#include "network/discovery/advertisement.h"
#include "network/discovery/nearby_peer_print.h"
#include "network/discovery/discovery.h"
#include "network/discovery/local_network.h"
#include "network/runtime/runtime.h"
#include "network/runtime/warnings.h"
#include "network/secure/device_identity.h"
#include "support/network_namespace.h"
#include "support/temp_folder.h"

namespace brm::discovery {
namespace {

namespace asio = boost::asio;

// Only keeps a broken test from hanging; nothing is measured against it.
constexpr std::chrono::seconds kPatience{30};
constexpr std::uint16_t kListenerPortA = 40001;
const std::string kIdB = "brm_" + std::string(64, 'b');

struct Heard {
  std::string bytes;
  sockaddr_in source{};
  in_addr destination{};  // the datagram's destination address: B's own, or the broadcast address
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A UDP socket bound to 0.0.0.0:39431, opened by a thread that is inside the caller's namespace.
Fd bind_discovery_port() {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Fd();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kDiscoveryPort);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Fd();
  return fd;
}

std::string with_padding(std::string text, std::size_t size) {
  text.resize(size, ' ');  // white space after the value is allowed, so the padding keeps it valid
  return text;
}

class DiscoveryBetweenNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string suffix = std::to_string(::getpid());
    const int tag = static_cast<int>(::getpid() % 250);
    subnet_ = "10.79." + std::to_string(tag) + ".";
    address_a_ = Ipv4Address::from_octets(10, 79, static_cast<std::uint8_t>(tag), 1);
    address_b_ = Ipv4Address::from_octets(10, 79, static_cast<std::uint8_t>(tag), 2);

    auto a = brm::testing::NetworkNamespace::create("brm-disc-a-" + suffix);
    BRM_REQUIRE_NAMESPACE(a);
    a_ = std::move(*a);
    auto b = brm::testing::NetworkNamespace::create("brm-disc-b-" + suffix);
    BRM_REQUIRE_NAMESPACE(b);
    b_ = std::move(*b);
    ASSERT_TRUE(a_->ip("link add va type veth peer name vb netns " + b_->name()));
    ASSERT_TRUE(b_->ip("link set vb address 02:00:00:00:00:02"));
    ASSERT_TRUE(a_->ip("addr add " + subnet_ + "1/24 dev va"));
    ASSERT_TRUE(b_->ip("addr add " + subnet_ + "2/24 dev vb"));
    ASSERT_TRUE(a_->ip("link set va up"));
    ASSERT_TRUE(b_->ip("link set vb up"));
    // B is in A's neighbour table from the start, so the first tick probes it too.
    ASSERT_TRUE(a_->ip("neigh add " + subnet_ + "2 lladdr 02:00:00:00:00:02 dev va nud permanent"));
    ASSERT_NO_FATAL_FAILURE(wait_until_a_sees_its_network());

    ASSERT_TRUE(b_->run_inside([&] { b_socket_ = bind_discovery_port(); }));
    ASSERT_GE(b_socket_.get(), 0);
    const int on = 1;
    ASSERT_EQ(::setsockopt(b_socket_.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on), 0);
    const timeval patience{kPatience.count(), 0};
    ASSERT_EQ(::setsockopt(b_socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);

    runtime_a_ = make_runtime("Desk", folder_a_);
    ASSERT_TRUE(runtime_a_);
    io_thread_ = std::thread([this] { a_->run_inside([this] { io_.run(); }); });
  }

  void TearDown() override {
    if (runtime_a_) runtime_a_->shutdown();
    if (runtime_second_) runtime_second_->shutdown();
    work_.reset();
    // A task still waiting because the test failed early must not keep the thread alive.
    io_.stop();
    if (io_thread_.joinable()) io_thread_.join();
  }

  // The carrier of a fresh veth pair may come up a moment after the command.
  void wait_until_a_sees_its_network() {
    for (int attempt = 0; attempt < 300; ++attempt) {
      bool seen = false;
      ASSERT_TRUE(a_->run_inside([&] {
        auto networks = local_ipv4_networks();
        seen = networks && !networks->empty();
      }));
      if (seen) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the veth pair never came up in A";
  }

  runtime::SharedRuntime make_runtime(const std::string& name, const brm::testing::TempFolder& folder) {
    auto identity = secure::generate_identity();
    if (!identity) return nullptr;
    auto created = runtime::Runtime::create(*identity, name, folder.path(), clock_);
    return created ? *created : nullptr;
  }

  // Runs `task` on A's thread and waits for its result.
  template <class T>
  T on_a(asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    asio::co_spawn(io_, std::move(task), [promise](std::exception_ptr error, auto&&... value) {
      if (error)
        promise->set_exception(error);
      else
        promise->set_value(std::forward<decltype(value)>(value)...);
    });
    if (result.wait_for(kPatience) != std::future_status::ready) throw std::runtime_error("A never finished a task");
    return result.get();
  }

  // Starts discovery for `runtime` on A's thread; the future is ready once it has ended.
  std::future<void> start_discovery(runtime::SharedRuntime runtime, std::uint16_t port,
                                    base::Sender<runtime::NearbyPeer> heard) {
    auto ended = std::make_shared<std::promise<void>>();
    auto future = ended->get_future();
    asio::co_spawn(io_, discovery_loop(std::move(runtime), port, std::move(heard)),
                   [ended](std::exception_ptr error) {
                     if (error)
                       ended->set_exception(error);
                     else
                       ended->set_value();
                   });
    return future;
  }

  std::optional<std::string> warning_of(const runtime::SharedRuntime& runtime) {
    return on_a(runtime->with_state([](runtime::RuntimeState& state) { return state.warning; }));
  }

  void send_from_b(const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscoveryPort);
    to.sin_addr.s_addr = htonl(address_a_.value);
    ASSERT_EQ(::sendto(b_socket_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(bytes.size()));
  }

  std::optional<Heard> receive_on_b() {
    Heard heard;
    char data[2048];
    alignas(cmsghdr) char control[256];
    iovec part{data, sizeof data};
    msghdr message{};
    message.msg_name = &heard.source;
    message.msg_namelen = sizeof heard.source;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = ::recvmsg(b_socket_.get(), &message, 0);
    if (length < 0) return std::nullopt;
    heard.bytes.assign(data, static_cast<std::size_t>(length));
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
        heard.destination = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
    return heard;
  }

  // The next datagram on B must be `expected`, from A's discovery port, to `destination`.
  void expect_on_b(const std::string& expected, Ipv4Address destination, const std::string& what) {
    SCOPED_TRACE(what);
    auto heard = receive_on_b();
    ASSERT_TRUE(heard) << "nothing arrived";
    EXPECT_EQ(heard->bytes, expected);
    EXPECT_EQ(ntohl(heard->source.sin_addr.s_addr), address_a_.value);
    EXPECT_EQ(ntohs(heard->source.sin_port), kDiscoveryPort);
    EXPECT_EQ(ntohl(heard->destination.s_addr), destination.value);
  }

  std::string advertisement_of_a(std::string_view kind) {
    return *encode_advertisement({std::string(kind), 1, runtime_a_->device_id(), "Desk", kListenerPortA});
  }

  static std::string advertisement_of_b(std::string_view kind, std::uint16_t port) {
    return *encode_advertisement({std::string(kind), 1, kIdB, "Laptop", port});
  }

  runtime::NearbyPeer b_heard_with(std::uint16_t port) const {
    const runtime::Ipv4Address b = address_b_;
    return {kIdB, "Laptop", {b, port}};
  }

  Ipv4Address broadcast() const { return Ipv4Address{address_a_.value | 0xFFu}; }

  std::string subnet_;
  Ipv4Address address_a_;
  Ipv4Address address_b_;
  std::unique_ptr<brm::testing::NetworkNamespace> a_;
  std::unique_ptr<brm::testing::NetworkNamespace> b_;
  Fd b_socket_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  brm::testing::TempFolder folder_a_;
  brm::testing::TempFolder folder_second_;
  runtime::SharedRuntime runtime_a_;
  runtime::SharedRuntime runtime_second_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread io_thread_;
};

TEST_F(DiscoveryBetweenNamespaces, AdvertisesAnswersListsAndLivesThroughBadDatagrams) {
  auto [heard, collector] = base::channel<runtime::NearbyPeer>(64);
  auto ended = start_discovery(runtime_a_, kListenerPortA, std::move(heard));
  const auto discover_a = advertisement_of_a(kDiscoverKind);
  const auto response_a = advertisement_of_a(kDiscoverResponseKind);

  // The first tick is immediate: the broadcast of A's one network, then the neighbour probe.
  expect_on_b(discover_a, broadcast(), "first broadcast");
  expect_on_b(discover_a, address_b_, "first neighbour probe");

  const std::string id = "\"" + kIdB + "\"";
  const auto object = [&](const std::string& fields) { return "{" + fields + "}"; };
  const std::string bad[] = {
      "not json",
      "",
      with_padding(advertisement_of_b(kDiscoverKind, 4242), 513),
      with_padding(advertisement_of_b(kDiscoverKind, 4242), 600),
      object(R"("kind":"DISCOVER","kind":"DISCOVER","protocol":1,"device_id":)" + id +
             R"(,"device_name":"Laptop","port":4242)"),
      object(R"("kind":"DISCOVER","protocol":1,"device_id":)" + id + R"(,"device_name":"Laptop","port":4242,"x":0)"),
      *encode_advertisement({"DISCOVER", 2, kIdB, "Laptop", 4242}),
      *encode_advertisement({"DISCOVER", 1, kIdB, "Laptop", 0}),
      *encode_advertisement({"DISCOVER", 1, "brm_" + std::string(64, 'B'), "Laptop", 4242}),
      *encode_advertisement({"DISCOVER", 1, kIdB, "", 4242}),
      *encode_advertisement({"DISCOVER", 1, kIdB, "Lap\x07top", 4242}),
      *encode_advertisement({"DISCOVER", 1, runtime_a_->device_id(), "Laptop", 4242}),
  };
  for (const auto& datagram : bad) send_from_b(datagram);
  // A good DISCOVER of exactly 512 bytes: had any bad one been answered or listed, that would come first.
  send_from_b(with_padding(advertisement_of_b(kDiscoverKind, 4242), 512));
  expect_on_b(response_a, address_b_, "answer to the good DISCOVER");
  EXPECT_EQ(on_a(collector.recv()), b_heard_with(4242));

  // A DISCOVER_RESPONSE is listed but not answered; the DISCOVER after it gets the one answer.
  send_from_b(advertisement_of_b(kDiscoverResponseKind, 4243));
  send_from_b(advertisement_of_b(kDiscoverKind, 4244));
  expect_on_b(response_a, address_b_, "answer to the second DISCOVER");
  EXPECT_EQ(on_a(collector.recv()), b_heard_with(4243));
  EXPECT_EQ(on_a(collector.recv()), b_heard_with(4244));

  // Ticks: every 2 s a broadcast; the neighbours only once 10 s have passed since the last probe.
  // An extra answer to either advertisement above would arrive before this broadcast.
  // Each answer also shows that the tick before it is over, so the clock never moves in the middle of one.
  clock_->advance(std::chrono::seconds(2));
  expect_on_b(discover_a, broadcast(), "broadcast after 2 s");
  send_from_b(advertisement_of_b(kDiscoverKind, 4245));
  expect_on_b(response_a, address_b_, "answer after 2 s");
  EXPECT_EQ(on_a(collector.recv()), b_heard_with(4245));
  clock_->advance(std::chrono::seconds(9));
  expect_on_b(discover_a, broadcast(), "broadcast after 11 s");
  expect_on_b(discover_a, address_b_, "neighbour probe after 11 s");
  // The ticks missed between 2 s and 11 s are skipped: the next thing B hears is the answer.
  send_from_b(advertisement_of_b(kDiscoverKind, 4246));
  expect_on_b(response_a, address_b_, "answer after the skipped ticks");
  EXPECT_EQ(on_a(collector.recv()), b_heard_with(4246));

  // A second copy on the same PC cannot bind the port and warns; the first one goes on.
  runtime_second_ = make_runtime("Desk two", folder_second_);
  ASSERT_TRUE(runtime_second_);
  auto [heard_second, collector_second] = base::channel<runtime::NearbyPeer>(64);
  auto second_ended = start_discovery(runtime_second_, kListenerPortA + 1, std::move(heard_second));
  ASSERT_EQ(second_ended.wait_for(kPatience), std::future_status::ready);
  second_ended.get();
  EXPECT_EQ(warning_of(runtime_second_), std::optional<std::string>(runtime::warning::kDiscoveryError));
  send_from_b(advertisement_of_b(kDiscoverKind, 4247));
  expect_on_b(response_a, address_b_, "answer while a second copy failed");
  EXPECT_EQ(on_a(collector.recv()), b_heard_with(4247));

  // Shutdown ends discovery without a warning and frees the port.
  runtime_a_->shutdown();
  ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
  ended.get();
  EXPECT_EQ(warning_of(runtime_a_), std::nullopt);
  Fd rebound;
  ASSERT_TRUE(a_->run_inside([&] { rebound = bind_discovery_port(); }));
  EXPECT_GE(rebound.get(), 0) << "the discovery socket is still open";
}

}  // namespace
}  // namespace brm::discovery
