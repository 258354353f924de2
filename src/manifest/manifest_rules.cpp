/*
 * Validates a received manifest in three passes: entries are checked and indexed by lower-cased
 * path while file sizes are summed, top-level names are checked against that index, and every
 * entry is checked for a listed top level and a folder parent. The computed totals must then match
 * the declared ones.
 */
#include "manifest/manifest_rules.h"

#include <unordered_map>
#include <unordered_set>

#include "base/case_mapping.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace brm::files {

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string lower_case_key(std::string_view text) {
  auto lowered = base::to_lower_case_utf8(text);
  return lowered ? std::move(*lowered) : std::string(text);
}

TransferResult validate_manifest(const Manifest& manifest, std::string_view expected_source_device) {
  // A manifest that claims another sender is refused before any path is looked at.
  if (manifest.source_device != expected_source_device) return kTransferInvalid;
  if (!base::parse_uuid(manifest.transfer_id) || !base::parse_uuid(manifest.event_id)) return kTransferInvalid;
  if (manifest.entries.empty() || manifest.entries.size() > kMaxManifestItems) return kTransferInvalid;
  if (manifest.top_level.empty() || manifest.top_level.size() > kMaxManifestItems) return kTransferInvalid;

  // Lower-cased path -> whether that entry is a folder.
  std::unordered_map<std::string, bool> paths;
  paths.reserve(manifest.entries.size());
  std::uint64_t total = 0, files = 0;
  for (const Entry& entry : manifest.entries) {
    if (!validate_relative_path(entry.relative_path)) return kTransferInvalid;
    const bool folder = entry.kind == EntryKind::directory;
    // Keys are lower-cased, so 'Docs/A.txt' and 'docs/a.txt' count as one path and the second is
    // refused.
    if (!paths.emplace(lower_case_key(entry.relative_path), folder).second) return kTransferInvalid;
    if (folder) {
      if (entry.size != 0 || entry.sha256) return kTransferInvalid;
      continue;
    }
    if (entry.sha256 && !is_sha256_hex(*entry.sha256)) return kTransferInvalid;
    // Written as a subtraction so the test cannot overflow: with total at UINT64_MAX - 5, a size
    // of 6 is refused.
    if (entry.size > UINT64_MAX - total) return kTransferInvalid;
    total += entry.size;
    ++files;
  }

  std::unordered_set<std::string> tops;
  for (const std::string& name : manifest.top_level) {
    // A top-level name is a single component, must itself be an entry, and may be listed only once
    // ignoring case.
    if (!validate_relative_path(name) || name.find('/') != std::string::npos) return kTransferInvalid;
    std::string key = lower_case_key(name);
    if (!paths.contains(key)) return kTransferInvalid;
    if (!tops.insert(std::move(key)).second) return kTransferInvalid;
  }

  for (const Entry& entry : manifest.entries) {
    const std::string key = lower_case_key(entry.relative_path);
    // For 'docs/a/b.txt', 'docs' must be a top-level name and 'docs/a' must be a folder entry; a
    // name with no slash needs no parent.
    if (!tops.contains(key.substr(0, key.find('/')))) return kTransferInvalid;
    const std::size_t last = key.rfind('/');
    if (last == std::string::npos) continue;
    auto parent = paths.find(key.substr(0, last));
    if (parent == paths.end() || !parent->second) return kTransferInvalid;
  }

  if (total != manifest.total_bytes || files != manifest.file_count) return kTransferInvalid;
  return kTransferOk;
}

}  // namespace brm::files
