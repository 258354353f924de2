#include "files/progressive/progressive_files.h"

#include "clipboard/virtual_files/file_group_descriptor.h"

namespace brm::files {

std::expected<SharedProgressiveFiles, TransferResult> prepare_progressive_files(SharedFileSystem fs,
                                                                               const std::string& cache_folder,
                                                                               Manifest manifest,
                                                                               base::CancellationToken token) {
  // Only proves that the shell could be offered this selection; the bytes are built again on placing.
  if (!clipboard::can_build_file_group_descriptor(manifest)) return std::unexpected(kTransferInvalid);
  auto staging = prepare_receive_folder(fs, cache_folder, manifest);
  if (!staging) return std::unexpected(staging.error());
  return std::make_shared<ProgressiveFiles>(std::move(fs), std::move(manifest), std::move(*staging), std::move(token));
}

}  // namespace brm::files
