// The file stream between two real sessions: its exact messages, and every malformed one the receiver refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <map>
#include <random>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "base/cancellable_task.h"
#include "files/fake_file_system.h"
#include "files/late_pool.h"
#include "files/progressive/progressive_files.h"
#include "files/stream/file_stream.h"
#include "files/test_ids.h"
#include "files/transfer_support.h"
#include "manifest/manifest_json.h"
#include "network/secure/crypto.h"
#include "network/secure/device_identity.h"
#include "support/async_test.h"

namespace brm::files {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using secure::Bytes;
using testing::bytes;

const std::string kPeer = "brm_" + std::string(64, 'e');
using testing::kEvent;
using testing::kTransfer;

Bytes sha(std::string_view text) {
  auto digest = secure::crypto::sha256({secure::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())});
  return Bytes(digest.begin(), digest.end());
}

Bytes le32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

// Folder P with P/e (empty) and P/x = "abc".
Manifest folder_p() {
  return Manifest{kTransfer,
                  kEvent,
                  kPeer,
                  {"P"},
                  {{"P", EntryKind::directory, 0, std::nullopt},
                   {"P/e", EntryKind::file, 0, std::nullopt},
                   {"P/x", EntryKind::file, 3, std::nullopt}},
                  2,
                  3};
}

// Bytes that differ from piece to piece and from file to file, so that a piece written in the wrong
// place, twice or not at all shows.
std::string distinct_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::minstd_rand random(seed);
  for (char& byte : bytes) byte = static_cast<char>(random() >> 8);
  return bytes;
}

// Every byte of entry `index` as a paste reads it.
std::string read_through_provider(ProgressiveFiles& files, std::size_t index) {
  std::string out;
  std::vector<std::byte> buffer(3 * kStreamPiece);
  for (;;) {
    auto n = files.read_at(index, out.size(), buffer.data(), buffer.size());
    if (!std::holds_alternative<std::size_t>(n) || std::get<std::size_t>(n) == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), std::get<std::size_t>(n));
  }
}

// File steps that wait on the pool until released, as on a slow disk: the writes, or whichever steps
// `picks` chooses; when not held, they only count.
class StepGate {
 public:
  using Picks = std::function<bool(testing::FileStep, const std::string& path)>;
  static bool writes(testing::FileStep step, const std::string&) { return step == testing::FileStep::write; }

  StepGate(testing::FakeFileSystem& fs, bool held, Picks picks = writes) : state_(std::make_shared<State>()) {
    state_->released = !held;
    fs.on_step([state = state_, picks = std::move(picks)](testing::FileStep step, const std::string& path) {
      if (!picks(step, path)) return true;
      std::unique_lock lock(state->mutex);
      ++state->reached;
      state->changed.wait(lock, [&] { return state->released; });
      return true;
    });
  }
  StepGate(const StepGate&) = delete;
  StepGate& operator=(const StepGate&) = delete;
  ~StepGate() { release(); }

  bool reached() const {
    std::lock_guard lock(state_->mutex);
    return state_->reached > 0;
  }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int reached = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

class FileStreamTest : public ::testing::Test {
 protected:
  // Also called again inside a test, for a second stream with nothing left of the first.
  void SetUp() override {
    fs_ = std::make_shared<testing::FakeFileSystem>();
    clipboard_ = std::make_shared<testing::FakeVirtualClipboard>();
    token_ = base::CancellationToken();
    auto pair = testing::file_session_pair(io_, secure::generate_identity().value(), secure::generate_identity().value());
    ASSERT_TRUE(pair.client && pair.server);
    ASSERT_EQ(pair.client->approval(), secure::ApprovalState::Approved);
    receiver_.emplace(std::move(*pair.client));
    sender_.emplace(std::move(*pair.server));
    fs_->add_folder("/src");
    fs_->add_folder("/src/P");
    fs_->add_file("/src/P/e", "");
    fs_->add_file("/src/P/x", "abc");
    fs_->add_folder("/cache");
  }
  void TearDown() override { pool_.join(); }

