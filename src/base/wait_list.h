// Async toolkit core: a place where coroutines park until some shared state changes.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace brm::base::detail {

struct ParkedOp;
class ParkService;

// Coroutines park here until the list's epoch moves past the one they saw
// before checking their state. Waking hands nothing over: the woken coroutine
// re-checks the state itself, so one that is cancelled or destroyed after it
// was woken has taken nothing. All members are thread-safe; completions run
// on the parked coroutine's executor. A coroutine parked when its execution
// context shuts down is destroyed with it.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;
  // Coroutines still parked are resumed with operation_aborted.
  ~WaitList();

  std::uint64_t epoch() const;
  // Advances the epoch and resumes every parked coroutine.
  void wake_all();
  // Returns once epoch() differs from `seen`. Throws operation_aborted when
  // the coroutine was cancelled, also when the cancellation came after the
  // wake, so that a caller never acts for a coroutine that gave up.
  boost::asio::awaitable<void> park(std::uint64_t seen);

 private:
  friend struct ParkedOp;
  friend class ParkService;
  template <class Handler>
  void start(std::uint64_t seen, Handler handler);

  std::uint64_t epoch_ = 0;
  ParkedOp* head_ = nullptr;
};

template <class Attempt>
struct AttemptTraits {
  struct Flag {
    using value_type = void;
  };
  using Result = std::invoke_result_t<Attempt&>;
  static constexpr bool is_flag = std::is_same_v<Result, bool>;
  using Value = typename std::conditional_t<is_flag, Flag, Result>::value_type;
};

// The wait every primitive is made of: calls `attempt` until it succeeds,
// parking on `list` in between. `attempt` returns a bool, or an optional
// whose value becomes the result; it must keep `list` alive. A wait that is
// cancelled stops before its next attempt, so it never takes anything.
template <class Attempt>
boost::asio::awaitable<typename AttemptTraits<Attempt>::Value> poll_until(WaitList& list, Attempt attempt) {
  for (;;) {
    auto seen = list.epoch();
    if constexpr (AttemptTraits<Attempt>::is_flag) {
      if (attempt()) co_return;
    } else {
      if (auto result = attempt()) co_return std::move(*result);
    }
    co_await list.park(seen);
  }
}

}  // namespace brm::base::detail
