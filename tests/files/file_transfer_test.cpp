// Two runtimes in one process: a selection crosses a real file connection over loopback onto the disk,
// and the file server keeps its limits.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "files/progressive/progressive_files.h"
#include "files/transfer_support.h"
#include "files/transport/file_transfer.h"
#include "network/runtime/warnings.h"
#include "network/secure/constants.h"
#include "support/async_test.h"
#include "support/temp_folder.h"

namespace brm::files {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using runtime::Ipv4Address;

using testing::kLoopback;

struct Pc {
  explicit Pc(std::shared_ptr<base::ManualClock> clock) {
    identity = secure::generate_identity().value();
    runtime = runtime::Runtime::create(identity, "PC", folder.path().string(), clock).value();
  }
  brm::testing::TempFolder folder;
  secure::SharedIdentity identity;
  runtime::SharedRuntime runtime;
  std::optional<base::Receiver<secure::WireMessage>> data;
  base::CancellationToken connection;
};

class FileTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connect(copying_, pasting_);
    connect(pasting_, copying_);
  }
  void TearDown() override {
    copying_.runtime->shutdown();
    pasting_.runtime->shutdown();
    pool_.join();
  }

  // What the connection set-up would leave: `pc` connected to `other` on loopback, clipboard sharing on.
  void connect(Pc& pc, Pc& other) {
    auto data = base::channel<secure::WireMessage>(runtime::kDataQueueCapacity);
    pc.data.emplace(std::move(data.receiver));
    run(pc.runtime->with_state([&, sender = data.sender](runtime::RuntimeState& state) {
      state.clipboard_enabled = true;
      state.connected = runtime::ConnectedPeer{other.runtime->device_id(),
                                               "Other",
                                               pc.connection,
                                               base::channel<secure::WireMessage>(1).sender,
                                               sender,
                                               base::channel<secure::WireMessage>(1).sender,
                                               base::channel<runtime::ReleaseSignal>(1).sender,
                                               kLoopback};
    }));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return test::run_until_done(io_, std::move(task));
  }

  // Runs the io until `done`; false when it never comes (a hang guard in real time, not a timing test).
  [[nodiscard]] bool run_until(const std::function<bool()>& done, std::chrono::seconds guard = 120s) {
    // The deadline uses the real steady clock, not the ManualClock the runtimes share, so
    // advancing the manual clock in a test never trips this guard.
    const auto give_up = std::chrono::steady_clock::now() + guard;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      // run_for leaves io_ stopped once it runs out of work, so restart is needed before each 2 ms
      // slice; the short slice lets `done` be checked often.
      io_.restart();
      io_.run_for(2ms);
    }
    return true;
  }

  // Blocking disk work goes to the two-thread pool, and every timer in the transfer code waits on
  // the shared manual clock.
  StreamEnvironment env() { return {system_file_system(), pool_.get_executor(), clock_}; }

  // The request names the pasting PC's device id as the peer and the copying identity for the
  // handshake; the returned Outcome is polled through its done and value fields.
  std::shared_ptr<test::Outcome<TransferResult>> serve(std::vector<std::string> paths) {
    FileServerRequest request{copying_.runtime, std::move(paths), 5, [] { return 5u; }, pasting_.runtime->device_id(),
                              copying_.identity, kLoopback};
    return test::start(io_, file_server(std::move(request), server_token_, env()));
  }

  // The offer as the pasting PC's connection would hand it over.
  runtime::RemoteFileOffer take_offer() {
    // The server announces its offer through the copying runtime's connected peer, so it lands on
    // copying_.data; std::get throws if the first message there is not a FileOffer.
    std::optional<secure::WireMessage> message;
    EXPECT_TRUE(run_until([&] {
      auto got = copying_.data->try_recv();
      if (got) message = std::move(*got);
      return message.has_value();
    }));
    return {std::get<secure::FileOffer>(*message), copying_.runtime->device_id(), kLoopback, fetch_token_};
  }

  std::shared_ptr<test::Outcome<TransferResult>> fetch(runtime::RemoteFileOffer offer) {
    // Received files are staged in a file-cache folder inside the pasting PC's own temporary
    // folder, and the provider is placed on the fake clipboard.
    FileFetchRequest request{pasting_.runtime, clipboard_, (pasting_.folder / "file-cache").string(), std::move(offer),
                             9};
    return test::start(io_, file_fetch(std::move(request), fetch_token_, env()));
  }

  // Tests seed a warning with set_warning and read it back here, to see whether a transfer cleared
  // it, kept it or replaced it.
  std::optional<std::string> warning(Pc& pc) { return run(pc.runtime->status()).warning; }
  void set_warning(Pc& pc, std::string_view code) { run(pc.runtime->set_warning(std::string(code))); }

  // A client that proves itself as `identity` and sends `ticket`; true when the server then closes.
  asio::awaitable<bool> rogue(std::uint16_t port, secure::SharedIdentity identity, secure::Bytes ticket,
                              const char* from = "127.0.0.1") {
    tcp::socket socket(io_);
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(from), 0});
    auto [error] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port},
                                                 asio::as_tuple(asio::use_awaitable));
    if (error) co_return false;
    if (std::string_view(from) != "127.0.0.1") {
      std::array<std::uint8_t, 1> byte{};
      auto [end, n] = co_await asio::async_read(socket, asio::buffer(byte), asio::as_tuple(asio::use_awaitable));
      co_return end == asio::error::eof;
    }
    // The handshake uses the file-copy prologue and plaintext limit, so a client with the right
    // identity gets past encryption and trust and reaches the ticket check.
    const secure::ByteView prologue(reinterpret_cast<const std::uint8_t*>(secure::kFileCopyPrologue.data()),
                                    secure::kFileCopyPrologue.size());
    auto session = co_await secure::noise_handshake(std::move(socket), identity, prologue, secure::kFilePlaintextLimit, true);
    if (!session) co_return false;
    auto trusted = co_await session->exchange_trust(true);
    if (!trusted || !*trusted) co_return false;
    // True only when send succeeds and the next recv yields no message, meaning the server closed
    // after reading the ticket.
    if (!co_await session->send(ticket)) co_return false;
    auto next = co_await session->recv();
    co_return !next.has_value();
  }

  asio::io_context io_;
  asio::thread_pool pool_{2};
  // clock_ is declared before copying_ and pasting_ because their constructors take it, and
  // members are built in declaration order.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  Pc copying_{clock_}, pasting_{clock_};
  std::shared_ptr<testing::FakeVirtualClipboard> clipboard_ = std::make_shared<testing::FakeVirtualClipboard>();
  // Tests reassign both tokens between rounds, so each serve or fetch picks up a fresh,
  // uncancelled one.
  base::CancellationToken server_token_, fetch_token_;
};

