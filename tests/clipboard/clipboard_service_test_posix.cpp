// The clipboard service over the host build's in-memory clipboard: what goes to the other PC, what
// comes back, and which clipboard changes end a running file transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/channel.h"
#include "base/clock.h"
#include "clipboard/clipboard_support.h"
#include "clipboard/service/clipboard_service.h"
#include "clipboard/service/clipboard_text.h"
#include "clipboard/windows/clipboard_access.h"
#include "clipboard/windows/host_clipboard.h"
#include "fake_provider.h"
#include "network/runtime/runtime.h"
#include "network/secure/device_identity.h"
#include "support/async_test.h"
#include "support/temp_folder.h"

namespace brm::clipboard {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::string_view kPeerId = "brm_1111111111111111111111111111111111111111111111111111111111111111";

// What the fake transfers were asked to do, and how they ended.
struct TransferLog {
  int served = 0;
  int fetched = 0;
  int ended = 0;
  std::vector<std::string> placements;  // "ok" or the sentence set_files answered
};

files::Manifest selection(std::string name) {
  files::Manifest manifest;
  manifest.transfer_id = "00000000-0000-4000-8000-000000000000";
  manifest.event_id = name;
  manifest.source_device = std::string(kPeerId);
  manifest.top_level = {name};
  manifest.entries = {{name, files::EntryKind::file, 3, std::nullopt}};
  manifest.file_count = 1;
  manifest.total_bytes = 3;
  return manifest;
}

class ClipboardServiceTest : public ::testing::Test {
 protected:
  int placing = 0;  // placements asked for and not answered yet
  void SetUp() override {
    host::clear();
    auto created = runtime::Runtime::create(*secure::generate_identity(), "Desk", folder.path(), clock);
    ASSERT_TRUE(created);
    peer_runtime = *created;
    service = std::make_shared<ClipboardService>(folder / "file-cache", fake_transfers());
  }
  void TearDown() override {
    if (service) run(service->set_enabled(peer_runtime, false));
    peer_runtime->shutdown();
    host::clear();
  }

  FileTransfers fake_transfers() {
    FileTransfers transfers;
    // Both run until cancelled, like a transfer that is still moving bytes.
    transfers.serve = [this](runtime::SharedRuntime, ClipboardFileList, runtime::FileTransferTarget,
                             base::CancellationToken token) -> asio::awaitable<void> {
      ++log.served;
      co_await wait_for_cancel(token);
    };
    transfers.fetch = [this](runtime::SharedRuntime, std::shared_ptr<VirtualClipboard> clipboard,
                             std::filesystem::path, runtime::RemoteFileOffer offer, std::uint32_t sequence,
                             base::CancellationToken token) -> asio::awaitable<void> {
      ++log.fetched;
      // The connection and the manifest take a while: the clipboard's notifications of what
      // happened before are handled meanwhile.
      co_await clock->sleep_for(1s);
      auto provider = std::make_shared<testing::FakeProvider>(selection(offer.peer_id + std::to_string(log.fetched)),
                                                              std::vector<std::string>{"abc"});
      ++placing;
      auto placed = co_await clipboard->set_files(sequence, provider);
      --placing;
      log.placements.push_back(placed ? "ok" : placed.error());
      co_await wait_for_cancel(token);
    };
    transfers.sweep = [](std::filesystem::path) -> asio::awaitable<void> { co_return; };
    return transfers;
  }

  // Counts the transfer as ended however it goes: by its token, or aborted where it waits.
  asio::awaitable<void> wait_for_cancel(base::CancellationToken token) {
    struct CountEnd {
      int& ended;
      ~CountEnd() { ++ended; }
    } count{log.ended};
    co_await token.cancelled();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return test::run_until_done(io, std::move(task));
  }

