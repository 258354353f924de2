// Async toolkit: a one-permit waker that a task parks on while it watches several sources.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace brm::base {

// A latched event with one permit. notify() leaves a permit (several calls
// leave one); wait() takes it, parking until there is one. A task that polls
// several sources attaches one Notify to all of them, tries each, and parks
// on wait() when none was ready: a value that arrives between the polls and
// the wait leaves the permit, so no wake-up is lost. Copies share the permit;
// every member is thread-safe.
class Notify {
 public:
  Notify();

  void notify() const;
  // Takes the permit if there is one.
  bool try_wait() const;
  // Completes once the permit could be taken. A wait that is cancelled has
  // not taken it.
  boost::asio::awaitable<void> wait() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brm::base