  StreamEnvironment env() { return {fs_, pool_.get_executor(), clock_}; }
  // The ordered stages (hash, writes) on a pool whose jobs start late.
  StreamEnvironment env(testing::LatePool& ordered) { return {fs_, pool_.get_executor(), clock_, ordered.executor()}; }

  SharedSelection selection(Manifest manifest = folder_p()) {
    auto prepared = std::make_shared<PreparedSelection>();
    prepared->manifest = std::move(manifest);
    for (const auto& e : prepared->manifest.entries)
      if (e.kind == EntryKind::file) prepared->source_paths[e.relative_path] = "/src/" + e.relative_path;
    return prepared;
  }

  std::shared_ptr<test::Outcome<TransferResult>> start_receiver() { return start_receiver(env()); }
  std::shared_ptr<test::Outcome<TransferResult>> start_receiver(StreamEnvironment environment) {
    ReceiveRequest request{kTransfer, kEvent, kPeer, "/cache", clipboard_, 77};
    return test::start(io_, receive_selection(*receiver_, request, token_, std::move(environment)));
  }

  // Sends `messages` as the copying PC would, then keeps the session open.
  std::shared_ptr<test::Outcome<void>> start_sending(std::vector<Bytes> messages) {
    return test::start(io_, [](secure::SecureSession& s, std::vector<Bytes> all) -> asio::awaitable<void> {
      for (const auto& m : all)
        if (!co_await s.send(m)) co_return;
    }(*sender_, std::move(messages)));
  }

  TransferResult receive_from(std::vector<Bytes> messages) {
    auto receiver = start_receiver();
    start_sending(std::move(messages));
    io_.restart();
    while (!receiver->done && io_.run_one() != 0) {
    }
    EXPECT_TRUE(receiver->done);
    return receiver->value.value_or(200);
  }

  // Runs the loop until `done()` holds, for at most a few seconds; whether it holds.
  template <class Done>
  bool run_until(Done done) {
    for (int i = 0; i < 600 && !done(); ++i) {
      io_.restart();
      io_.run_for(5ms);
    }
    return done();
  }
  void run_until_reached(const StepGate& gate) {
    ASSERT_TRUE(run_until([&] { return gate.reached(); }));
  }

  // Stops `task` as the clipboard service does while `gate` holds one of its jobs, then lets the job go.
  // Whether the task has ended within a few seconds of that.
  bool stop_while_held(base::CancellableTask& task, StepGate& gate) {
    auto stopped = test::start(io_, task.stop());
    io_.restart();
    io_.run_for(20ms);
    gate.release();
    return run_until([&] { return stopped->done; });
  }

  // The staging folder was removed once, on the pool, with nothing in it open.
  void expect_removed_once_off_this_thread() {
    const auto removals = fs_->removals();
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_NE(removals[0].thread, std::this_thread::get_id());
    EXPECT_EQ(removals[0].open_handles, 0);
  }

  std::vector<Bytes> good_stream(const Manifest& m = folder_p()) {
    const std::string text = *manifest_to_json(m);
    return {le32(static_cast<std::uint32_t>(text.size())), bytes(text), sha(""), bytes("abc"), sha("abc"),
            bytes("selection.complete")};
  }

