// Prints the file transfer's throughput over loopback (a real file connection between two runtimes, each
// on its own thread, files on the disk) next to two bounds measured in the same run: one core's
// ChaCha20-Poly1305 plus SHA-256 over the same bytes, and plain TCP on loopback with the same 61,440-byte
// messages. Goal: at least 85% of the tighter bound. The transfer's CPU time follows: on a loaded machine
// it varies far less than the wall clock. Then the process's peak memory after a 64 MiB file and after the
// 1 GiB ones: the goal is that the second is no larger than the first.
#include <gcrypt.h>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "files/transport/file_transfer.h"
#include "network/secure/crypto.h"
#include "process_cpu_time.h"
#include "network/secure/device_identity.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace brm;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kPiece = 61'440;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double mb(double bytes) { return bytes / 1e6; }

double peak_rss_mib() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
}

// One core seals each message and hashes it, as the two ends together must for every byte.
double crypto_bound(std::uint64_t total) {
  std::vector<unsigned char> key(32, 7), buffer(kPiece + 16, 1), nonce(12, 0);
  gcry_cipher_hd_t cipher = nullptr;
  gcry_cipher_open(&cipher, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0);
  gcry_cipher_setkey(cipher, key.data(), key.size());
  secure::crypto::Sha256 hash;
  const auto start = Clock::now();
  for (std::uint64_t done = 0, n = 0; done < total; done += kPiece, ++n) {
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(n >> (8 * i));
    gcry_cipher_setiv(cipher, nonce.data(), nonce.size());
    gcry_cipher_final(cipher);
    gcry_cipher_encrypt(cipher, buffer.data(), kPiece, nullptr, 0);
    gcry_cipher_gettag(cipher, buffer.data() + kPiece, 16);
    hash.update(secure::ByteView(buffer.data(), kPiece));
  }
  const double seconds = seconds_since(start);
  gcry_cipher_close(cipher);
  return static_cast<double>(total) / seconds;
}

// Plain TCP on loopback: one thread writes the messages, another reads them.
double tcp_bound(std::uint64_t total) {
  asio::io_context io_a, io_b;
  tcp::acceptor acceptor(io_b, {asio::ip::address_v4::loopback(), 0});
  tcp::socket writer(io_a);
  writer.connect(acceptor.local_endpoint());
  tcp::socket reader = acceptor.accept();
  writer.set_option(tcp::no_delay(true));
  reader.set_option(tcp::no_delay(true));
  const auto start = Clock::now();
  std::thread sending([&] {
    std::vector<unsigned char> buffer(kPiece + 18, 1);
    for (std::uint64_t done = 0; done < total; done += kPiece) asio::write(writer, asio::buffer(buffer));
  });
  std::vector<unsigned char> buffer(kPiece + 18);
  for (std::uint64_t done = 0; done < total; done += kPiece) asio::read(reader, asio::buffer(buffer));
  sending.join();
  return static_cast<double>(total) / seconds_since(start);
}

// Not a bound the goal names, but what the receiving end must also do: write every byte to a file in
// 61,440-byte pieces, as the staging folder receives them.
double disk_write_rate(const std::filesystem::path& scratch, std::uint64_t total) {
  auto file = files::system_file_system()->create_new_file((scratch / "disk.bin").string()).value();
  std::vector<std::uint8_t> buffer(kPiece, 1);
  const auto start = Clock::now();
  for (std::uint64_t done = 0; done < total; done += kPiece) (void)file->write_all(buffer);
  (void)file->flush();
  const double seconds = seconds_since(start);
  file.reset();
  std::filesystem::remove(scratch / "disk.bin");
  return static_cast<double>(total) / seconds;
}

class Clipboard final : public clipboard::VirtualClipboard {
 public:
  asio::awaitable<std::expected<void, std::string>> set_files(std::uint32_t,
                                                              std::shared_ptr<clipboard::FileContentsProvider> f) override {
    placed = std::move(f);
    co_return std::expected<void, std::string>{};
  }
  void release() override { placed.reset(); }
  bool is_own_change() const override { return false; }
  std::shared_ptr<clipboard::FileContentsProvider> placed;
};

const runtime::IpAddress kLoopback = runtime::Ipv4Address::from_octets(127, 0, 0, 1);

struct Crossing {
  double rate;         // bytes per second
  double cpu;  // seconds of both sides, from the fetch's start to the end of both tasks
};

