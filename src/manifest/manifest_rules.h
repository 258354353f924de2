// The rules every manifest and every path from the other PC must pass before anything is staged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manifest/manifest.h"
#include "manifest/relative_path.h"
#include "manifest/transfer_result.h"

namespace brm::files {

inline constexpr std::size_t kMaxManifestItems = 100'000;  // selected paths, entries, top-level names
inline constexpr std::size_t kMaxManifestBytes = 33'554'432;

// kTransferOk or kTransferInvalid; never says which rule failed.
TransferResult validate_manifest(const Manifest& manifest, std::string_view expected_source_device);

// Exactly 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

// Unicode's default lower-case form of UTF-8 text (invalid UTF-8 comes back unchanged), for comparing
// names the way a case-insensitive file system does.
std::string lower_case_key(std::string_view text);

}  // namespace brm::files
