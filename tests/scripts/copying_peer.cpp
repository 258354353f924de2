// A copying PC that offers a made-up selection, for measuring what a large selection costs the
// pasting program. It takes the place of a copy of the program that was paired and then stopped:
// the same data folder, so the same identity and the same trusted PC.
//
//   copying_peer DATA-FOLDER PEER-ID many-files
//       once connected, offers 100,000 entries (one folder, 100 folders in it, the rest empty
//       files, names long enough for a manifest of about 30 MB) and streams them whole
//   copying_peer DATA-FOLDER PEER-ID failing-files
//       the same selection, but one file halfway through comes with a wrong digest and the
//       stream stops there, so the other PC's fetch fails
//   copying_peer DATA-FOLDER PEER-ID empty-records
//       once connected, offers a 32 MiB manifest whose entries are all `{}`
// It prints "offered", then "sent" when the stream is written, or "closed" when the other PC
// closed it first, then "ended" when the other PC has closed the file connection, and stays
// connected (the files stay on the other PC's clipboard) until it is stopped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/uuid.h"
#include "files/stream/file_stream.h"
#include "files/transport/file_transfer.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_rules.h"
#include "network/runtime/runtime.h"
#include "network/secure/crypto.h"
#include "network/secure/identity.h"

namespace asio = boost::asio;
using namespace brm;
using namespace std::chrono_literals;

