/*
 * Checks a manifest against path and shape rules before any file is touched.
 * validate_relative_path decodes UTF-8 and checks each slash-separated component: its length in
 * UTF-16 units, reserved device names, and control and forbidden characters. validate_manifest
 * then checks the ids, the item limits, paths that repeat when compared by their lower-cased key,
 * the top-level list, that every parent is a folder entry, and the declared totals. lower_case_key
 * supplies the case-folded key that the duplicate, top-level and parent checks all share.
 */
#include "files/stream/manifest_rules.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "base/case_mapping.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace brm::files {
namespace {

// A code point above U+FFFF needs a surrogate pair in UTF-16, so it counts two: a text of "a" plus
// one such point counts 3 units.
std::size_t utf16_units(std::u32string_view text) {
  std::size_t units = 0;
  for (char32_t c : text) units += c > 0xFFFF ? 2 : 1;
  return units;
}

bool is_reserved_device_name(std::u32string_view component) {
  // Only the part before the first dot is matched, so "nul.tar.gz" is tested as "nul"; with no
  // dot, find gives npos and substr keeps the whole component.
  std::u32string_view stem = component.substr(0, component.find(U'.'));
  // Windows ignores trailing spaces when it matches device names: "NUL .txt" is the device too.
  while (!stem.empty() && (stem.back() == U' ' || stem.back() == U'.')) stem.remove_suffix(1);
  const std::u32string upper = base::to_upper_default(stem);
  static constexpr std::array<std::u32string_view, 6> kNames = {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"};
  for (auto name : kNames)
    if (upper == name) return true;
  // A name counts as a device only with exactly one trailing digit 1 to 9 or superscript 1, 2 or
  // 3: "COM0" and "LPT10" pass.
  if (upper.size() == 4 && (upper.starts_with(U"COM") || upper.starts_with(U"LPT"))) {
    const char32_t digit = upper[3];
    return (digit >= U'1' && digit <= U'9') || digit == U'\u00B9' || digit == U'\u00B2' || digit == U'\u00B3';
  }
  return false;
}

bool valid_component(std::u32string_view component) {
  // An empty component comes from "a//b" or from a leading or trailing slash, and fails the whole
  // path.
  if (component.empty() || component == U"." || component == U"..") return false;
  // A component may not end in a space or a dot.
  if (component.back() == U' ' || component.back() == U'.') return false;
  if (utf16_units(component) > kMaxComponentUnits) return false;
  if (is_reserved_device_name(component)) return false;
  for (char32_t c : component) {
    // Any code point below 0x20 (tab, newline, NUL) is refused.
    if (c < 0x20) return false;
    if (std::u32string_view(U"<>:\"\\|?*").find(c) != std::u32string_view::npos) return false;
  }
  return true;
}

}  // namespace

// Gives kTransferInvalid for empty text, invalid UTF-8, a total over kMaxRelativePathUnits UTF-16
// units, or any bad component.
TransferResult validate_relative_path(std::string_view path) {
  if (path.empty()) return kTransferInvalid;
  auto points = base::utf8_to_code_points(path);
  if (!points) return kTransferInvalid;
  const std::u32string_view text = *points;
  if (utf16_units(text) > kMaxRelativePathUnits) return kTransferInvalid;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find(U'/', at);
    // For the last component end is npos, which substr takes as "to the end": "a/b" checks "a" and
    // then "b", while "a/" ends with an empty component and fails.
    if (!valid_component(text.substr(at, end == std::u32string_view::npos ? end : end - at))) return kTransferInvalid;
    if (end == std::u32string_view::npos) break;
    at = end + 1;
  }
  return kTransferOk;
}

bool is_sha256_hex(std::string_view text) {
  // Only lower-case hex counts, so a digest written with A to F fails.
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string lower_case_key(std::string_view text) {
  auto points = base::utf8_to_code_points(text);
  // Text that is not valid UTF-8, or that fails to re-encode, is kept unchanged and so is compared
  // exactly.
  if (!points) return std::string(text);
  auto lowered = base::code_points_to_utf8(base::to_lower_default(*points));
  return lowered ? std::move(*lowered) : std::string(text);
}

TransferResult validate_manifest(const Manifest& manifest, std::string_view expected_source_device) {
  if (manifest.source_device != expected_source_device) return kTransferInvalid;
  if (!base::parse_uuid(manifest.transfer_id) || !base::parse_uuid(manifest.event_id)) return kTransferInvalid;
  if (manifest.entries.empty() || manifest.entries.size() > kMaxManifestItems) return kTransferInvalid;
  if (manifest.top_level.empty() || manifest.top_level.size() > kMaxManifestItems) return kTransferInvalid;

  // Lower-cased path -> whether that entry is a folder.
  std::unordered_map<std::string, bool> paths;
  paths.reserve(manifest.entries.size());
  std::uint64_t total = 0, files = 0;
  for (const Entry& entry : manifest.entries) {
    if (validate_relative_path(entry.relative_path) != kTransferOk) return kTransferInvalid;
    const bool folder = entry.kind == EntryKind::directory;
    // A second path that differs only in case, such as "A.txt" after "a.txt", gets the same key
    // and fails the whole manifest.
    if (!paths.emplace(lower_case_key(entry.relative_path), folder).second) return kTransferInvalid;
    if (folder) {
      // A folder must carry a size of 0 and no hash.
      if (entry.size != 0 || entry.sha256) return kTransferInvalid;
      continue;
    }
    // A file's hash is optional, but when present it must be 64 lower-case hex characters.
    if (entry.sha256 && !is_sha256_hex(*entry.sha256)) return kTransferInvalid;
    // Overflow guard: with total at UINT64_MAX - 5, an entry of 6 bytes fails instead of wrapping.
    if (entry.size > UINT64_MAX - total) return kTransferInvalid;
    total += entry.size;
    ++files;
  }

  std::unordered_set<std::string> tops;
  for (const std::string& name : manifest.top_level) {
    // A top-level name must be a single component that is itself one of the entries, and may
    // appear only once.
    if (validate_relative_path(name) != kTransferOk || name.find('/') != std::string::npos) return kTransferInvalid;
    std::string key = lower_case_key(name);
    if (!paths.contains(key)) return kTransferInvalid;
    if (!tops.insert(std::move(key)).second) return kTransferInvalid;
  }

  // A second pass, run once every path is in the map: "a/b/c" needs "a" among the top-level names
  // and "a/b" present as a folder entry.
  for (const Entry& entry : manifest.entries) {
    const std::string key = lower_case_key(entry.relative_path);
    if (!tops.contains(key.substr(0, key.find('/')))) return kTransferInvalid;
    const std::size_t last = key.rfind('/');
    if (last == std::string::npos) continue;
    auto parent = paths.find(key.substr(0, last));
    if (parent == paths.end() || !parent->second) return kTransferInvalid;
  }

  // The declared byte and file counts must equal the sums over the file entries.
  if (total != manifest.total_bytes || files != manifest.file_count) return kTransferInvalid;
  return kTransferOk;
}

}  // namespace brm::files