// A file of `size` bytes crosses a real file connection.
Crossing transfer(const std::filesystem::path& scratch, std::uint64_t size) {
  const auto source = scratch / "source.bin";
  {
    std::ofstream out(source, std::ios::binary);
    std::vector<char> block(1 << 20, 'x');
    for (std::uint64_t done = 0; done < size; done += block.size())
      out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
  }
  auto copying_id = secure::generate_identity().value(), pasting_id = secure::generate_identity().value();
  auto copying = runtime::Runtime::create(copying_id, "A", (scratch / "a").string()).value();
  auto pasting = runtime::Runtime::create(pasting_id, "B", (scratch / "b").string()).value();
  asio::io_context server_io, fetch_io;
  asio::thread_pool server_pool(2), fetch_pool(2);
  auto queue = base::channel<secure::WireMessage>(2);
  std::promise<void> connected;
  asio::co_spawn(server_io, copying->with_state([&](runtime::RuntimeState& state) {
    state.clipboard_enabled = true;
    state.connected = runtime::ConnectedPeer{pasting->device_id(), "B", base::CancellationToken(),
                                             base::channel<secure::WireMessage>(1).sender, queue.sender,
                                             base::channel<secure::WireMessage>(1).sender,
                                             base::channel<runtime::ReleaseSignal>(1).sender, kLoopback};
    connected.set_value();
  }), asio::detached);
  server_io.run();
  server_io.restart();
  auto clock = std::make_shared<base::SteadyClock>();
  files::TransferResult served = 0, fetched = 0;
  files::FileServerRequest request{copying, {source.string()}, 1, [] { return 1u; }, pasting->device_id(), copying_id,
                                   kLoopback};
  // Arguments are named objects: GCC 12 destroys brace-made temporaries inside co_await twice.
  const files::StreamEnvironment server_env{files::system_file_system(), server_pool.get_executor(), clock};
  const files::StreamEnvironment fetch_env{files::system_file_system(), fetch_pool.get_executor(), clock};
  const base::CancellationToken never;
  auto serve = [&]() -> asio::awaitable<void> { served = co_await files::file_server(request, never, server_env); };
  asio::co_spawn(server_io, serve, asio::detached);
  // The channel belongs to the server's thread; the offer crosses to this one through a promise.
  std::promise<secure::WireMessage> offered;
  auto take = [&]() -> asio::awaitable<void> { offered.set_value(*co_await queue.receiver.recv()); };
  asio::co_spawn(server_io, take, asio::detached);
  std::thread server([&] { server_io.run(); });
  std::optional<secure::WireMessage> offer = offered.get_future().get();
  auto clipboard = std::make_shared<Clipboard>();
  files::FileFetchRequest fetch{pasting, clipboard, (scratch / "cache").string(),
                                runtime::RemoteFileOffer{std::get<secure::FileOffer>(*offer), copying->device_id(),
                                                         kLoopback, base::CancellationToken()},
                                1};
  const auto start = Clock::now();
  const double cpu_at_start = cpu_seconds();
  auto run_fetch = [&]() -> asio::awaitable<void> { fetched = co_await files::file_fetch(fetch, never, fetch_env); };
  asio::co_spawn(fetch_io, run_fetch, asio::detached);
  fetch_io.run();
  const double seconds = seconds_since(start);
  server.join();
  const double cpu = cpu_seconds() - cpu_at_start;
  server_pool.join();
  fetch_pool.join();
  clipboard->release();
  std::filesystem::remove(source);
  if (served != files::kTransferOk || fetched != files::kTransferOk)
    std::printf("transfer failed: server %d, fetch %d\n", served, fetched);
  return {static_cast<double>(size) / seconds, cpu};
}


double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

// Optional argument: how many rounds (default 3). The machine's speed drifts from second to second on a
// shared host, so each round measures the one-core bound right before its transfer, and the figures are
// the rounds' medians.
int main(int argc, char** argv) {
  secure::crypto::initialize();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("brm-file-bench-" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(scratch);
  // Peak memory first, while nothing larger has run yet.
  transfer(scratch, 64ull << 20);
  const double small = peak_rss_mib();
  const std::uint64_t measured = 1ull << 30;
  std::vector<double> transfer_rates, crypto_rates, ratios, cpu_times;
  for (int round = 0; round < rounds; ++round) {
    crypto_rates.push_back(crypto_bound(measured / 4));
    const auto [rate, cpu] = transfer(scratch, measured);
    transfer_rates.push_back(rate);
    cpu_times.push_back(cpu);
    ratios.push_back(rate / crypto_rates.back());
    std::printf("round %d: transfer %.0f MB/s, one-core bound %.0f MB/s: %.0f%%\n", round + 1, mb(rate),
                mb(crypto_rates.back()), 100.0 * ratios.back());
  }
  const double large = peak_rss_mib();
  const double transfer_rate = median(transfer_rates), crypto_rate = median(crypto_rates);
  const double tcp_rate = tcp_bound(measured);
  const double disk_rate = disk_write_rate(scratch, measured);
  const double transfer_cpu = median(cpu_times);
  std::printf("file transfer over loopback (1 GiB file): %.0f MB/s\n", mb(transfer_rate));
  std::printf("bound, one core ChaCha20-Poly1305 + SHA-256: %.0f MB/s\n", mb(crypto_rate));
  std::printf("bound, plain TCP loopback, 61,440-byte messages: %.0f MB/s\n", mb(tcp_rate));
  std::printf("for reference, writing the same bytes to a file in 61,440-byte pieces: %.0f MB/s\n", mb(disk_rate));
  const double ratio = tcp_rate < crypto_rate ? transfer_rate / tcp_rate : median(ratios);
  std::printf("transfer / tighter bound: %.0f%% (goal: at least 85%%)\n", 100.0 * ratio);
  std::printf("CPU time of the transfer, all threads of both sides: %.2f s (%.0f MB per CPU second)\n", transfer_cpu,
              mb(static_cast<double>(measured) / transfer_cpu));
  std::printf("peak memory, both sides in one process: %.1f MiB after a 64 MiB file, %.1f MiB after %d of 1 GiB\n",
              small, large, rounds);
  std::filesystem::remove_all(scratch);
  return 0;
}