  // Runs the loop's work; its short sleeps pass at once on the test's clock.
  void settle() {
    for (int i = 0; i < 400; ++i) {
      test::drain(io);
      if (peer == Peer::reads) take_sent();
      // A placement is checked on a thread of its own, as on Windows: its answer comes in real time.
      for (int waited = 0; placing > 0 && waited < 10'000; ++waited) {
        std::this_thread::sleep_for(1ms);
        test::drain(io);
      }
      if (clock->sleepers() == 0) continue;
      clock->advance(25ms);
    }
    test::drain(io);
  }

  // Runs the loop until it sleeps between two reads of the clipboard, after letting `passed` such
  // sleeps pass.
  void run_until_between_reads(int passed = 0) {
    for (;;) {
      for (int i = 0; i < 100 && clock->sleepers() == 0; ++i) test::drain(io);
      ASSERT_EQ(clock->sleepers(), 1u);
      if (passed-- == 0) return;
      clock->advance(25ms);
    }
  }

  // The other PC takes each message as it comes, or never takes one.
  enum class Peer { reads, stalled };

  // A connection to kPeerId whose data queue the test reads.
  void connect(Peer how = Peer::reads) {
    peer = how;
    auto data = base::channel<secure::WireMessage>(runtime::kDataQueueCapacity);
    auto input = base::channel<secure::WireMessage>(runtime::kInputQueueCapacity);
    auto urgent = base::channel<secure::WireMessage>(runtime::kUrgentQueueCapacity);
    auto release = base::channel<runtime::ReleaseSignal>(runtime::kReleaseQueueCapacity);
    data_queue.emplace(std::move(data.receiver));
    other_queues.emplace(std::move(input.receiver), std::move(urgent.receiver), std::move(release.receiver));
    run(peer_runtime->with_state([&](runtime::RuntimeState& state) {
      state.connected = runtime::ConnectedPeer{std::string(kPeerId), "Other", connection_token,
                                              std::move(input.sender),  std::move(data.sender),
                                              std::move(urgent.sender), std::move(release.sender),
                                              runtime::IpAddress{}};
    }));
  }

  // What went to the other PC since the last call.
  std::vector<secure::WireMessage> sent() {
    take_sent();
    return std::exchange(arrived, {});
  }

  void take_sent() {
    if (!data_queue) return;
    while (auto message = data_queue->try_recv()) arrived.push_back(std::move(*message));
  }

  void receive_text(std::string text) {
    auto received = std::make_shared<RemoteClipboardText>();
    received->text = std::move(text);
    received->digest = clipboard_text_digest(received->text);
    peer_runtime->clipboard_text_events().send(received);
  }

  void offer_files() {
    runtime::RemoteFileOffer offer;
    offer.peer_id = std::string(kPeerId);
    offer.token = connection_token.child();
    peer_runtime->file_offer_events().send(offer);
  }

  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  asio::io_context io;
  testing::TempFolder folder;
  runtime::SharedRuntime peer_runtime;
  std::shared_ptr<ClipboardService> service;
  TransferLog log;
  base::CancellationToken connection_token;
  std::optional<base::Receiver<secure::WireMessage>> data_queue;
  Peer peer = Peer::reads;
  std::vector<secure::WireMessage> arrived;
  std::optional<std::tuple<base::Receiver<secure::WireMessage>, base::Receiver<secure::WireMessage>,
                         base::Receiver<runtime::ReleaseSignal>>>
      other_queues;
};

TEST_F(ClipboardServiceTest, SwitchesOnOnceAndOffAgain) {
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  // A second loop would find the clipboard monitor taken.
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  EXPECT_TRUE(run(peer_runtime->status()).clipboard_enabled);
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, false)));
  EXPECT_FALSE(run(peer_runtime->status()).clipboard_enabled);
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, false)));
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
}

