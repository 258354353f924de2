/*
 * Counts datagrams per source address in one-second windows. A new window starts at the first call
 * after the previous one expired, or after the clock went back.
 */
#include "network/discovery/source_limit.h"

#include <chrono>

namespace brm::discovery {

bool SourceLimit::admit(std::uint32_t source, base::Clock::time_point now) {
  if (!started_ || now - window_start_ >= std::chrono::seconds(1) || now < window_start_) {
    counts_.clear();
    window_start_ = now;
    started_ = true;
  }
  auto known = counts_.find(source);
  if (known == counts_.end()) {
    if (counts_.size() >= kSources) return false;
    known = counts_.emplace(source, 0).first;
  }
  // The count also grows on refused datagrams, so the 21st and every later one in a window fail.
  return ++known->second <= kPerSecond;
}

}  // namespace brm::discovery
