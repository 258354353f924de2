// The copying and the pasting PC as two processes on this system's own file system: a tree crosses byte-exact,
// and a manifest naming a device is refused before anything is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "files/progressive/progressive_files.h"
#include "files/transfer_support.h"
#include "files/transport/file_transfer.h"
#include "manifest/manifest_json.h"
#include "network/secure/crypto.h"
#include "network/secure/hex.h"
#include "support/async_test.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace brm::files {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kPeerVariable = "BRM_FILE_COPYING_PC";
using testing::kLoopback;

// Rebuilds a device identity from a hex secret key by deriving its X25519 public key, so that both
// processes can recreate the same pair of identities from the strings they share. If the hex does
// not parse, .value() fails. A failed derivation is recorded as a test failure, but the identity
// is still returned.
secure::SharedIdentity identity_from(std::string_view hex) {
  const auto bytes = secure::from_hex(hex).value();
  secure::crypto::SecretKey key(bytes);
  secure::crypto::PublicKey public_key{};
  EXPECT_TRUE(secure::crypto::x25519_public_key(public_key, key));
  return std::make_shared<const secure::DeviceIdentity>(public_key, key);
}

// Makes a fresh 32-byte random secret as hex, so each run uses new identities for both PCs.
std::string random_key_hex() {
  secure::Bytes key(32);
  secure::crypto::random_bytes(key.data(), key.size());
  return secure::to_hex(key);
}

// The source tree, made by the pasting PC's process for the copying one to serve.
void make_tree(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "sub" / "empty");
  brm::testing::write_file(root / "zero.txt", "");
  brm::testing::write_file(root / "sub" / "small.txt", "small");
  // The length is three times the plaintext limit plus 17 bytes, so the content cannot fit under
  // one limit and ends in a partial 17-byte tail.
  std::string big(3 * secure::kFilePlaintextLimit + 17, '\0');
  // Each byte is the low byte of i*131+7 (i=0 gives 7, i=1 gives 138, i=2 gives 269, stored as
  // 13), so bytes that are shifted or reordered would fail the byte-exact comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  brm::testing::write_file(root / "sub" / "big.bin", big);
}

// Keeps empty fields and always returns at least one element: "a||b" gives {"a","","b"} and ""
// gives {""}. When no separator remains, end is npos and substr takes the rest of the text.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(separator, at);
    out.push_back(text.substr(at, end - at));
    if (end == std::string::npos) return out;
    at = end + 1;
  }
}

// The copying PC: serves the tree once and says where through a file, as its control connection would.
TEST(FileTransferProcessesPeer, Serve) {
  // The variable is set only in the child started by ATreeCrossesBetweenTwoProcesses, so a normal
  // test run skips this test.
  const char* setting = std::getenv(kPeerVariable);
  if (setting == nullptr) GTEST_SKIP() << "the copying side of FileTransferProcesses; runs only in its child process";
  // The parent sends the copying key first, then the pasting key, so parts[0] is this process's
  // own identity.
  const auto parts = split(setting, '|');  // own key | peer key | tree | offer file
  ASSERT_EQ(parts.size(), 4u);
  asio::io_context io;
  asio::thread_pool pool(2);
  brm::testing::TempFolder data;
  auto identity = identity_from(parts[0]);
  auto peer = identity_from(parts[1]);
  auto runtime = runtime::Runtime::create(identity, "Copying", data.path().string()).value();
  auto queue = base::channel<secure::WireMessage>(runtime::kDataQueueCapacity);
  // Marks the clipboard as enabled and the pasting PC as connected, with queue.sender as its data
  // channel, so the offer the server produces lands in queue. The other channels are throwaway
  // senders with capacity 1.
  test::run_until_done(io, runtime->with_state([&](runtime::RuntimeState& state) {
    state.clipboard_enabled = true;
    state.connected = runtime::ConnectedPeer{peer->device_id(), "Pasting", base::CancellationToken(),
                                             base::channel<secure::WireMessage>(1).sender, queue.sender,
                                             base::channel<secure::WireMessage>(1).sender,
                                             base::channel<runtime::ReleaseSignal>(1).sender, kLoopback};
  }));
  FileServerRequest request{runtime, {parts[2]}, 1, [] { return 1u; }, peer->device_id(), identity, kLoopback};
  auto served = test::start(io, file_server(std::move(request), base::CancellationToken(),
                                            {system_file_system(), pool.get_executor(), std::make_shared<base::SteadyClock>()}));
  bool offered = false;
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  // Drives the io_context in 5 ms slices so the loop can also poll the queue, giving up after 120
  // s.
  while (!served->done && std::chrono::steady_clock::now() < give_up) {
    io.restart();
    io.run_for(5ms);
    if (auto offer = queue.receiver.try_recv(); offer && !offered) {
      // Writing to a .tmp file and then renaming it means the parent, which polls for offer_file
      // to exist, sees the file only once its whole content is written.
      const std::string temp = parts[3] + ".tmp";
      brm::testing::write_file(temp, secure::to_hex(secure::encode_wire_message(*offer).value()));
      std::filesystem::rename(temp, parts[3]);
      offered = true;
    }
  }
  // The runtime is shut down before pool.join, which waits for the pool's work to finish.
  runtime->shutdown();
  pool.join();
  ASSERT_TRUE(served->done);
  EXPECT_EQ(served->value, kTransferOk);
}

