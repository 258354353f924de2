#include "clipboard/service/clipboard_service.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "base/notify.h"
#include "clipboard/provider/file_clipboard_thread.h"
#include "clipboard/service/clipboard_text_sender.h"
#include "clipboard/service/remote_text_memo.h"
#include "clipboard/windows/clipboard_access.h"
#include "clipboard/windows/clipboard_monitor.h"
#include "network/secure/device_identity.h"

namespace brm::clipboard {

namespace {

namespace asio = boost::asio;
using base::CancellableTask;
using runtime::SharedRuntime;

constexpr int kClipboardReads = 3;
constexpr auto kBetweenReads = std::chrono::milliseconds(25);
constexpr int kClipboardWrites = 3;
constexpr auto kAfterFailedWrite = std::chrono::milliseconds(40);

// The one file transfer, in either direction, that may run at a time.
class TransferSlot {
 public:
  // A task still in the slot is left to run on unwatched.
  void put(CancellableTask task) { task_.emplace(std::move(task)); }

  asio::awaitable<void> cancel() {
    if (auto task = std::exchange(task_, std::nullopt)) co_await task->stop();
  }

 private:
  std::optional<CancellableTask> task_;
};

struct LoopParts {
  SharedRuntime runtime;
  std::unique_ptr<ClipboardMonitor> monitor;
  std::shared_ptr<VirtualClipboard> virtual_clipboard;
  std::filesystem::path cache_folder;
  FileTransfers transfers;
  base::CancellationToken token;
};

class ClipboardLoop {
 public:
  explicit ClipboardLoop(LoopParts parts)
      : p_(std::move(parts)),
        texts_(p_.runtime->clipboard_text_events().subscribe()),
        offers_(p_.runtime->file_offer_events().subscribe()),
        pauses_(p_.runtime->pause_events().subscribe()) {}

  asio::awaitable<void> run() {
    if (auto own = secure::device_fingerprint(p_.runtime->device_id())) {
      executor_ = co_await asio::this_coro::executor;
      sender_.emplace(*own, [runtime = p_.runtime](secure::WireMessage message) {
        return runtime->send_data_message(std::move(message));
      });
      co_await share();
    }
    // The stop steps: the transfer ends and our virtual files leave the clipboard before the
    // threads go with this frame.
    co_await cancel_file_task();
    co_await p_.runtime->set_clipboard_enabled(false);
  }

 private:
  enum class Source { Cancelled, Pause, Local, Text, Offer, Count };
  static constexpr int kSources = static_cast<int>(Source::Count);

  struct Stop {};
  struct Paused {};
  struct LocalChange {};
  struct Nothing {};
  using Ready = std::variant<Stop, Paused, LocalChange, runtime::SharedRemoteClipboardText, runtime::RemoteFileOffer,
                             Nothing>;

  asio::awaitable<void> share() {
    const auto cancel_watch = p_.token.attach(waker_);
    pauses_.set_waker(waker_);
    p_.monitor->notifications().set_waker(waker_);
    texts_.set_waker(waker_);
    offers_.set_waker(waker_);
    for (;;) {
      auto ready = poll_sources();
      if (!ready) {
        co_await waker_.wait();
        continue;
      }
      if (std::holds_alternative<Stop>(*ready)) co_return;
      if (std::holds_alternative<Paused>(*ready)) {
        co_await cancel_file_task();
      } else if (std::holds_alternative<LocalChange>(*ready)) {
        co_await local_change();
      } else if (auto* text = std::get_if<runtime::SharedRemoteClipboardText>(&*ready)) {
        co_await received_text(std::move(*text));
      } else if (auto* offer = std::get_if<runtime::RemoteFileOffer>(&*ready)) {
        co_await received_offer(std::move(*offer));
      }
    }
  }

