#include "clipboard/virtual_files/handed_out_objects_win.h"

#include <vector>

#include "clipboard/virtual_files/com_object_win.h"

namespace brm::clipboard {

void HandedOutObjects::add(detail::ComObjectBase* object) {
  std::lock_guard lock(mutex_);
  live_.insert(object);
}

void HandedOutObjects::remove(detail::ComObjectBase* object) noexcept {
  std::lock_guard lock(mutex_);
  live_.erase(object);
}

void HandedOutObjects::cut_off_all() noexcept {
  cut_off_.store(true, std::memory_order_release);
  // Disconnecting releases stubs, and a stub may hold the last reference to its object, whose end
  // takes the lock again: the objects are disconnected with the lock let go, each kept alive
  // meanwhile by a reference of our own.
  std::vector<detail::ComObjectBase*> alive;
  try {
    std::lock_guard lock(mutex_);
    alive.reserve(live_.size());
    for (detail::ComObjectBase* object : live_) {
      if (object->try_add_ref()) alive.push_back(object);
    }
  } catch (...) {
    // Without room for the list the objects still refuse their calls; only their stubs stay.
  }
  for (detail::ComObjectBase* object : alive) {
    ::CoDisconnectObject(object->identity(), 0);
    object->release();
  }
}

}  // namespace brm::clipboard
