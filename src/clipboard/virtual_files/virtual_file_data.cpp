/*
 * Answers the data object's format queries and data requests without COM. query decides from the
 * registered format ids, aspect, target device, lindex and tymed whether a request is served, and
 * get runs that same check first, then returns a span of stored bytes or the index and size of one
 * file to stream. start_operation and end_operation track one asynchronous paste; a failing end
 * sets the cancel flag shared with every stream made from this object and aborts the provider.
 */
#include "clipboard/virtual_files/virtual_file_data.h"

#include <algorithm>

namespace brm::clipboard {
namespace {

// Static storage, because get hands out a span over these bytes that must outlive the call.
constexpr std::byte kDropEffectCopy[4] = {std::byte{1}, std::byte{0}, std::byte{0}, std::byte{0}};

}  // namespace

std::expected<std::unique_ptr<VirtualFileData>, HResult> VirtualFileData::create(
    const std::vector<DescriptorEntry>& entries, std::shared_ptr<FileContents> provider,
    std::vector<std::byte> remote_origin, VirtualFileFormats formats) {
  auto descriptor = build_file_group_descriptor(entries);
  if (!descriptor) return std::unexpected(descriptor.error());
  return std::make_unique<VirtualFileData>(std::move(*descriptor), entries, std::move(provider),
                                           std::move(remote_origin), formats);
}

VirtualFileData::VirtualFileData(std::vector<std::byte> descriptor, std::vector<DescriptorEntry> entries,
                                 std::shared_ptr<FileContents> provider, std::vector<std::byte> remote_origin,
                                 VirtualFileFormats formats)
    : descriptor_(std::move(descriptor)),
      entries_(std::move(entries)),
      provider_(std::move(provider)),
      remote_origin_(std::move(remote_origin)),
      formats_(formats) {}

bool VirtualFileData::has_file() const {
  // True when at least one entry is not a directory; a selection of folders only has no contents
  // to stream.
  return std::any_of(entries_.begin(), entries_.end(), [](const DescriptorEntry& e) { return !e.directory; });
}

HResult VirtualFileData::query(const FormatRequest* request) const {
  if (request == nullptr) return kEPointer;
  if (request->aspect != kAspectContent || request->has_target_device) return kDvEFormatEtc;
  if (request->format == formats_.file_contents) {
    // lindex -1 asks whether any file contents exist at all, so it passes when some file exists
    // even though no single stream can be named.
    if (request->lindex == -1) {
      if ((request->tymed & kTymedIStream) == 0) return kDvELindex;
      return has_file() ? kSOk : kDvELindex;
    }
    // For entries [directory, file], lindex 1 with TYMED_ISTREAM gives S_OK, lindex 0 and lindex 2
    // give DV_E_LINDEX, and lindex 1 without the stream bit gives DV_E_FORMATETC.
    if (request->lindex >= 0 && static_cast<std::size_t>(request->lindex) < entries_.size() &&
        !entries_[static_cast<std::size_t>(request->lindex)].directory) {
      return (request->tymed & kTymedIStream) != 0 ? kSOk : kDvEFormatEtc;
    }
    return kDvELindex;
  }
  // These three formats are served only as HGLOBAL bytes and only for lindex -1.
  bool hglobal_format = request->format == formats_.file_group_descriptor ||
                        request->format == formats_.preferred_drop_effect || request->format == formats_.remote_origin;
  if (hglobal_format && request->lindex == -1) {
    return (request->tymed & kTymedHGlobal) != 0 ? kSOk : kDvEFormatEtc;
  }
  return kDvEFormatEtc;
}

DataAnswer VirtualFileData::get(const FormatRequest* request) const {
  HResult queried = query(request);
  if (!succeeded(queried)) return {queried, {}, {}};
  if (request->format == formats_.file_contents) {
    // A -1 that passed query still names no file, so get refuses it here.
    if (request->lindex < 0) return {kDvELindex, {}, {}};
    auto index = static_cast<std::size_t>(request->lindex);
    // Waits for the provider before the stream is handed out; any answer but S_OK is passed on
    // unchanged.
    HResult ready = provider_->wait_ready(index);
    if (ready != kSOk) return {ready, {}, {}};
    return {kSOk, {}, StreamRequest{index, entries_[index].size}};
  }
  if (request->format == formats_.file_group_descriptor) return {kSOk, descriptor_, {}};
  if (request->format == formats_.preferred_drop_effect) return {kSOk, kDropEffectCopy, {}};
  return {kSOk, remote_origin_, {}};
}

HResult VirtualFileData::start_operation() {
  if (cancelled_->load()) return kErrorCancelled;
  // exchange returns the old flag, so a second start while one is running gets E_UNEXPECTED; once
  // cancelled, every later start is refused.
  return in_operation_.exchange(true) ? kEUnexpected : kSOk;
}

HResult VirtualFileData::end_operation(HResult outcome) {
  // The cancel flag is never cleared again, so after one failed paste every stream of this object
  // answers ERROR_CANCELLED.
  if (!succeeded(outcome)) {
    cancelled_->store(true);
    provider_->abort();
  }
  in_operation_.store(false);
  return kSOk;
}

}  // namespace brm::clipboard