  // The pool goes last: the io context's frames, destroyed with it, may hold strands of the pool.
  asio::thread_pool pool_{2};
  asio::io_context io_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<testing::FakeFileSystem> fs_ = std::make_shared<testing::FakeFileSystem>();
  std::shared_ptr<testing::FakeVirtualClipboard> clipboard_ = std::make_shared<testing::FakeVirtualClipboard>();
  base::CancellationToken token_;
  std::optional<secure::SecureSession> sender_, receiver_;
};

TEST_F(FileStreamTest, TheSenderPutsExactlyTheseMessagesOnTheWire) {
  auto sent = test::start(io_, send_selection(*sender_, selection(), token_, env()));
  std::vector<Bytes> heard;
  auto listen = test::start(io_, [](secure::SecureSession& s, std::vector<Bytes>& out) -> asio::awaitable<void> {
    for (int i = 0; i < 6; ++i) out.push_back((co_await s.recv()).value());
  }(*receiver_, heard));
  io_.restart();
  while (!(sent->done && listen->done) && io_.run_one() != 0) {
  }
  ASSERT_EQ(sent->value, kTransferOk);
  EXPECT_EQ(heard, good_stream());
}

TEST_F(FileStreamTest, AGoodStreamIsStagedVerifiedAndPlacedBeforeTheFirstByte) {
  EXPECT_EQ(receive_from(good_stream()), kTransferOk);
  ASSERT_TRUE(clipboard_->placed);
  EXPECT_EQ(clipboard_->sequence, 77u);
  auto* files = dynamic_cast<ProgressiveFiles*>(clipboard_->placed.get());
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->is_complete());
  EXPECT_EQ(fs_->contents(files->staging_path() + "/P/x"), "abc");
  EXPECT_TRUE(fs_->exists(files->staging_path() + "/P/e"));
  EXPECT_EQ(fs_->open_handles(), 3);  // the cache, the staging folder and P, held while on the clipboard

  // The clipboard lets go, here on the thread that serves the connections: the folder goes on the pool.
  clipboard_->release();
  pool_.join();
  EXPECT_TRUE(fs_->paths_below("/cache").empty());
  expect_removed_once_off_this_thread();
}

TEST_F(FileStreamTest, ASenderAndReceiverMeetOverASession) {
  auto received = start_receiver();
  auto sent = test::start(io_, send_selection(*sender_, selection(), token_, env()));
  io_.restart();
  while (!(sent->done && received->done) && io_.run_one() != 0) {
  }
  EXPECT_EQ(sent->value, kTransferOk);
  EXPECT_EQ(received->value, kTransferOk);
}

