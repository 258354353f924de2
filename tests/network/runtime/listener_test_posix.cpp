// The listener on a real kernel, in namespaces of the test's own: one PC's network and a
// router's worth of another subnet, joined by a veth pair. Nothing leaves the namespaces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>
#include <gtest/gtest.h>

#include "network/runtime/network_tasks.h"
#include "network/runtime/runtime_support.h"
#include "support/network_namespace.h"

namespace brm::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

// What a client from `source` reads first from `target:port`: 0 for a close without a byte,
// -1 (with errno) when it could not connect or read.
long first_read(const std::string& source, const std::string& target, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval patience{30, 0};  // a listener that never answers fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  ::inet_pton(AF_INET, target.c_str(), &to.sin_addr);
  to.sin_port = htons(port);
  long got = -1;
  char byte = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
    got = ::recv(fd, &byte, 1, 0);
  ::close(fd);
  return got;
}

class ListenerTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    const auto tag = std::to_string(::getpid() % 250);
    local_ = "10.77." + tag + ".";
    other_ = "10.79." + tag + ".";
    const auto suffix = std::to_string(::getpid()) + "-" + std::to_string(++count_);
    auto here = brm::testing::NetworkNamespace::create("brm-pc-" + suffix);
    BRM_REQUIRE_NAMESPACE(here);
    auto there = brm::testing::NetworkNamespace::create("brm-far-" + suffix);
    BRM_REQUIRE_NAMESPACE(there);
    here_ = std::move(*here);
    there_ = std::move(*there);
    ASSERT_TRUE(here_->ip("link set lo up"));
    ASSERT_TRUE(there_->ip("link set lo up"));
    ASSERT_TRUE(here_->ip("link add va type veth peer name vb netns " + there_->name()));
    ASSERT_TRUE(here_->ip("addr add " + local_ + "1/24 dev va"));
    ASSERT_TRUE(here_->ip("link set va up"));
    ASSERT_TRUE(here_->ip("route add " + other_ + "0/24 dev va"));
    ASSERT_TRUE(there_->ip("addr add " + other_ + "2/24 dev vb"));
    ASSERT_TRUE(there_->ip("link set vb up"));
    ASSERT_TRUE(there_->ip("route add " + local_ + "0/24 dev vb"));
  }

  // Runs `work` on a thread inside the PC's namespace, where the runtime's sockets are made.
  void inside(const std::function<void()>& work) { ASSERT_TRUE(here_->run_inside(work)); }

  static inline int count_ = 0;
  std::string local_, other_;
  std::unique_ptr<brm::testing::NetworkNamespace> here_, there_;
};

TEST_F(ListenerTest, AConnectionFromAnotherSubnetIsClosedBeforeAnyByteAndShutdownClosesTheListener) {
  inside([&] {
    tcp::acceptor listener(io_, {boost::asio::ip::make_address_v4(local_ + "1"), 0});
    const auto port = listener.local_endpoint().port();
    auto loop = test::start(io_, accept_loop(runtime_, std::move(listener)));

    std::atomic<bool> client_done = false;
    long got = -2;
    int failure = 0;
    std::thread client([&] {
      there_->run_inside([&] {
        got = first_read(other_ + "2", local_ + "1", port);
        failure = errno;
      });
      client_done = true;
    });
    while (!client_done) io_.run_for(20ms);
    client.join();
    EXPECT_EQ(got, 0) << "errno " << failure;

    runtime_->shutdown();
    io_.restart();
    io_.run();  // returns only once the accept loop has ended
    EXPECT_TRUE(loop->done);
    EXPECT_EQ(first_read(local_ + "1", local_ + "1", port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
  });
}

TEST_F(ListenerTest, NetworkStartMakesTheRuntimeReadyAndEveryTaskEndsAtShutdown) {
  inside([&] {
    auto started = run(runtime_->start_network());
    ASSERT_TRUE(started) << started.error().debug_string();
    EXPECT_TRUE(run(runtime_->status()).ready);
    runtime_->shutdown();
    io_.restart();
    io_.run();  // returns only once discovery, the collector and the accept loop have ended
  });
}

}  // namespace
}  // namespace brm::runtime