  // The first ready source from a random start, so that none can starve another.
  std::optional<Ready> poll_sources() {
    const int first = std::uniform_int_distribution<int>(0, kSources - 1)(random_);
    for (int i = 0; i < kSources; ++i)
      if (auto ready = poll(static_cast<Source>((first + i) % kSources))) return ready;
    return std::nullopt;
  }

  // A lagged or closed broadcast is taken as handled: it is not ready again until something new
  // arrives, and it never ends the loop.
  template <class T>
  static std::optional<Ready> from_broadcast(const std::expected<T, base::BroadcastError>& value, Ready on_value) {
    if (value) return on_value;
    if (value.error().kind == base::BroadcastErrorKind::Lagged) return Ready(Nothing{});
    return std::nullopt;
  }

  std::optional<Ready> poll(Source source) {
    switch (source) {
      case Source::Cancelled:
        if (p_.token.is_cancelled()) return Ready(Stop{});
        return std::nullopt;
      case Source::Pause: {
        auto pause = pauses_.try_recv();
        return from_broadcast(pause, Ready(Paused{}));
      }
      case Source::Local: {
        auto note = p_.monitor->notifications().try_recv();
        if (note) return Ready(LocalChange{});
        if (note.error() == base::TryRecvError::Closed) return Ready(Stop{});
        return std::nullopt;
      }
      case Source::Text: {
        auto text = texts_.try_recv();
        return from_broadcast(text, text ? Ready(*text) : Ready(Nothing{}));
      }
      case Source::Offer: {
        auto offer = offers_.try_recv();
        return from_broadcast(offer, offer ? Ready(*offer) : Ready(Nothing{}));
      }
      case Source::Count:
        break;
    }
    return std::nullopt;
  }

  asio::awaitable<void> local_change() {
    const auto status = co_await p_.runtime->status();
    if (status.paused || !status.connected) co_return;
    // The peer's virtual files on the clipboard, or the clipboard left so by our own placement or
    // release: the transfer that feeds them goes on.
    if (clipboard_has_remote_origin() || p_.virtual_clipboard->is_own_change()) co_return;
    // A change that landed while an earlier one was handled was read by that handling already:
    // acting on it again would end the transfer it started, or send its text a second time.
    if (acted_on_ == clipboard_sequence_number()) co_return;
    co_await cancel_file_task();

    // The clipboard state that the file-list reads looked at: a list found carries its own number,
    // read while the clipboard was open. For a read that finds none the number is read before it, so
    // a change between the two gives a later text a number other than this one, and that change's own
    // notification handles it; read after, it could take a state as looked at for files that was not.
    std::uint32_t looked_at = 0;
    auto read_files = [&looked_at] {
      looked_at = clipboard_sequence_number();
      return read_clipboard_files();
    };
    // Awaited results go into locals before an `if` tests them (GCC 12 miscompiles a co_await
    // inside an `if` condition).
    auto files = co_await read_with_retries(std::move(read_files));
    if (files) {
      acted_on_ = files->sequence;
      auto target = co_await p_.runtime->file_transfer_target();
      if (!target) co_return;
      auto token = target->cancel_token.child();
      slot_.put(CancellableTask(executor_, p_.transfers.serve(p_.runtime, std::move(*files), *target, token), token));
      co_return;
    }
    auto text = co_await read_with_retries(&read_clipboard_text);
    if (!text) co_return;
    // A text of a later state, which may hold files too: this handling never looked at it for them.
    // Its own notification, still to come, handles it whole, files first.
    if (text->sequence != looked_at) co_return;
    acted_on_ = text->sequence;
    if (!memo_.should_send(text->text, p_.runtime->clock().now())) co_return;
    // A send that fails drops the rest of this text only.
    (void)co_await sender_->send_text(std::move(text->text));
  }

  template <class Read>
  asio::awaitable<std::invoke_result_t<Read&>> read_with_retries(Read read) {
    for (int attempt = 1;; ++attempt) {
      if (auto value = read()) co_return value;
      if (attempt == kClipboardReads) co_return std::nullopt;
      co_await p_.runtime->clock().sleep_for(kBetweenReads);
    }
  }