TEST_F(FileStreamTest, EveryMalformedMessageEndsWithItsCode) {
  const std::string text = *manifest_to_json(folder_p());
  const Bytes length = le32(static_cast<std::uint32_t>(text.size()));
  auto stream = [&](std::size_t keep, std::vector<Bytes> tail) {
    std::vector<Bytes> out = good_stream();
    out.resize(keep);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  auto manifest_text = [&](Manifest m) {
    const std::string t = *manifest_to_json(m);
    return std::vector<Bytes>{le32(static_cast<std::uint32_t>(t.size())), bytes(t)};
  };
  Manifest upper = folder_p();
  upper.transfer_id = "5F0C4D3E-8A1B-4C2D-9E3F-0A1B2C3D4E5F";
  Manifest other_source = folder_p();
  other_source.source_device = "brm_" + std::string(64, 'f');
  Manifest bad_name = folder_p();
  bad_name.entries[1].relative_path = "P/NUL .txt";
  Manifest wanted_digest = folder_p();
  wanted_digest.entries[2].sha256 = std::string(64, '0');
  auto with_tail = [](std::vector<Bytes> head, std::vector<Bytes> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  Bytes long_digest = sha("abc");
  long_digest.push_back(0);
  struct Case {
    const char* what;
    std::vector<Bytes> messages;
    TransferResult code;
  };
  const Case cases[] = {
      {"length of 3 bytes", {Bytes(3, 1)}, kTransferInvalid},
      {"length of 5 bytes", {Bytes(5, 1)}, kTransferInvalid},
      {"length 0", {le32(0)}, kTransferInvalid},
      {"length past 32 MiB", {le32(33'554'433)}, kTransferInvalid},
      {"manifest piece past the length", {le32(3), bytes("abcd")}, kTransferInvalid},
      {"manifest that does not parse", {le32(3), bytes("abc")}, kTransferInvalid},
      {"manifest ids in upper case", manifest_text(upper), kTransferInvalid},
      {"manifest from another device", manifest_text(other_source), kTransferInvalid},
      {"manifest naming a device", manifest_text(bad_name), kTransferInvalid},
      {"data piece past the file size", stream(3, {bytes("abcd")}), kTransferInvalid},
      {"digest of an empty file missing", stream(2, {bytes("abc")}), kTransferDigest},
      {"digest of 31 bytes", stream(4, {Bytes(31, 0)}), kTransferDigest},
      {"digest of 33 bytes", stream(4, {long_digest}), kTransferDigest},
      {"wrong digest", stream(4, {sha("abd")}), kTransferDigest},
      {"digest unlike the manifest's", with_tail(manifest_text(wanted_digest), {sha(""), bytes("abc"), sha("abc")}),
       kTransferDigest},
      {"end marker of other content", stream(5, {bytes("selection.completE")}), kTransferInvalid},
      {"end marker too long", stream(5, {bytes("selection.complete!")}), kTransferInvalid},
      {"end marker too short", stream(5, {bytes("selection")}), kTransferInvalid},
  };
  (void)length;
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(receive_from(c.messages), c.code) << c.what;
  }
}

TEST_F(FileStreamTest, ARefusedPlacementEndsWithOneBeforeAnyFileIsWritten) {
  clipboard_->refusal = "Clipboard changed before files arrived";
  EXPECT_EQ(receive_from(good_stream()), kTransferClipboard);
  // The staging folder is gone when the task ends, and it was removed on the pool: a large one takes
  // seconds, which the thread that serves the connections must not spend.
  EXPECT_TRUE(fs_->paths_below("/cache").empty());
  expect_removed_once_off_this_thread();
}

TEST_F(FileStreamTest, ThirtySecondsOfSilenceEndWithZero) {
  auto receiver = start_receiver();
  auto sender = start_sending({good_stream()[0], good_stream()[1], sha(""), bytes("ab")});
  // Let everything that arrived be handled, then the receiver waits on the clock.
  run_until([&] { return clipboard_->placed && clock_->sleepers() > 0 && sender->done; });
  io_.restart();
  io_.run_for(100ms);
  clock_->advance(29s);
  io_.restart();
  io_.run_for(20ms);
  EXPECT_FALSE(receiver->done);
  clock_->advance(1s);
  io_.restart();
  while (!receiver->done && io_.run_one() != 0) {
  }
  EXPECT_EQ(receiver->value, kTransferNetwork);
  // The interrupted selection no longer lets readers wait.
  auto* files = dynamic_cast<ProgressiveFiles*>(clipboard_->placed.get());
  ASSERT_TRUE(files);
  std::byte buffer[4];
  EXPECT_EQ(std::get<clipboard::HResult>(files->read_at(2, 0, buffer, 4)), clipboard::kErrorCancelled);
}

// A copying PC that sends two pieces of a large file and then goes quiet: a paste can read what arrived
// while the link is quiet, long before the receiver gives up on it.
TEST_F(FileStreamTest, PiecesThatArrivedAreReadableWhileTheLinkIsQuiet) {
  constexpr std::uint64_t kSize = 1'000'000;
  const Manifest manifest{kTransfer, kEvent, kPeer, {"big.bin"}, {{"big.bin", EntryKind::file, kSize, std::nullopt}},
                          1, kSize};
  const std::string text = *manifest_to_json(manifest);
  const Bytes piece(kStreamPiece, 0x5a);
  auto receiver = start_receiver();
  auto sender = start_sending({le32(static_cast<std::uint32_t>(text.size())), bytes(text), piece, piece});
  run_until([&] { return clipboard_->placed && sender->done; });
  auto files = std::dynamic_pointer_cast<ProgressiveFiles>(clipboard_->placed);
  ASSERT_TRUE(files);

  // The reader waits for bytes on its own thread, as a paste does; the clock stays where it is meanwhile.
  std::atomic<bool> reading = true;
  std::atomic<std::uint64_t> read = 0;
  std::thread paste([&] {
    std::vector<std::byte> buffer(2 * kStreamPiece);
    while (read < buffer.size()) {
      auto n = files->read_at(0, read, buffer.data() + read, buffer.size() - read);
      if (!std::holds_alternative<std::size_t>(n) || std::get<std::size_t>(n) == 0) break;
      read += std::get<std::size_t>(n);
    }
    reading = false;
  });
  // A guard against a hang in real time, not a timing check: the bytes are readable without the clock moving.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (reading && std::chrono::steady_clock::now() < give_up) {
    io_.restart();
    io_.run_for(5ms);
  }
  EXPECT_EQ(read, 2 * kStreamPiece);
  EXPECT_FALSE(receiver->done);

  clock_->advance(kStreamReceiveLimit);
  io_.restart();
  while (!receiver->done && io_.run_one() != 0) {
  }
  paste.join();
  EXPECT_EQ(receiver->value, kTransferNetwork);
}

