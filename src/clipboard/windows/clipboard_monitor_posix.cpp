// The host build has no window to listen with: its listener thread only waits to be told to quit;
// the in-memory clipboard notifies the monitor itself.
#include <condition_variable>
#include <mutex>
#include <set>

#include "clipboard/windows/clipboard_monitor.h"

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
  report(ListenerReport{nullptr, id});
  report = nullptr;
  std::unique_lock lock(quit_mutex);
  quit_changed.wait(lock, [&] { return quit_requests.contains(id); });
  quit_requests.erase(id);
}

void quit_clipboard_listener(std::uint32_t thread_id) {
  std::lock_guard lock(quit_mutex);
  quit_requests.insert(thread_id);
  quit_changed.notify_all();
}

}  // namespace brm::clipboard::detail
