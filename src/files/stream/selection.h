// Walking a copied selection into its manifest, with its folders held open while the offer lives.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/cancellation.h"
#include "files/stream/file_system.h"
#include "manifest/manifest.h"
#include "manifest/transfer_result.h"

namespace brm::files {

// Shared read-only between the file server and the stream that sends it; dropping it closes the handles.
struct PreparedSelection {
  Manifest manifest;
  // Every ancestor of every selected path and every folder of the selection, opened without sharing
  // writes or deletion, so nobody can rename, move or remove them while the offer lives.
  std::vector<FileHandle> held_handles;
  // Exact relative path of each file entry -> its path on this PC.
  std::unordered_map<std::string, std::string> source_paths;
};

using SharedSelection = std::shared_ptr<const PreparedSelection>;

// Blocking. Reads no file contents. 2 for a disk failure or a reparse point anywhere in or above the
// selection, 4 for limits and names, 5 when cancelled or a path is not absolute.
std::expected<SharedSelection, TransferResult> build_selection_manifest(FileSystem& fs,
                                                                        const std::vector<std::string>& paths,
                                                                        const std::string& event_id,
                                                                        const std::string& own_device_id,
                                                                        const base::CancellationToken& token);

}  // namespace brm::files