// Staging files are written behind the stream, in order, on the pool. A write that fails ends the stream
// with 2. A stream that ends while a write still runs lets go of its selection only after that write: when
// nothing else holds the selection, its staging folder is removed after the write, before the task ends.
TEST_F(FileStreamTest, StagingWritesBehindTheStreamFailWithTwoAndEndBeforeTheFolderGoes) {
  constexpr std::uint64_t kSize = 3 * kStreamPiece;
  const Manifest manifest{kTransfer, kEvent, kPeer, {"big.bin"}, {{"big.bin", EntryKind::file, kSize, std::nullopt}},
                          1, kSize};
  const std::string text = *manifest_to_json(manifest);
  const Bytes piece(kStreamPiece, 0x5a);
  const secure::ByteView view(piece.data(), piece.size());
  const auto digest = secure::crypto::sha256({view, view, view});
  const Bytes length = le32(static_cast<std::uint32_t>(text.size()));

  fs_->on_write([] { return false; });
  EXPECT_EQ(receive_from({length, bytes(text), piece, piece, piece, Bytes(digest.begin(), digest.end()),
                          bytes("selection.complete")}),
            kTransferDisk);

  SetUp();
  StepGate gate(*fs_, true);
  auto receiver = start_receiver();
  start_sending({length, bytes(text), piece});
  run_until_reached(gate);
  // The clipboard lets go and the copying PC leaves, while the first write still runs.
  clipboard_->release();
  sender_.reset();
  io_.restart();
  io_.run_for(100ms);
  EXPECT_FALSE(receiver->done);
  EXPECT_FALSE(fs_->paths_below("/cache").empty());
  gate.release();
  io_.restart();
  while (!receiver->done && io_.run_one() != 0) {
  }
  EXPECT_EQ(receiver->value, kTransferNetwork);
  EXPECT_TRUE(fs_->paths_below("/cache").empty());
}

