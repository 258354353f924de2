// The host build has no window to listen with: its listener thread only waits to be told to quit;
// the in-memory clipboard notifies the monitor itself. A clipboard shared between processes is
// polled instead, so that every process sees every change, its own included, as on Windows.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "clipboard/windows/clipboard_monitor.h"
#include "clipboard/windows/host_clipboard.h"

namespace brm::clipboard::detail {
namespace {

std::mutex quit_mutex;
std::condition_variable quit_changed;
std::set<std::uint32_t> quit_requests;
std::uint32_t next_thread_id = 1;

}  // namespace

void clipboard_listener_thread(std::function<void(std::optional<ListenerReport>)> report) {
  std::uint32_t id;
  {
    std::lock_guard lock(quit_mutex);
    id = next_thread_id++;
  }
  const bool polls = host::shared_between_processes();
  std::uint32_t seen = polls ? clipboard_sequence_number() : 0;
  report(ListenerReport{nullptr, id});
  report = nullptr;
  std::unique_lock lock(quit_mutex);
  while (!quit_changed.wait_for(lock, std::chrono::milliseconds(polls ? 20 : 60'000),
                                [&] { return quit_requests.contains(id); })) {
    if (!polls) continue;
    lock.unlock();
    if (const auto now = clipboard_sequence_number(); now != seen) {
      seen = now;
      notify_clipboard_changed();
    }
    lock.lock();
  }
  quit_requests.erase(id);
}

void quit_clipboard_listener(std::uint32_t thread_id) {
  std::lock_guard lock(quit_mutex);
  quit_requests.insert(thread_id);
  quit_changed.notify_all();
}

}  // namespace brm::clipboard::detail