namespace {

std::string padded(std::string name, std::size_t length) {
  name.resize(length, 'x');
  return name;
}

files::Manifest many_files(const std::string& transfer_id, const std::string& event_id, const std::string& own_id) {
  files::Manifest manifest{transfer_id, event_id, own_id, {"Selection"}, {}, 0, 0};
  manifest.entries.push_back({"Selection", files::EntryKind::directory, 0, std::nullopt});
  char number[16];
  for (int folder = 0; folder < 100; ++folder) {
    std::snprintf(number, sizeof number, "%02d", folder);
    manifest.entries.push_back({"Selection/" + padded("folder-" + std::string(number) + "-", 100),
                                files::EntryKind::directory, 0, std::nullopt});
  }
  const int files_wanted = static_cast<int>(files::kMaxManifestItems) - 101;
  for (int file = 0; file < files_wanted; ++file) {
    std::snprintf(number, sizeof number, "%02d", file / 999);
    const std::string folder = "Selection/" + padded("folder-" + std::string(number) + "-", 100);
    std::snprintf(number, sizeof number, "%05d", file);
    manifest.entries.push_back(
        {folder + "/" + padded("file-" + std::string(number) + "-", 120) + ".txt", files::EntryKind::file, 0, std::nullopt});
  }
  manifest.file_count = static_cast<std::uint64_t>(files_wanted);
  std::sort(manifest.entries.begin(), manifest.entries.end(),
            [](const files::Entry& a, const files::Entry& b) { return a.relative_path < b.relative_path; });
  return manifest;
}

std::string empty_records(const std::string& transfer_id, const std::string& event_id, const std::string& own_id) {
  std::string text = R"({"transfer_id":")" + transfer_id + R"(","event_id":")" + event_id + R"(","source_device":")" +
                     own_id + R"(","top_level":["Selection"],"entries":[{})";
  const std::string end = R"(],"file_count":0,"total_bytes":0})";
  while (text.size() + 3 + end.size() <= files::kMaxManifestBytes) text += ",{}";
  text.append(files::kMaxManifestBytes - text.size() - end.size(), ' ');
  return text + end;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

secure::ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

asio::awaitable<int> offer(runtime::SharedRuntime runtime, secure::SharedIdentity identity, std::string peer_id,
                           std::string kind) {
  auto executor = co_await asio::this_coro::executor;
  if (!co_await runtime->start_network()) {
    std::cerr << "the network did not start\n";
    co_return 1;
  }
  asio::steady_timer timer(executor);
  for (;;) {
    // Clipboard sharing is on where the user copies, or nothing is offered.
    const bool connected = co_await runtime->with_state([&](runtime::RuntimeState& state) {
      state.clipboard_enabled = true;
      return state.connected && state.connected->id == peer_id;
    });
    if (connected) break;
    timer.expires_after(100ms);
    co_await timer.async_wait(asio::use_awaitable);
  }

  secure::FileOffer message;
  message.transfer_id = *base::make_uuid_v4();
  message.event_id = *base::make_uuid_v4();
  secure::crypto::random_bytes(message.token.data(), message.token.size());
  const std::string transfer_id = base::uuid_text(message.transfer_id);
  const std::string event_id = base::uuid_text(message.event_id);
  const std::string own_id = identity->device_id();

  auto selection = std::make_shared<files::PreparedSelection>();
  std::string text;
  if (kind == "many-files" || kind == "failing-files") {
    selection->manifest = many_files(transfer_id, event_id, own_id);
    text = *files::manifest_to_json(selection->manifest);
  } else {
    selection->manifest.transfer_id = transfer_id;
    text = empty_records(transfer_id, event_id, own_id);
  }

  asio::ip::tcp::acceptor listener(executor, {asio::ip::address_v4::any(), 0});
  message.port = listener.local_endpoint().port();
  if (!co_await runtime->send_data_message(message)) {
    std::cerr << "the offer could not be sent\n";
    co_return 1;
  }
  std::cout << "offered " << text.size() << " bytes" << std::endl;
  const auto offered = std::chrono::steady_clock::now();

  auto stream = co_await listener.async_accept(asio::use_awaitable);
  auto session = co_await files::accept_file_channel(std::move(stream), identity, peer_id, selection, message.token);
  if (!session) {
    std::cerr << "the other PC was not let in\n";
    co_return 1;
  }
  const auto length = static_cast<std::uint32_t>(text.size());
  const std::array<std::uint8_t, 4> header = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                              static_cast<std::uint8_t>(length >> 16),
                                              static_cast<std::uint8_t>(length >> 24)};
  bool sent = static_cast<bool>(co_await session->send(header));
  for (std::size_t at = 0; sent && at < text.size(); at += files::kStreamPiece)
    sent = static_cast<bool>(co_await session->send(bytes_of(std::string_view(text).substr(at, files::kStreamPiece))));
  const secure::crypto::Hash empty = secure::crypto::Sha256().finish();
  std::size_t digests = 0;
  for (const auto& entry : selection->manifest.entries) {
    if (!sent || entry.kind != files::EntryKind::file) continue;
    // The failing copy lies about one file halfway through, which ends the other PC's fetch.
    const bool lie = kind == "failing-files" && digests == selection->manifest.file_count / 2;
    secure::crypto::Hash digest = empty;
    if (lie) digest[0] ^= 1;
    sent = static_cast<bool>(co_await session->send(digest)) && !lie;
    // A real copying PC opens and reads each file first; this one only pauses now and then.
    if (++digests % 1000 == 0) {
      timer.expires_after(20ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  if (sent) sent = static_cast<bool>(co_await session->send(bytes_of(files::kSelectionComplete)));
  std::cerr << "the stream was written or closed " << seconds_since(offered) << " s after the offer\n";
  if (sent) {
    std::cout << "sent" << std::endl;
  } else {
    std::cout << "closed" << std::endl;
  }
  // Kept until the other PC closes it, which it does once it has read and stored the whole stream.
  while (co_await session->recv()) {
  }
  std::cout << "ended" << std::endl;
  std::cerr << "the other PC closed the file connection " << seconds_since(offered) << " s after the offer\n";
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !secure::crypto::initialize()) {
    std::cerr << "usage: see the top of copying_peer.cpp\n";
    return 2;
  }
  const std::filesystem::path data = argv[1];
  auto identity = secure::load_or_create_identity(data / "identity-v1.json");
  if (!identity) {
    std::cerr << "no identity in " << data << ": " << identity.error().message() << "\n";
    return 1;
  }
  auto created = runtime::Runtime::create(*identity, "PC A", data);
  if (!created) {
    std::cerr << "the runtime did not start: " << created.error().message() << "\n";
    return 1;
  }
  asio::io_context io;
  asio::co_spawn(io, offer(*created, *identity, argv[2], argv[3]), [](std::exception_ptr failure, int code) {
    if (failure) std::cerr << "the offer ended with an exception\n";
    if (failure || code != 0) std::exit(1);
  });
  io.run();
  return 0;
}
