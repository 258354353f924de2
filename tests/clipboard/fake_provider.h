// A FileContentsProvider for tests: each file's bytes are known up front and released in pieces.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/virtual_files/file_contents_provider.h"

namespace brm::testing {

// `size` bytes that differ from their neighbours, for files whose contents a test checks.
inline std::string byte_pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

class FakeProvider : public clipboard::FileContentsProvider {
 public:
  // `contents[i]` is the bytes of manifest entry i (empty for a folder). Nothing is available yet.
  explicit FakeProvider(files::Manifest manifest, std::vector<std::string> contents)
      : manifest_(std::move(manifest)), contents_(std::move(contents)), available_(contents_.size(), 0) {}

  // Makes the first `count` bytes of entry `index` readable.
  void release(std::size_t index, std::size_t count) {
    std::lock_guard lock(mutex_);
    available_[index] = count;
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < contents_.size(); ++i) available_[i] = contents_[i].size();
    changed_.notify_all();
  }
  // What wait_ready answers for every entry.
  void set_ready_result(clipboard::HResult result) {
    std::lock_guard lock(mutex_);
    ready_result_ = result;
  }
  std::vector<std::size_t> read_lengths() const {
    std::lock_guard lock(mutex_);
    return read_lengths_;
  }
  bool aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
  }

  std::variant<std::size_t, clipboard::HResult> read_at(std::size_t index, std::uint64_t offset, std::byte* buffer,
                                                        std::size_t length) override {
    std::unique_lock lock(mutex_);
    read_lengths_.push_back(length);
    while (true) {
      if (auto answer = answer_locked(index, offset, buffer, length)) return *answer;
      changed_.wait(lock);
    }
  }
  std::optional<std::variant<std::size_t, clipboard::HResult>> try_read_at(std::size_t index, std::uint64_t offset,
                                                                           std::byte* buffer,
                                                                           std::size_t length) override {
    std::lock_guard lock(mutex_);
    auto answer = answer_locked(index, offset, buffer, length);
    if (answer) read_lengths_.push_back(length);
    return answer;
  }
  clipboard::HResult wait_ready(std::size_t) override {
    std::lock_guard lock(mutex_);
    return aborted_ ? clipboard::kErrorCancelled : ready_result_;
  }
  std::optional<clipboard::HResult> try_ready(std::size_t index) override { return wait_ready(index); }
  void abort() override {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
  }
  const files::Manifest& manifest() const override { return manifest_; }

 private:
  // What a read answers now; empty while its bytes are still held back.
  std::optional<std::variant<std::size_t, clipboard::HResult>> answer_locked(std::size_t index, std::uint64_t offset,
                                                                             std::byte* buffer, std::size_t length) {
    if (index >= contents_.size() || aborted_) return clipboard::kErrorCancelled;
    const std::string& bytes = contents_[index];
    if (offset >= bytes.size()) return std::size_t{0};
    if (offset >= available_[index]) return std::nullopt;
    std::size_t count = std::min<std::size_t>(length, available_[index] - offset);
    std::memcpy(buffer, bytes.data() + offset, count);
    return count;
  }

  const files::Manifest manifest_;
  const std::vector<std::string> contents_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> available_;
  std::vector<std::size_t> read_lengths_;
  clipboard::HResult ready_result_ = clipboard::kSOk;
  bool aborted_ = false;
};

// A manifest of the given entries (kind from `directory`), with an event id for the origin marker.
inline files::Manifest make_manifest(std::vector<files::Entry> entries) {
  files::Manifest manifest;
  manifest.transfer_id = "6f1c1a52-8d0e-4b43-9a57-0c4b8e1f2d3a";
  manifest.event_id = "0b7e3c1d-5a2f-4e6b-8c9d-1e2f3a4b5c6d";
  manifest.entries = std::move(entries);
  for (const auto& e : manifest.entries) {
    if (e.kind == files::EntryKind::file) {
      ++manifest.file_count;
      manifest.total_bytes += e.size;
    }
  }
  return manifest;
}

}  // namespace brm::testing
