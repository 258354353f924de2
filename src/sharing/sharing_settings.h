// The two sharing switches: remembered in sharing-v1.json, applied to the input and clipboard
// services, and changed one update at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.h"

namespace brm::sharing {

template <class T>
using Task = boost::asio::awaitable<T>;
using Outcome = std::expected<void, std::string>;

struct SharingPair {
  bool input = false;
  bool clipboard = false;

  friend bool operator==(const SharingPair&, const SharingPair&) = default;
};

// How the switches reach the services: each call starts or stops one service and answers with its
// error sentence when that fails. Bound to the runtime and the services by start-up.
struct SharingServices {
  std::function<Task<Outcome>(bool enabled, std::uint8_t side)> set_input;
  std::function<Task<Outcome>(bool enabled)> set_clipboard;
};

// The stored pair; any file that is missing, unreadable or not one of the accepted forms is
// (off, off). Never writes.
SharingPair load_sharing_preferences(const std::filesystem::path& path);

// Replaces the file atomically with {"inputEnabled":…,"clipboardEnabled":…}; on failure the old
// file stays and the answer is the sentence of the step that failed.
Outcome save_sharing_preferences(const std::filesystem::path& path, SharingPair pair);

// Input first, then the clipboard whatever the input answered; the input's error wins. Tasks keep
// their own copy of the services.
Task<Outcome> apply_sharing(SharingServices services, std::uint8_t side, SharingPair pair);

class SharingSettings {
 public:
  static std::shared_ptr<SharingSettings> load(std::filesystem::path path);

  // Applies and saves the pair that `rule` makes from the stored one. When either fails, each
  // switch falls back to off unless it was on before and stays requested on, and the answer is
  // the first failure's sentence.
  Task<Outcome> update(SharingServices services, std::uint8_t side,
                       std::function<SharingPair(SharingPair)> rule);

  // The restore at start and the exit hold this across their whole work, so no change runs in
  // between. Waiters are served in arrival order.
  Task<base::MutexGuard> lock() { return mutex_.lock(); }
  // The stored pair; read it while holding lock().
  SharingPair stored() const { return pair_; }

  explicit SharingSettings(std::filesystem::path path, SharingPair pair) : path_(std::move(path)), pair_(pair) {}

 private:
  const std::filesystem::path path_;
  base::AsyncMutex mutex_;
  SharingPair pair_;
};

}  // namespace brm::sharing