TEST(FileTransferProcesses, ATreeCrossesBetweenTwoProcesses) {
  brm::testing::TempFolder scratch;
  const auto tree = scratch / "Tree";
  make_tree(tree);
  const std::string pasting_key = random_key_hex(), copying_key = random_key_hex();
  const auto offer_file = scratch / "offer.hex";
  auto child = brm::testing::ChildProcess::start_self(
      "FileTransferProcessesPeer.Serve", kPeerVariable,
      copying_key + "|" + pasting_key + "|" + tree.string() + "|" + offer_file.string());
  ASSERT_NE(child, nullptr);

  const auto give_up = std::chrono::steady_clock::now() + 120s;
  // Polls every 20 ms until the child writes its offer or the shared 120 s deadline passes.
  while (!std::filesystem::exists(offer_file) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(offer_file)) << "the copying process made no offer";
  // Reverses the child's encoding: hex to bytes, then bytes to a wire message.
  auto message = secure::decode_wire_message(secure::from_hex(brm::testing::read_file(offer_file)).value()).value();

  asio::io_context io;
  asio::thread_pool pool(2);
  auto self = identity_from(pasting_key);
  auto runtime = runtime::Runtime::create(self, "Pasting", (scratch / "data").string()).value();
  auto clipboard = std::make_shared<testing::FakeVirtualClipboard>();
  // std::get throws if the child's message is not a FileOffer.
  runtime::RemoteFileOffer offer{std::get<secure::FileOffer>(message), identity_from(copying_key)->device_id(),
                                 kLoopback, base::CancellationToken()};
  const std::string cache = (scratch / "data" / "file-cache").string();
  FileFetchRequest request{runtime, clipboard, cache, offer, 3};
  auto fetched = test::start(io, file_fetch(std::move(request), base::CancellationToken(),
                                            {system_file_system(), pool.get_executor(),
                                             std::make_shared<base::SteadyClock>()}));
  // Uses the same give_up deadline as the offer wait, so the whole exchange must finish within 120
  // s.
  while (!fetched->done && std::chrono::steady_clock::now() < give_up) {
    io.restart();
    io.run_for(5ms);
  }
  // Waits for the child before asserting, so a failed assertion does not return while the copying
  // process is still running.
  const int exit_code = child->wait();
  ASSERT_TRUE(fetched->done);
  EXPECT_EQ(fetched->value, kTransferOk);
  EXPECT_EQ(exit_code, 0) << "the copying process failed";

  auto files = std::dynamic_pointer_cast<ProgressiveFiles>(clipboard->placed);
  ASSERT_TRUE(files);
  const std::filesystem::path staged = std::filesystem::u8path(files->staging_path());
  // The tree was made at scratch/Tree, so each staged Tree/... path compares against the same
  // relative path under scratch.
  for (const char* name : {"Tree/zero.txt", "Tree/sub/small.txt", "Tree/sub/big.bin"})
    EXPECT_EQ(brm::testing::read_file(staged / name), brm::testing::read_file(scratch / name)) << name;
  // An empty directory has no bytes to carry, so it must be checked separately to show it was
  // recreated.
  EXPECT_TRUE(std::filesystem::is_directory(staged / "Tree" / "sub" / "empty"));
  // The clipboard lets go of the last holder: the pool deletes the staging folder.
  clipboard->release();
  // The test's own reference is dropped as well, so no holder remains to keep the staging folder
  // alive.
  files.reset();
  runtime->shutdown();
  pool.join();
  EXPECT_FALSE(std::filesystem::exists(staged));
}

TEST(FileTransferProcesses, AManifestNamingADeviceWritesNothing) {
  brm::testing::TempFolder scratch;
  asio::io_context io;
  asio::thread_pool pool(1);
  // A connected client and server session pair, with a fresh identity on each side.
  auto pair = testing::file_session_pair(io, secure::generate_identity().value(), secure::generate_identity().value());
  ASSERT_TRUE(pair.client && pair.server);
  const std::string peer = "brm_" + std::string(64, 'e');
  // The single file entry is declared as 3 bytes, matching the "abc" sent after the manifest.
  Manifest hostile{"5f0c4d3e-8a1b-4c2d-9e3f-0a1b2c3d4e5f", "0e9d8c7b-6a59-4837-a261-504f3e2d1c0b", peer, {"NUL .txt"},
                   {{"NUL .txt", EntryKind::file, 3, std::nullopt}}, 1, 3};
  const std::string text = *manifest_to_json(hostile);
  // The manifest is framed by a 4-byte little-endian length with its top two bytes zero, which
  // fits only text under 65536 bytes. For example, n=300 is sent as {44, 1, 0, 0}.
  const std::uint32_t n = static_cast<std::uint32_t>(text.size());
  const std::vector<secure::Bytes> stream = {
      {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0, 0}, testing::bytes(text),
      testing::bytes("abc")};
  // The server side sends the length, the manifest and the content in order, as a real sender
  // would.
  test::start(io, [](secure::SecureSession& s, std::vector<secure::Bytes> all) -> asio::awaitable<void> {
    for (const auto& m : all) co_await s.send(m);
  }(*pair.server, stream));
  auto clipboard = std::make_shared<testing::FakeVirtualClipboard>();
  const std::string cache = (scratch / "file-cache").string();
  // The transfer id, event id and peer match the manifest's own.
  ReceiveRequest request{hostile.transfer_id, hostile.event_id, peer, cache, clipboard, 1};
  auto result = test::run_until_done(
      io, receive_selection(*pair.client, request, base::CancellationToken(),
                            {system_file_system(), pool.get_executor(), std::make_shared<base::SteadyClock>()}));
  pool.join();
  EXPECT_EQ(result, kTransferInvalid);
  EXPECT_FALSE(clipboard->placed);
  // Refusing the manifest before anything is written leaves even the cache folder uncreated.
  EXPECT_FALSE(std::filesystem::exists(cache));
}

}  // namespace
}  // namespace brm::files
