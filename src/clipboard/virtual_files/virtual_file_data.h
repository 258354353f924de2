// What the virtual-file data object answers, without COM: which requests it serves, the bytes or
// the stream each one gets, and the state of an asynchronous paste.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "clipboard/virtual_files/file_contents_provider.h"
#include "clipboard/virtual_files/file_group_descriptor.h"
#include "clipboard/virtual_files/format_request.h"
#include "clipboard/virtual_files/hresult.h"

namespace brm::clipboard {

// Shared by a data object and every stream made from it: once set, reads answer ERROR_CANCELLED.
using CancelledFlag = std::shared_ptr<std::atomic<bool>>;

// A stream to hand out for one file of the selection.
struct StreamRequest {
  std::size_t index = 0;
  std::uint64_t size = 0;
};

// GetData's outcome: a failing HRESULT, the bytes for an HGLOBAL, or a stream.
struct DataAnswer {
  HResult result = kSOk;
  std::span<const std::byte> bytes;    // when succeeded and not a stream
  std::optional<StreamRequest> stream;
};

class VirtualFileData {
 public:
  // E_INVALIDARG when the descriptor refuses the entries.
  static std::expected<std::unique_ptr<VirtualFileData>, HResult> create(
      const std::vector<DescriptorEntry>& entries, std::shared_ptr<FileContents> provider,
      std::vector<std::byte> remote_origin, VirtualFileFormats formats);

  // `request` is NULL when the caller passed no FORMATETC.
  HResult query(const FormatRequest* request) const;
  // May block while an empty file is not complete.
  DataAnswer get(const FormatRequest* request) const;

  void set_async_mode(bool async) { async_mode_ = async; }
  bool async_mode() const { return async_mode_; }
  HResult start_operation();
  bool in_operation() const { return in_operation_.load(); }
  HResult end_operation(HResult outcome);

  const VirtualFileFormats& formats() const { return formats_; }
  const std::shared_ptr<FileContents>& provider() const { return provider_; }
  const CancelledFlag& cancelled() const { return cancelled_; }

  VirtualFileData(std::vector<std::byte> descriptor, std::vector<DescriptorEntry> entries,
                  std::shared_ptr<FileContents> provider, std::vector<std::byte> remote_origin,
                  VirtualFileFormats formats);

 private:
  bool has_file() const;

  const std::vector<std::byte> descriptor_;
  const std::vector<DescriptorEntry> entries_;
  const std::shared_ptr<FileContents> provider_;
  const std::vector<std::byte> remote_origin_;
  const VirtualFileFormats formats_;
  const CancelledFlag cancelled_ = std::make_shared<std::atomic<bool>>(false);
  bool async_mode_ = true;
  std::atomic<bool> in_operation_{false};
};

}  // namespace brm::clipboard
