// The virtual-file objects that one file-clipboard thread has handed to other programs, cut off
// together when that thread ends.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace brm::clipboard {

namespace detail {
class ComObjectBase;
}

// The data objects a thread placed and every stream and format list made from them. A program may
// hold any of them, and call it, long after it left the clipboard; its calls run on the placing
// thread. Before that thread stops serving calls it cuts them all off, so that such a program gets
// failures at once instead of calls that nobody will ever answer.
class HandedOutObjects {
 public:
  // What a call on a cut-off object answers: what COM answers for a disconnected one.
  static constexpr HRESULT kCutOff = RPC_E_DISCONNECTED;

  bool cut_off() const noexcept { return cut_off_.load(std::memory_order_acquire); }

  // From now on every object refuses at once the calls that could wait or hand out another object,
  // and each object alive now is disconnected from the programs that hold it: their later calls fail
  // in COM without reaching it. Runs on the thread that handed the objects out, whose apartment
  // holds their stubs; remote calls run on that thread too, so none hands out an object meanwhile.
  void cut_off_all() noexcept;

 private:
  friend class detail::ComObjectBase;
  void add(detail::ComObjectBase* object);
  void remove(detail::ComObjectBase* object) noexcept;

  std::atomic<bool> cut_off_{false};
  std::mutex mutex_;
  std::unordered_set<detail::ComObjectBase*> live_;
};

}  // namespace brm::clipboard