// Files of several batches, every piece distinct, through ends whose ordered stages start late: the
// hashing and writing of a batch then often run long after the stream queued them, while it goes on
// reading, sealing and opening the batches after on the usual pool. The sender still puts exactly the
// stream's messages on the wire; what the receiver stages, and what a paste reads, are the bytes sent.
TEST_F(FileStreamTest, FilesOfManyBatchesArriveWholeWhenPoolJobsStartLate) {
  constexpr std::uint64_t kBatch = 16 * kStreamPiece;
  const std::uint64_t sizes[] = {3 * kBatch,   0, 3 * kBatch + 1, 1, 4 * kBatch + kStreamPiece / 2,
                                 kStreamPiece, 3 * kBatch - 1,    kStreamPiece + 1, 5 * kBatch};
  Manifest manifest{kTransfer, kEvent, kPeer, {"M"}, {{"M", EntryKind::directory, 0, std::nullopt}}, 0, 0};
  std::vector<std::string> contents;
  fs_->add_folder("/src/M");
  for (const std::uint64_t size : sizes) {
    const std::string name = "M/f" + std::to_string(contents.size());
    manifest.entries.push_back({name, EntryKind::file, size, std::nullopt});
    ++manifest.file_count;
    manifest.total_bytes += size;
    contents.push_back(distinct_bytes(size, static_cast<unsigned>(contents.size() + 1)));
    fs_->add_file("/src/" + name, contents.back());
  }
  const std::string text = *manifest_to_json(manifest);
  std::vector<Bytes> stream = {le32(static_cast<std::uint32_t>(text.size())), bytes(text)};
  for (const std::string& file : contents) {
    for (std::size_t at = 0; at < file.size(); at += kStreamPiece)
      stream.push_back(bytes(std::string_view(file).substr(at, kStreamPiece)));
    stream.push_back(sha(file));
  }
  stream.push_back(bytes("selection.complete"));

  // The sender, heard by a plain reader.
  testing::LatePool late(std::chrono::milliseconds(10), std::chrono::milliseconds(20));
  auto sending = test::start(io_, send_selection(*sender_, selection(manifest), token_, env(late)));
  std::vector<Bytes> heard;
  auto listen = test::start(io_, [](secure::SecureSession& s, std::size_t count,
                                    std::vector<Bytes>& out) -> asio::awaitable<void> {
    while (out.size() < count) out.push_back((co_await s.recv()).value());
  }(*receiver_, stream.size(), heard));
  io_.restart();
  while (!(sending->done && listen->done) && io_.run_one() != 0) {
  }
  EXPECT_EQ(sending->value, kTransferOk);
  EXPECT_TRUE(heard == stream) << "the sender's messages differ from the stream's";

  // The receiver, fed by a plain sender that keeps the connection full, so the stream runs ahead of
  // its late jobs wherever they let it.
  SetUp();
  auto received = start_receiver(env(late));
  start_sending(std::move(stream));
  io_.restart();
  while (!received->done && io_.run_one() != 0) {
  }
  ASSERT_EQ(received->value, kTransferOk);
  auto files = std::dynamic_pointer_cast<ProgressiveFiles>(clipboard_->placed);
  ASSERT_TRUE(files);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const Entry& entry = manifest.entries[i + 1];
    EXPECT_TRUE(fs_->contents(files->staging_path() + "/" + entry.relative_path) == contents[i])
        << "staged " << entry.relative_path << " of " << entry.size << " bytes";
    EXPECT_TRUE(read_through_provider(*files, i + 1) == contents[i])
        << "pasted " << entry.relative_path << " of " << entry.size << " bytes";
  }
  // The late pool goes with this test: nothing may hold its executor after it.
  files.reset();
  clipboard_->release();
  late.join();
}

// A stream as the clipboard service runs it: a task of its own that is stopped by its token and by
// aborting whatever it awaits.
asio::awaitable<void> as_a_task(asio::awaitable<TransferResult> stream,
                                std::shared_ptr<std::optional<TransferResult>> result) {
  *result = co_await std::move(stream);
}

// However the fetch is stopped, the selection is let go on the pool after every write queued before it,
// and only then does the task end: the staging folder is never removed on the thread that serves the
// connections, nor while a file in it is open. Stopped while it waits for the next piece, and while a
// write is held on the pool; either time after the clipboard let go of the selection.
TEST_F(FileStreamTest, AStoppedReceiverLetsGoOfItsSelectionOnThePoolAfterItsWrites) {
  constexpr std::uint64_t kSize = 3 * kStreamPiece;
  const Manifest manifest{kTransfer, kEvent, kPeer, {"big.bin"}, {{"big.bin", EntryKind::file, kSize, std::nullopt}},
                          1, kSize};
  const std::string text = *manifest_to_json(manifest);
  for (const bool write_held : {false, true}) {
    SCOPED_TRACE(write_held ? "stopped while a write is held" : "stopped while waiting for a piece");
    SetUp();
    StepGate gate(*fs_, write_held);
    auto result = std::make_shared<std::optional<TransferResult>>();
    base::CancellableTask task(io_.get_executor(),
                               as_a_task(receive_selection(*receiver_, {kTransfer, kEvent, kPeer, "/cache", clipboard_, 77},
                                                           token_, env()),
                                         result),
                               token_);
    start_sending({le32(static_cast<std::uint32_t>(text.size())), bytes(text), Bytes(kStreamPiece, 0x5a)});
    run_until_reached(gate);
    io_.restart();
    io_.run_for(20ms);

    clipboard_->release();
    auto stopped = test::start(io_, task.stop());
    io_.restart();
    io_.run_for(100ms);
    if (write_held) {
      EXPECT_FALSE(stopped->done) << "the task ended while a write was still to come";
      EXPECT_FALSE(fs_->paths_below("/cache").empty());
      gate.release();
    }
    io_.restart();
    while (!stopped->done && io_.run_one() != 0) {
    }
    ASSERT_TRUE(stopped->done);
    EXPECT_EQ(*result, std::optional<TransferResult>(kTransferCancelled));
    EXPECT_TRUE(fs_->paths_below("/cache").empty());
    expect_removed_once_off_this_thread();
  }
}