TEST_F(ClipboardServiceTest, LocalTextGoesOutOnlyWhileConnectedAndNotPaused) {
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  host::set_text("before the connection");
  settle();
  connect();
  EXPECT_TRUE(sent().empty());

  host::set_text("hello w\xC3\xB6rld");
  settle();
  auto messages = sent();
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<secure::ClipboardOffer>(messages[0]));
  ASSERT_TRUE(std::holds_alternative<secure::ClipboardChunk>(messages[1]));

  run(peer_runtime->set_paused(true));
  host::set_text("while paused");
  settle();
  EXPECT_TRUE(sent().empty());
}

TEST_F(ClipboardServiceTest, AReceivedTextIsWrittenAndNotSentBackUntilItIsCopiedAgainLater) {
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  connect();
  receive_text("from the other PC");
  settle();
  EXPECT_EQ(testing::clipboard_text(), "from the other PC");
  EXPECT_TRUE(sent().empty());

  clock->advance(6s);
  host::set_text("from the other PC");
  settle();
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(ClipboardServiceTest, ASendThatTimesOutDropsTheRestOfThatTextOnly) {
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  connect(Peer::stalled);
  // An offer and three chunks; the queue holds two and nobody reads it.
  host::set_text(std::string(10000, 'x'));
  settle();
  EXPECT_EQ(sent().size(), 2u);
  host::set_text("next");
  settle();
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(ClipboardServiceTest, ALocalFileCopyStartsTheServer) {
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  connect();
  host::set_files({u"C:\\Users\\me\\a.txt"});
  settle();
  EXPECT_EQ(log.served, 1);
  EXPECT_TRUE(sent().empty());
}

// Programs that copy files often put their paths as a text beside them: the files go, not the text,
// unless the file list is one that cannot be read.
TEST_F(ClipboardServiceTest, AFileListGoesRatherThanTheTextBesideIt) {
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  connect();
  host::set_files_and_text({u"C:\\Users\\me\\a.txt"}, "C:\\Users\\me\\a.txt");
  settle();
  EXPECT_EQ(log.served, 1);
  EXPECT_TRUE(sent().empty());

  host::set_files_and_text({u"relative\\a.txt"}, "relative\\a.txt");
  settle();
  EXPECT_EQ(log.served, 1);
  EXPECT_EQ(log.ended, 1);
  auto messages = sent();
  ASSERT_EQ(messages.size(), 2u);
  const auto* offer = std::get_if<secure::ClipboardOffer>(&messages[0]);
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->digest, clipboard_text_digest("relative\\a.txt"));
}

// A change that lands while an earlier one is handled, between that handling's reads: the earlier
// handling reads it, and its own notification must not act on it again. Files copied again would end
// the server that was just started and offer them once more; a text would go out twice. Files that
// land while an earlier handling reads only texts were not read by it and must still go out, also
// when a text beside them is what those reads find.
enum class Earlier { peers_text, local_text, nothing };
enum class During { file_list_reads, text_reads };
enum class Later { files, text, files_and_text };

struct ChangeDuringReads {
  const char* name;
  Earlier earlier;  // a text from the other PC written here, one copied here, or a clipboard with neither
  During during;
  Later later;
  friend void PrintTo(const ChangeDuringReads& change, std::ostream* out) { *out << change.name; }
};

class ClipboardChangeDuringReadsTest : public ClipboardServiceTest,
                                       public ::testing::WithParamInterface<ChangeDuringReads> {};

TEST_P(ClipboardChangeDuringReadsTest, IsActedOnOnceAndACopyOfTheSameAgainIsActedOnAgain) {
  const auto& change = GetParam();
  const bool then_files = change.later != Later::text;
  const auto copy_later = [&] {
    switch (change.later) {
      case Later::files:
        host::set_files({u"C:\\Users\\me\\Folder"});
        break;
      case Later::text:
        host::set_text("second");
        break;
      case Later::files_and_text:
        host::set_files_and_text({u"C:\\Users\\me\\Folder"}, "C:\\Users\\me\\Folder");
        break;
    }
  };
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  connect();
  switch (change.earlier) {
    case Earlier::peers_text:
      receive_text("from the other PC");
      break;
    case Earlier::local_text:
      host::set_text("first");
      break;
    case Earlier::nothing:
      host::clear();
      break;
  }
  // The file-list reads sleep twice before the first text read.
  run_until_between_reads(change.during == During::text_reads ? 2 : 0);
  copy_later();
  settle();

  auto messages = sent();
  if (then_files) {
    EXPECT_EQ(log.served, 1);
    EXPECT_EQ(log.ended, 0) << "the server of the change was stopped by the same change";
    EXPECT_TRUE(messages.empty());
  } else {
    ASSERT_EQ(messages.size(), 2u) << "one offer and its one chunk";
    const auto* offer = std::get_if<secure::ClipboardOffer>(&messages[0]);
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->digest, clipboard_text_digest("second"));
    EXPECT_TRUE(std::holds_alternative<secure::ClipboardChunk>(messages[1]));
  }

  // The same content copied anew is a new change.
  copy_later();
  settle();
  EXPECT_EQ(log.served, then_files ? 2 : 0);
  EXPECT_EQ(log.ended, then_files ? 1 : 0);
  EXPECT_EQ(sent().size(), then_files ? 0u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    , ClipboardChangeDuringReadsTest,
    ::testing::Values(
        ChangeDuringReads{"PeersTextThenFiles", Earlier::peers_text, During::file_list_reads, Later::files},
        ChangeDuringReads{"LocalTextThenFiles", Earlier::local_text, During::file_list_reads, Later::files},
        ChangeDuringReads{"LocalTextThenText", Earlier::local_text, During::file_list_reads, Later::text},
        ChangeDuringReads{"NothingThenFilesDuringTextReads", Earlier::nothing, During::text_reads, Later::files},
        ChangeDuringReads{"NothingThenTextDuringTextReads", Earlier::nothing, During::text_reads, Later::text},
        ChangeDuringReads{"NothingThenFilesAndTextDuringTextReads", Earlier::nothing, During::text_reads,
                          Later::files_and_text}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClipboardServiceTest, ASecondOfferReplacesTheFirstAndOurOwnClipboardChangesCancelNothing) {
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  connect();
  offer_files();
  settle();
  ASSERT_EQ(log.placements, std::vector<std::string>{"ok"});
  EXPECT_TRUE(clipboard_has_remote_origin());
  EXPECT_EQ(log.ended, 0);

  // Taking the first selection off the clipboard is our own change: it must neither fail the
  // second placement nor cancel the second fetch.
  offer_files();
  settle();
  EXPECT_EQ(log.placements, (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(log.ended, 1);

  // The user's own copy ends the transfer.
  host::set_text("mine");
  settle();
  EXPECT_EQ(log.ended, 2);
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(ClipboardServiceTest, AnOfferFromAnotherPCIsDroppedAndAPauseEndsTheTransfer) {
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  connect();
  runtime::RemoteFileOffer stale;
  stale.peer_id = "brm_2222222222222222222222222222222222222222222222222222222222222222";
  stale.token = connection_token.child();
  peer_runtime->file_offer_events().send(stale);
  settle();
  EXPECT_EQ(log.fetched, 0);

  offer_files();
  settle();
  ASSERT_EQ(log.fetched, 1);
  peer_runtime->pause_events().send(runtime::PauseEvent{});
  settle();
  EXPECT_EQ(log.ended, 1);
  EXPECT_FALSE(clipboard_has_remote_origin());
}

TEST_F(ClipboardServiceTest, SwitchingOffEndsTheTransferAndEmptiesOurFiles) {
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, true)));
  connect();
  offer_files();
  settle();
  ASSERT_TRUE(clipboard_has_remote_origin());
  ASSERT_TRUE(run(service->set_enabled(peer_runtime, false)));
  EXPECT_EQ(log.ended, 1);
  EXPECT_FALSE(clipboard_has_remote_origin());
}

}  // namespace
}  // namespace brm::clipboard
