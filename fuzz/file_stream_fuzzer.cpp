// The file stream receiver, fed what a copying PC sends over a real session on loopback: the input is
// a list of records "<op><length:2><payload>", each making messages:
//   0  the payload as one message, as it stands
//   1  a manifest: its length (4 bytes, little-endian), then the payload as its text
//   2  the payload as a piece of file data
//   3  the SHA-256 of the file data since the last digest (the payload is ignored)
//   4  the end marker
// and then the copying PC closes. The disk is an in-memory fake and no clock moves, so every input
// replays the same way. What the receiver completes must hold exactly the data that was sent.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>

#include "byte_script.h"
#include "files/fake_file_system.h"
#include "files/transfer_support.h"
#include "files/progressive/progressive_files.h"
#include "files/stream/file_stream.h"
#include "fuzz_support.h"
#include "network/secure/crypto.h"
#include "support/async_test.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace brm;
using secure::Bytes;

const std::string kPeer = "brm_" + std::string(64, 'e');
const std::string kTransfer = "5f0c4d3e-8a1b-4c2d-9e3f-0a1b2c3d4e5f";
const std::string kEvent = "0e9d8c7b-6a59-4837-a261-504f3e2d1c0b";

struct Process {
  asio::io_context io;
  secure::SharedIdentity sender = secure::generate_identity().value();
  secure::SharedIdentity receiver = secure::generate_identity().value();
};

Process& process() {
  static Process* one = new Process();  // lives as long as the process
  return *one;
}

void run_until(asio::io_context& io, const std::function<bool()>& done) {
  io.restart();
  while (!done() && io.run_one() != 0) {
  }
  BRM_FUZZ_CHECK(done());
}

// Two approved file sessions over one loopback connection: the copying PC's, then the receiving PC's.
std::pair<secure::SecureSession, secure::SecureSession> session_pair(Process& p) {
  auto pair = files::testing::file_session_pair(p.io, p.receiver, p.sender);
  BRM_FUZZ_CHECK(pair.client && pair.server);
  for (auto* session : {&*pair.client, &*pair.server}) {
    // Closed without lingering, so that a long run never runs out of loopback ports; small messages
    // go out at once, since waiting to gather them would cost each input milliseconds.
    session->stream().set_option(asio::socket_base::linger(true, 0));
    session->stream().set_option(tcp::no_delay(true));
  }
  return {std::move(*pair.server), std::move(*pair.client)};
}

Bytes le32(std::size_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

struct Script {
  std::vector<Bytes> messages;
  std::string data_before_end;  // every piece of file data sent before the first end marker
  // Before the first end marker, only one manifest and then data and digests: a receiver that
  // completes such a stream holds exactly `data_before_end`.
  bool plain = true;
};

Script read_script(const std::uint8_t* data, std::size_t size) {
  fuzz::ByteScript input(data, size);
  Script script;
  secure::crypto::Sha256 hash;
  bool ended = false;
  while (!input.done()) {
    const std::uint8_t op = input.u8() % 5;
    Bytes payload = input.bytes(input.u16());
    switch (op) {
      case 0:
        script.plain = script.plain && ended;
        script.messages.push_back(std::move(payload));
        break;
      case 1:
        // Sent as the copying PC sends it: the length, then the text in pieces of the stream's size.
        script.plain = script.plain && (ended || script.messages.empty());
        script.messages.push_back(le32(payload.size()));
        for (std::size_t at = 0; at < payload.size(); at += files::kStreamPiece) {
          const auto end = payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), at + files::kStreamPiece));
          script.messages.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at), end);
        }
        break;
      case 2:
        hash.update(payload);
        if (!ended) script.data_before_end.append(payload.begin(), payload.end());
        script.messages.push_back(std::move(payload));
        break;
      case 3: {
        const auto digest = hash.finish();
        script.messages.emplace_back(digest.begin(), digest.end());
        break;
      }
      default: {
        const std::string_view end = files::kSelectionComplete;
        script.messages.emplace_back(end.begin(), end.end());
        ended = true;
        break;
      }
    }
  }
  return script;
}

asio::awaitable<void> send_all(secure::SecureSession& session, const std::vector<Bytes>& messages) {
  for (const Bytes& message : messages) {
    // An empty message cannot be sent at all; it is left out.
    if (message.empty()) continue;
    if (!co_await session.send(message)) break;
  }
  boost::system::error_code ignored;
  session.stream().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!secure::crypto::initialize()) std::abort();
  process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Process& p = process();
  const Script script = read_script(data, size);

  auto fs = std::make_shared<files::testing::FakeFileSystem>();
  fs->add_folder("/cache");
  auto clipboard = std::make_shared<files::testing::FakeVirtualClipboard>();
  {
    auto [sender, receiver] = session_pair(p);
    // Blocking file work runs on the same thread: the fake disk never blocks, and the order stays fixed.
    files::StreamEnvironment env{fs, p.io.get_executor(), std::make_shared<base::ManualClock>()};
    files::ReceiveRequest request{kTransfer, kEvent, kPeer, "/cache", clipboard, 1};
    auto received = test::start(p.io, files::receive_selection(receiver, request, base::CancellationToken(), env));
    auto sent = test::start(p.io, send_all(sender, script.messages));
    run_until(p.io, [&] { return received->done; });
    // The receiver has stopped reading: whatever the copying PC still sends fails rather than waits.
    boost::system::error_code ignored;
    receiver.stream().close(ignored);
    run_until(p.io, [&] { return sent->done; });
    BRM_FUZZ_CHECK(!received->error && received->value);
    const files::TransferResult result = *received->value;
    BRM_FUZZ_CHECK(result == files::kTransferOk || result <= files::kTransferInvalid);

    if (result == files::kTransferOk) {
      auto* staged = dynamic_cast<files::ProgressiveFiles*>(clipboard->placed.get());
      BRM_FUZZ_CHECK(staged && staged->is_complete());
      std::string stored;
      for (const auto& entry : staged->manifest().entries) {
        if (entry.kind != files::EntryKind::file) continue;
        const std::string contents = fs->contents(files::join_path(staged->staging_path(), entry.relative_path));
        BRM_FUZZ_CHECK(contents.size() == entry.size);
        stored += contents;
      }
      if (script.plain) BRM_FUZZ_CHECK(stored == script.data_before_end);
    }
  }
  clipboard->release();
  p.io.restart();
  p.io.poll();
  // Nothing of the transfer stays open once its sessions and the clipboard let go of it.
  BRM_FUZZ_CHECK(fs->open_handles() == 0);
  return 0;
}