// Bytes come from minstd_rand seeded per file, so each file has different, reproducible content;
// it is written in 1 MiB blocks with the last one cut short, e.g. 2,500,000 bytes is written as
// 1,048,576 + 1,048,576 + 402,848.
void write_pattern(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::minstd_rand random(seed);
  std::vector<char> block(1 << 20);
  for (std::uint64_t done = 0; done < size;) {
    for (auto& c : block) c = static_cast<char>(random());
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

TEST_F(FileTransferTest, ATreeArrivesByteExactAndIsReadableWhileItArrives) {
  brm::testing::TempFolder source;
  const auto root = source / "Project";
  std::filesystem::create_directories(root / "docs" / "empty folder");
  std::filesystem::create_directories(root / "src" / "deep" / "deeper");
  brm::testing::write_file(root / "empty.txt", "");
  brm::testing::write_file(root / "docs" / "readme.md", "# Project\n");
  // One file of exactly one plaintext piece and one a byte over it cover the piece boundary on
  // both sides.
  write_pattern(root / "src" / "deep" / "deeper" / "one piece.bin", secure::kFilePlaintextLimit, 1);
  write_pattern(root / "src" / "piece and a byte.bin", secure::kFilePlaintextLimit + 1, 2);
  // The 100,000,000-byte file keeps the transfer running long enough for the reader thread to read
  // while bytes still arrive.
  write_pattern(root / "src" / "large.bin", 100'000'000, 3);
  brm::testing::write_file(source / "notes.txt", "loose file");
  // Success should clear the copying PC's transfer warning but leave the pasting PC's unrelated
  // kNoAnswer as it is, as checked below.
  set_warning(copying_, runtime::warning::kFileTransferFailed);
  set_warning(pasting_, runtime::warning::kNoAnswer);

  auto server = serve({root.string(), (source / "notes.txt").string()});
  auto fetched = fetch(take_offer());

  // A paste reads the large file through the provider while its bytes still arrive.
  ASSERT_TRUE(run_until([&] { return clipboard_->placed != nullptr || fetched->done; }));
  ASSERT_TRUE(clipboard_->placed);
  auto provider = std::dynamic_pointer_cast<ProgressiveFiles>(clipboard_->placed);
  const auto& entries = provider->manifest().entries;
  const auto large = std::find_if(entries.begin(), entries.end(),
                                  [](const Entry& e) { return e.relative_path == "Project/src/large.bin"; });
  ASSERT_NE(large, entries.end());
  std::atomic<bool> read_while_running = false;
  std::atomic<std::uint64_t> read_total = 0;
  // The reader blocks in read_at on its own thread while the main thread keeps running io_; it
  // stops at a zero count, an HResult or the first mismatch, so read_total reaches 100,000,000
  // only if every byte matched.
  std::thread reader([&, index = static_cast<std::size_t>(large - entries.begin())] {
    std::ifstream expected(root / "src" / "large.bin", std::ios::binary);
    std::vector<char> want(1 << 16);
    std::vector<std::byte> got(1 << 16);
    for (;;) {
      auto n = provider->read_at(index, read_total, got.data(), got.size());
      if (!std::holds_alternative<std::size_t>(n) || std::get<std::size_t>(n) == 0) break;
      // Set when any read returned data before the provider was complete, which shows the file was
      // readable progressively.
      if (!provider->is_complete()) read_while_running = true;
      const auto count = std::get<std::size_t>(n);
      expected.read(want.data(), static_cast<std::streamsize>(count));
      if (std::memcmp(want.data(), got.data(), count) != 0) break;
      read_total += count;
    }
  });
  // The reader is joined before the assertion so a failed ASSERT does not return with the thread
  // still running.
  const bool ended = run_until([&] { return server->done && fetched->done; }, 600s);
  reader.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(server->value, kTransferOk);
  EXPECT_EQ(fetched->value, kTransferOk);
  EXPECT_EQ(read_total, 100'000'000u);
  EXPECT_TRUE(read_while_running);

  // Every file and folder is staged exactly; the digests were checked on the way.
  const std::filesystem::path staged = provider->staging_path();
  std::size_t compared = 0;
  // The walk covers folders as well, including the empty one, and finds six regular files:
  // empty.txt, readme.md, the three .bin files and notes.txt.
  for (const auto& item : std::filesystem::recursive_directory_iterator(source.path())) {
    const auto relative = std::filesystem::relative(item.path(), source.path());
    ASSERT_TRUE(std::filesystem::exists(staged / relative)) << relative;
    if (item.is_regular_file()) {
      std::ifstream a(item.path(), std::ios::binary), b(staged / relative, std::ios::binary);
      EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {})) << relative;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 6u);
  EXPECT_EQ(warning(copying_), std::nullopt);
  EXPECT_EQ(warning(pasting_), std::string(runtime::warning::kNoAnswer));

  // Dropping the last holder deletes the staging folder, on the pool.
  clipboard_->release();
  provider.reset();
  EXPECT_TRUE(run_until([&] { return !std::filesystem::exists(staged); }));
}

// A pasting PC that pauses closes the file connection and sends its pause over the control
// connection, which may arrive second: the copying PC warns only when no cancellation follows.
TEST_F(FileTransferTest, AStreamEndedByThePastingPcWarnsOnlyWhenNoPauseFollows) {
  brm::testing::TempFolder source;
  write_pattern(source / "large.bin", 50'000'000, 4);
  for (const bool pause_follows : {true, false}) {
    SCOPED_TRACE(pause_follows ? "pause follows" : "nothing follows");
    // Each round starts with fresh tokens and a fresh clipboard so nothing from the previous round
    // carries over.
    server_token_ = {};
    fetch_token_ = {};
    clipboard_ = std::make_shared<testing::FakeVirtualClipboard>();
    set_warning(copying_, runtime::warning::kNoAnswer);
    auto server = serve({(source / "large.bin").string()});
    auto fetched = fetch(take_offer());
    ASSERT_TRUE(run_until([&] { return clipboard_->placed != nullptr || fetched->done; }));
    // Cancelling the fetch plays the pasting PC pausing, which closes the file connection from its
    // side.
    fetch_token_.cancel();
    ASSERT_TRUE(run_until([&] { return fetched->done; }));
    io_.restart();
    // Running 200 ms with no clock advance shows the server is waiting rather than ending at once
    // on the closed connection.
    io_.run_for(200ms);
    ASSERT_FALSE(server->done) << "the server did not wait for a pause";
    if (pause_follows) {
      // A cancelled server token plays the pause arriving over the control connection; the
      // kNoAnswer seed must survive it.
      server_token_.cancel();
      ASSERT_TRUE(run_until([&] { return server->done; }));
      EXPECT_EQ(warning(copying_), std::string(runtime::warning::kNoAnswer));
    } else {
      // The server's wait for a pause runs on the manual clock, so only this advance lets it give
      // up and report a network failure.
      clock_->advance(kPeerPauseGrace);
      ASSERT_TRUE(run_until([&] { return server->done; }));
      EXPECT_EQ(server->value, kTransferNetwork);
      EXPECT_EQ(warning(copying_), std::string(runtime::warning::kFileTransferFailed));
    }
  }
}

// Each test starts with a running server that offers a single three-byte file, and with its offer
// already taken.
class FileServerLimits : public FileTransferTest {
 protected:
  void SetUp() override {
    FileTransferTest::SetUp();
    brm::testing::write_file(source_ / "a.txt", "abc");
    server_ = serve({(source_ / "a.txt").string()});
    offer_ = take_offer();
  }
  secure::Bytes wrong_ticket() {
    auto ticket = make_file_ticket(offer_.offer);
    // Flipping one bit keeps the ticket's length but makes it no longer match the offer.
    ticket[40] ^= 1;
    return secure::Bytes(ticket.begin(), ticket.end());
  }

  brm::testing::TempFolder source_;
  std::shared_ptr<test::Outcome<TransferResult>> server_;
  runtime::RemoteFileOffer offer_;
};

TEST_F(FileServerLimits, AForeignAddressAndSevenBadTicketsUseUpTheEightConnections) {
  const std::uint16_t port = offer_.offer.port;
  // The foreign-address client is closed without counting as a finished server, and the seven bad
  // tickets after it end the server.
  EXPECT_TRUE(run(rogue(port, pasting_.identity, {}, "127.0.0.2")));
  EXPECT_FALSE(server_->done);
  for (int i = 0; i < 7; ++i) {
    // A short ticket and a wrong one are refused alike.
    secure::Bytes ticket = i == 0 ? secure::Bytes(47, 0) : wrong_ticket();
    EXPECT_TRUE(run(rogue(port, pasting_.identity, ticket))) << i;
  }
  ASSERT_TRUE(run_until([&] { return server_->done; }));
  EXPECT_EQ(server_->value, kTransferNetwork);
  EXPECT_EQ(warning(copying_), std::string(runtime::warning::kFileTransferFailed));
}

TEST_F(FileServerLimits, AClientThatResetsBeforeTheAcceptCostsAnAttemptAndTheFetchStillRuns) {
  // Connected and reset while the server is not yet running: its accept then hands over a socket
  // whose peer can no longer be asked for.
  tcp::socket hasty(io_);
  // A zero linger makes close send a reset instead of a normal close, so the connection waits in
  // the listen queue already reset until the server accepts it.
  hasty.connect({asio::ip::address_v4::loopback(), offer_.offer.port});
  hasty.set_option(asio::socket_base::linger(true, 0));
  hasty.close();
  auto fetched = fetch(offer_);
  ASSERT_TRUE(run_until([&] { return server_->done && fetched->done; }));
  EXPECT_EQ(server_->value, kTransferOk);
  EXPECT_EQ(fetched->value, kTransferOk);
}

TEST_F(FileServerLimits, ASilentClientIsDroppedAfterTenSecondsAndTheNextOneServed) {
  tcp::socket silent(io_);
  silent.connect({asio::ip::address_v4::loopback(), offer_.offer.port});
  // The server accepts it and waits for its handshake.
  io_.restart();
  // A short run lets the server accept the silent client and start its handshake timer on the
  // manual clock, confirmed by a sleeper.
  io_.run_for(200ms);
  ASSERT_GE(clock_->sleepers(), 1u);
  // After 9 s the connection must still be open: a non-blocking read returns would_block instead
  // of eof.
  clock_->advance(9s);
  io_.restart();
  io_.run_for(20ms);
  std::array<std::uint8_t, 1> byte{};
  boost::system::error_code error;
  silent.non_blocking(true);
  silent.read_some(asio::buffer(byte), error);
  EXPECT_EQ(error, asio::error::would_block);
  // The tenth second reaches the limit; the coroutine started below then reads until the server
  // closes the socket.
  clock_->advance(1s);
  silent.non_blocking(false);
  auto closed = test::start(io_, [](tcp::socket& s) -> asio::awaitable<bool> {
    std::array<std::uint8_t, 1> b{};
    auto [e, n] = co_await asio::async_read(s, asio::buffer(b), asio::as_tuple(asio::use_awaitable));
    co_return e == asio::error::eof;
  }(silent));
  ASSERT_TRUE(run_until([&] { return closed->done; }));
  EXPECT_TRUE(closed->value.value_or(false));

  // The dropped client does not stop a later genuine fetch from being served.
  auto fetched = fetch(offer_);
  ASSERT_TRUE(run_until([&] { return server_->done && fetched->done; }));
  EXPECT_EQ(server_->value, kTransferOk);
  EXPECT_EQ(fetched->value, kTransferOk);
}

TEST_F(FileServerLimits, NoFetchWithinTwoMinutesEndsTheServer) {
  // The advance only counts once the server is sleeping on the manual clock; advancing earlier
  // would pass before its timer exists.
  ASSERT_TRUE(run_until([&] { return clock_->sleepers() >= 1; }));
  // 119 s keeps the server alive, and the next second ends it with a network failure and a
  // warning.
  clock_->advance(119s);
  io_.restart();
  io_.run_for(20ms);
  EXPECT_FALSE(server_->done);
  clock_->advance(1s);
  ASSERT_TRUE(run_until([&] { return server_->done; }));
  EXPECT_EQ(server_->value, kTransferNetwork);
  EXPECT_EQ(warning(copying_), std::string(runtime::warning::kFileTransferFailed));
}

TEST_F(FileServerLimits, AFetchFromTheWrongPcFailsWithThreeAndACancelledOneWarnsNobody) {
  runtime::RemoteFileOffer impostor = offer_;
  // A peer id that is not the copying PC's device id makes the fetch refuse the server, reported
  // as kTransferDigest and warned about on the pasting PC.
  impostor.peer_id = "brm_" + std::string(64, '0');
  auto refused = fetch(impostor);
  ASSERT_TRUE(run_until([&] { return refused->done; }));
  EXPECT_EQ(refused->value, kTransferDigest);
  EXPECT_EQ(warning(pasting_), std::string(runtime::warning::kFileTransferFailed));

  set_warning(pasting_, runtime::warning::kNoAnswer);
  // A server cancelled through its own token ends as kTransferCancelled and leaves the copying PC
  // without a warning.
  server_token_.cancel();
  ASSERT_TRUE(run_until([&] { return server_->done; }));
  EXPECT_EQ(server_->value, kTransferCancelled);
  EXPECT_EQ(warning(copying_), std::nullopt);
  // A fetch that starts with an already cancelled token leaves the seeded kNoAnswer warning in
  // place.
  fetch_token_.cancel();
  auto cancelled = fetch(offer_);
  ASSERT_TRUE(run_until([&] { return cancelled->done; }));
  EXPECT_EQ(warning(pasting_), std::string(runtime::warning::kNoAnswer));
}

}  // namespace
}  // namespace brm::files