// A file of two pieces whose second arrives once the receiver has taken the first, as it often does,
// and two small files after it. The fetch is stopped while it waits for a pool job that cannot be
// cut short (the next file's creation, or the flush behind the file's held write): it ends with 5
// once that job returns, and writes or creates nothing after it.
TEST_F(FileStreamTest, AStoppedFetchEndsWithFiveOnceTheHeldPoolJobReturns) {
  const std::string a = distinct_bytes(kStreamPiece + 100, 1), b = "bee", c = "sea";
  const Manifest manifest{kTransfer,
                          kEvent,
                          kPeer,
                          {"a.bin", "b.bin", "c.bin"},
                          {{"a.bin", EntryKind::file, a.size(), std::nullopt},
                           {"b.bin", EntryKind::file, b.size(), std::nullopt},
                           {"c.bin", EntryKind::file, c.size(), std::nullopt}},
                          3,
                          a.size() + b.size() + c.size()};
  const std::string text = *manifest_to_json(manifest);
  const std::vector<Bytes> head = {le32(static_cast<std::uint32_t>(text.size())), bytes(text),
                                   bytes(std::string_view(a).substr(0, kStreamPiece))};
  const std::vector<Bytes> rest = {bytes(std::string_view(a).substr(kStreamPiece)), sha(a), bytes(b), sha(b), bytes(c),
                                   sha(c), bytes("selection.complete")};
  struct Case {
    const char* held;
    StepGate::Picks picks;
    std::map<std::string, std::size_t> staged;  // name, size
  };
  const Case cases[] = {
      {"the next file's creation",
       [](testing::FileStep step, const std::string& path) {
         return step == testing::FileStep::create && path.ends_with("/b.bin");
       },
       {{"a.bin", a.size()}, {"b.bin", 0}}},
      {"the flush behind the file's held write", StepGate::writes, {{"a.bin", a.size()}}},
  };
  for (const Case& held : cases) {
    SCOPED_TRACE(held.held);
    SetUp();
    StepGate gate(*fs_, true, held.picks);
    auto result = std::make_shared<std::optional<TransferResult>>();
    base::CancellableTask task(
        io_.get_executor(),
        as_a_task(receive_selection(*receiver_, {kTransfer, kEvent, kPeer, "/cache", clipboard_, 77}, token_, env()),
                  result),
        token_);
    start_sending(head);
    // The rest comes once the receiver is at a.bin's first piece.
    auto a_created = [&] {
      auto files = std::dynamic_pointer_cast<ProgressiveFiles>(clipboard_->placed);
      return files && fs_->exists(files->staging_path() + "/a.bin");
    };
    ASSERT_TRUE(run_until(a_created));
    io_.restart();
    io_.run_for(20ms);
    start_sending(rest);
    run_until_reached(gate);
    io_.restart();
    io_.run_for(20ms);

    ASSERT_TRUE(stop_while_held(task, gate)) << "the fetch went on after it was stopped";
    EXPECT_EQ(*result, std::optional<TransferResult>(kTransferCancelled));
    auto files = std::dynamic_pointer_cast<ProgressiveFiles>(clipboard_->placed);
    ASSERT_TRUE(files);
    std::map<std::string, std::size_t> staged;
    for (const std::string& path : fs_->paths_below(files->staging_path()))
      staged[path.substr(files->staging_path().size() + 1)] = fs_->contents(path).size();
    EXPECT_EQ(staged, held.staged);
  }
}

