#include "files/progressive/progressive_files.h"

namespace brm::files {

std::expected<SharedProgressiveFiles, TransferResult> prepare_progressive_files(SharedFileSystem fs,
                                                                               const std::string& cache_folder,
                                                                               const Manifest& manifest,
                                                                               base::CancellationToken token) {
  auto staging = prepare_receive_folder(fs, cache_folder, manifest);
  if (!staging) return std::unexpected(staging.error());
  return std::make_shared<ProgressiveFiles>(std::move(fs), manifest, std::move(*staging), std::move(token));
}

}  // namespace brm::files
