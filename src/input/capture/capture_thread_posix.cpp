#include "input/capture/capture_thread.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace brm::input {

// The host has no hooks: the thread reports its start and waits to be stopped, so the controller runs
// and tests feed the hook decisions through current_capture().
namespace {
std::mutex g_lock;
std::condition_variable g_stopped_changed;
std::set<std::uint32_t> g_stopped;
std::uint32_t g_next_id = 1;
}  // namespace

void run_capture_thread(SharedCaptureState, const std::function<void(std::optional<std::uint32_t>)>& report) {
  std::uint32_t id = 0;
  {
    std::lock_guard lock(g_lock);
    id = g_next_id++;
  }
  report(id);
  std::unique_lock lock(g_lock);
  g_stopped_changed.wait(lock, [id] { return g_stopped.contains(id); });
  g_stopped.erase(id);
}

void stop_capture_thread(std::uint32_t thread_id) {
  std::lock_guard lock(g_lock);
  g_stopped.insert(thread_id);
  g_stopped_changed.notify_all();
}

}  // namespace brm::input