  asio::awaitable<void> received_text(runtime::SharedRemoteClipboardText text) {
    if (!text) co_return;
    const auto status = co_await p_.runtime->status();
    if (status.paused) co_return;
    co_await cancel_file_task();
    for (int attempt = 1; attempt <= kClipboardWrites; ++attempt) {
      if (write_clipboard_text(p_.monitor->window(), text->text)) {
        memo_.remember(text->digest, p_.runtime->clock().now());
        co_return;
      }
      co_await p_.runtime->clock().sleep_for(kAfterFailedWrite);
    }
  }

  asio::awaitable<void> received_offer(runtime::RemoteFileOffer offer) {
    co_await cancel_file_task();
    const auto sequence = clipboard_sequence_number();
    auto target = co_await p_.runtime->file_transfer_target();
    if (!target) co_return;
    // An offer from a connection that has since been replaced by one to another PC.
    if (target->peer_id != offer.peer_id) co_return;
    auto token = offer.token.child();
    slot_.put(CancellableTask(
        executor_,
        p_.transfers.fetch(p_.runtime, p_.virtual_clipboard, p_.cache_folder, std::move(offer), sequence, token),
        token));
  }

  asio::awaitable<void> cancel_file_task() {
    co_await slot_.cancel();
    p_.virtual_clipboard->release();
  }

  LoopParts p_;
  base::BroadcastReceiver<runtime::SharedRemoteClipboardText> texts_;
  base::BroadcastReceiver<runtime::RemoteFileOffer> offers_;
  base::BroadcastReceiver<runtime::PauseEvent> pauses_;
  asio::any_io_executor executor_;
  std::optional<ClipboardTextSender> sender_;
  RemoteTextMemo memo_;
  // The clipboard sequence number of the state that a local change last read whole, whatever came
  // of it: its file list, or its text where the file-list reads of that same state found none.
  std::optional<std::uint32_t> acted_on_;
  TransferSlot slot_;
  base::Notify waker_;
  std::minstd_rand random_{std::random_device{}()};
};

// The loop is a named object: GCC 12 may destroy a temporary inside a co_await expression twice.
asio::awaitable<void> clipboard_loop(LoopParts parts) {
  ClipboardLoop loop(std::move(parts));
  co_await loop.run();
}

}  // namespace

ClipboardService::ClipboardService(std::filesystem::path cache_folder, FileTransfers transfers)
    : cache_folder_(std::move(cache_folder)), transfers_(std::move(transfers)) {}

asio::awaitable<std::expected<void, std::string>> ClipboardService::set_enabled(SharedRuntime runtime, bool enabled) {
  auto guard = co_await mutex_.lock();
  if (running_.has_value() == enabled) co_return std::expected<void, std::string>{};
  // The loop is told to end, never aborted: its own stop steps take our virtual files off the clipboard.
  if (auto running = std::exchange(running_, std::nullopt)) co_await running->finish();
  co_await runtime->set_clipboard_enabled(false);
  if (!enabled) co_return std::expected<void, std::string>{};

  auto monitor = ClipboardMonitor::start();
  if (!monitor) co_return std::unexpected(monitor.error());
  auto virtual_clipboard = start_file_clipboard_thread();
  if (!virtual_clipboard) co_return std::unexpected(virtual_clipboard.error());  // the monitor stops with it
  auto sweep = transfers_.sweep(cache_folder_);
  co_await std::move(sweep);
  co_await runtime->set_clipboard_enabled(true);

  base::CancellationToken token;
  const auto executor = co_await asio::this_coro::executor;
  running_.emplace(executor,
                   clipboard_loop({std::move(runtime), std::move(*monitor), std::move(*virtual_clipboard), cache_folder_,
                                   transfers_, token.child()}),
                   token);
  co_return std::expected<void, std::string>{};
}

}  // namespace brm::clipboard
