// Tells the clipboard service that the clipboard changed: one listener thread, at most 8 pending
// notifications, one monitor per process.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/channel.h"
#include "clipboard/windows/clipboard_access.h"

namespace brm::clipboard {

struct ClipboardNotification {};

inline constexpr std::size_t kClipboardNotificationCapacity = 8;

class ClipboardMonitor {
 public:
  // Blocks until the listener thread has reported. Fails with "clipboard lock failed",
  // "clipboard monitor is already running" or "clipboard listener could not start".
  static std::expected<std::unique_ptr<ClipboardMonitor>, std::string> start();
  ~ClipboardMonitor();
  ClipboardMonitor(const ClipboardMonitor&) = delete;
  ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

  // The listener window: the owner for clipboard writes.
  ClipboardOwner window() const { return window_; }
  const base::Receiver<ClipboardNotification>& notifications() const { return receiver_; }

  // Implementation detail of start(); public for std::make_unique.
  ClipboardMonitor(ClipboardOwner window, std::uint32_t thread_id, std::thread thread,
                   base::Receiver<ClipboardNotification> receiver);

 private:
  ClipboardOwner window_;
  std::uint32_t thread_id_;
  std::thread thread_;
  base::Receiver<ClipboardNotification> receiver_;
};

// One clipboard change, from the listener thread: queues a notification for the running monitor
// without waiting; a full channel drops it (changes coalesce).
void notify_clipboard_changed();

namespace detail {

struct ListenerReport {
  ClipboardOwner window = nullptr;
  std::uint32_t thread_id = 0;
};

// The listener thread's body: reports its window and thread (or nothing on failure), then runs its
// message loop until quit_clipboard_listener.
void clipboard_listener_thread(std::function<void(std::optional<ListenerReport>)> report);
void quit_clipboard_listener(std::uint32_t thread_id);

}  // namespace detail

}  // namespace brm::clipboard
