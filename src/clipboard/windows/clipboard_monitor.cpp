/*
 * Runs one clipboard monitor per process. start() places the channel's sending end in a
 * process-wide slot, starts the listener thread and waits for it to report its window and thread
 * id. The listener reaches the sender only through notify_clipboard_changed, which reads the slot
 * under slot_mutex. The destructor tells the listener to quit, joins it and only then empties the
 * slot, so a later start() can take the slot.
 */
#include "clipboard/windows/clipboard_monitor.h"

#include <future>
#include <mutex>
#include <optional>

namespace brm::clipboard {
namespace {

// The running monitor's sending end; the only way the listener's window procedure reaches it.
std::mutex slot_mutex;
std::optional<base::Sender<ClipboardNotification>> slot;

constexpr const char* kCouldNotStart = "clipboard listener could not start";

// The sender is moved into `dropped`, which is declared before the lock, so it is destroyed after
// the mutex is released.
void empty_slot() {
  std::optional<base::Sender<ClipboardNotification>> dropped;
  std::lock_guard lock(slot_mutex);
  dropped.swap(slot);
}

}  // namespace

std::expected<std::unique_ptr<ClipboardMonitor>, std::string> ClipboardMonitor::start() {
  auto [sender, receiver] = base::channel<ClipboardNotification>(kClipboardNotificationCapacity);
  {
    // std::mutex cannot be left poisoned by a failed holder, so "clipboard lock failed" never
    // arises here.
    std::lock_guard lock(slot_mutex);
    // A second start while a monitor holds the slot is refused before any thread is started.
    if (slot) return std::unexpected("clipboard monitor is already running");
    slot.emplace(std::move(sender));
  }
  auto promise = std::make_shared<std::promise<std::optional<detail::ListenerReport>>>();
  auto reported = promise->get_future();
  std::thread thread;
  try {
    thread = std::thread([promise]() mutable {
      detail::clipboard_listener_thread([promise = std::move(promise)](std::optional<detail::ListenerReport> report) {
        promise->set_value(report);
      });
    });
  } catch (...) {
    empty_slot();
    return std::unexpected(kCouldNotStart);
  }
  // The thread's copy becomes the promise's last owner. The listener drops it after reporting; a
  // thread that ends without reporting destroys it unset, get() throws, and `report` stays empty.
  promise.reset();  // a thread that ends without reporting breaks the promise
  std::optional<detail::ListenerReport> report;
  try {
    report = reported.get();
  } catch (...) {
  }
  if (!report) {
    empty_slot();
    thread.join();
    return std::unexpected(kCouldNotStart);
  }
  return std::make_unique<ClipboardMonitor>(report->window, report->thread_id, std::move(thread), std::move(receiver));
}

ClipboardMonitor::ClipboardMonitor(ClipboardOwner window, std::uint32_t thread_id, std::thread thread,
                                   base::Receiver<ClipboardNotification> receiver)
    : window_(window), thread_id_(thread_id), thread_(std::move(thread)), receiver_(std::move(receiver)) {}

ClipboardMonitor::~ClipboardMonitor() {
  detail::quit_clipboard_listener(thread_id_);
  if (thread_.joinable()) thread_.join();
  // The slot is emptied only after the join, so no notification from this listener can reach a
  // monitor started later.
  empty_slot();
}

void notify_clipboard_changed() {
  std::lock_guard lock(slot_mutex);
  // Holding slot_mutex keeps the destructor's empty_slot from dropping the sender during the send.
  if (slot) slot->try_send(ClipboardNotification{});
}

}  // namespace brm::clipboard