// The copying end stopped while the next file's first read waits on a slow disk, after a file of two
// pieces: once the read returns it sends nothing more and ends with 5, a stop's own result, not by
// an exception. The serve never lost a stop; what this holds is how it ends.
TEST_F(FileStreamTest, AStoppedServeEndsWithFiveOnceTheHeldReadReturns) {
  const std::string a = distinct_bytes(kStreamPiece + 100, 2);
  fs_->add_folder("/src/S");
  fs_->add_file("/src/S/a.bin", a);
  fs_->add_file("/src/S/b.bin", "bee");
  const Manifest manifest{kTransfer,
                          kEvent,
                          kPeer,
                          {"S"},
                          {{"S", EntryKind::directory, 0, std::nullopt},
                           {"S/a.bin", EntryKind::file, a.size(), std::nullopt},
                           {"S/b.bin", EntryKind::file, 3, std::nullopt}},
                          2,
                          a.size() + 3};
  StepGate gate(*fs_, true, [](testing::FileStep step, const std::string& path) {
    return step == testing::FileStep::read && path == "/src/S/b.bin";
  });
  auto result = std::make_shared<std::optional<TransferResult>>();
  base::CancellableTask task(io_.get_executor(),
                             as_a_task(send_selection(*sender_, selection(manifest), token_, env()), result), token_);
  std::vector<Bytes> heard;
  auto listen = test::start(io_, [](secure::SecureSession& s, std::vector<Bytes>& out) -> asio::awaitable<void> {
    for (;;) {
      auto message = co_await s.recv();
      if (!message) co_return;
      out.push_back(std::move(*message));
    }
  }(*receiver_, heard));
  const std::string text = *manifest_to_json(manifest);
  const std::vector<Bytes> before_b = {le32(static_cast<std::uint32_t>(text.size())), bytes(text),
                                       bytes(std::string_view(a).substr(0, kStreamPiece)),
                                       bytes(std::string_view(a).substr(kStreamPiece)), sha(a)};
  run_until_reached(gate);
  // The digest may still be on its way.
  run_until([&] { return heard.size() >= before_b.size(); });
  ASSERT_TRUE(heard == before_b) << "the stream up to b.bin's bytes";

  ASSERT_TRUE(stop_while_held(task, gate)) << "the serve went on after it was stopped";
  EXPECT_EQ(*result, std::optional<TransferResult>(kTransferCancelled));
  io_.restart();
  io_.run_for(50ms);
  EXPECT_EQ(heard.size(), before_b.size()) << "the serve sent more after it was stopped";
  sender_.reset();
  run_until([&] { return listen->done; });
}

TEST_F(FileStreamTest, AClosedConnectionEndsWithZeroAndACancelWithFive) {
  std::vector<Bytes> head = good_stream();
  head.resize(3);
  auto receiver = start_receiver();
  start_sending(head);
  io_.restart();
  io_.run_for(50ms);
  sender_.reset();
  while (!receiver->done && io_.run_one() != 0) {
  }
  EXPECT_EQ(receiver->value, kTransferNetwork);

  SetUp();
  auto cancelled = start_receiver();
  io_.restart();
  io_.run_for(20ms);
  token_.cancel();
  while (!cancelled->done && io_.run_one() != 0) {
  }
  EXPECT_EQ(cancelled->value, kTransferCancelled);
}

TEST_F(FileStreamTest, TheSenderStopsOnAChangedOrMissingSource) {
  fs_->add_file("/src/P/x", "abcd");
  auto grown = test::start(io_, send_selection(*sender_, selection(), token_, env()));
  io_.restart();
  while (!grown->done && io_.run_one() != 0) {
  }
  EXPECT_EQ(grown->value, kTransferDisk);

  SetUp();
  auto lost = selection();
  std::const_pointer_cast<PreparedSelection>(lost)->source_paths.clear();
  auto missing = test::start(io_, send_selection(*sender_, lost, token_, env()));
  io_.restart();
  while (!missing->done && io_.run_one() != 0) {
  }
  EXPECT_EQ(missing->value, kTransferCancelled);
}

}  // namespace
}  // namespace brm::files
