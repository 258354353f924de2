// Async toolkit: trying a task's sources in a rotating order that starts at a random one, so that no
// source is favoured when several are ready at once.
#pragma once

#include <cstddef>
#include <optional>
#include <random>

namespace brm::base {

template <class Source, std::size_t Count>
class RotatingPoll {
 public:
  // The first value `poll(source)` yields, trying every source once from a random start.
  template <class Poll>
  auto first_ready(Poll&& poll) -> decltype(poll(Source{})) {
    const std::size_t first = pick_(random_);
    for (std::size_t i = 0; i < Count; ++i)
      if (auto ready = poll(static_cast<Source>((first + i) % Count))) return ready;
    return std::nullopt;
  }

 private:
  std::minstd_rand random_{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick_{0, Count - 1};
};

}  // namespace brm::base
