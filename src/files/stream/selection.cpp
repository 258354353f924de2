/*
 * Builds the manifest for a set of absolute paths chosen for copying, and holds open every
 * ancestor and every folder walked while the offer lives. build_selection_manifest opens each
 * path's ancestors once, records the path's last component as a top-level name, and has walk add
 * every file and folder below it depth-first. The entries are then sorted by relative path,
 * checked with validate_manifest against this device's id, and serialised to enforce the JSON size
 * limit. The result is shared read-only, and dropping it closes the handles.
 */
#include "files/stream/selection.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "base/uuid.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_rules.h"

namespace brm::files {
namespace {

// One item waiting on the walk's stack: its path on this PC and its path inside the manifest.
struct Pending {
  std::string source;
  std::string relative;
};

// The depth-first walk of one selected item; appends to the selection or gives the failing code.
TransferResult walk(FileSystem& fs, PreparedSelection& out, std::string source, std::string relative,
                    const base::CancellationToken& token) {
  Manifest& manifest = out.manifest;
  // An explicit stack keeps a deep tree from deepening the call stack; children pop in reverse
  // listing order, so the final order comes from the later sort.
  std::vector<Pending> stack{{std::move(source), std::move(relative)}};
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    if (token.is_cancelled()) return kTransferCancelled;
    // The item limit is checked before each item is opened.
    if (manifest.entries.size() >= kMaxManifestItems) return kTransferInvalid;
    if (!validate_relative_path(item.relative)) return kTransferInvalid;
    auto handle = fs.open_no_reparse(item.source);
    // Per the header, a reparse point, like any failure to open, is reported as kTransferDisk.
    if (!handle) return kTransferDisk;
    auto info = (*handle)->info();
    if (!info) return kTransferDisk;
    if (info->directory) {
      // Only folder handles are kept; a file's handle closes when this iteration ends.
      out.held_handles.push_back(std::move(*handle));
      auto children = fs.list_directory(item.source);
      if (!children) return kTransferDisk;
      for (auto& child : *children) {
        // A child name that is not valid Unicode fails the whole selection as a disk error.
        if (!child.valid_unicode) return kTransferDisk;
        stack.push_back({join_path(item.source, child.name), item.relative + "/" + child.name});
        // Pending items and finished entries count together, so an oversized folder fails while it
        // is being listed rather than after it has been walked.
        if (stack.size() + manifest.entries.size() > kMaxManifestItems) return kTransferInvalid;
      }
      // The folder's entry is added once its children are queued and before any of them is popped,
      // so it precedes them.
      manifest.entries.push_back({std::move(item.relative), EntryKind::directory, 0, std::nullopt});
      continue;
    }
    // Overflow guard on the running byte total, as in validate_manifest.
    if (info->size > UINT64_MAX - manifest.total_bytes) return kTransferInvalid;
    manifest.total_bytes += info->size;
    ++manifest.file_count;
    // Files are keyed by their exact relative path, not the lower-cased key.
    out.source_paths.emplace(item.relative, item.source);
    manifest.entries.push_back({std::move(item.relative), EntryKind::file, info->size, std::nullopt});
  }
  return kTransferOk;
}

}  // namespace

std::expected<SharedSelection, TransferResult> build_selection_manifest(FileSystem& fs,
                                                                        const std::vector<std::string>& paths,
                                                                        const std::string& event_id,
                                                                        const std::string& own_device_id,
                                                                        const base::CancellationToken& token) {
  // Handles opened so far close with `out` on every early return.
  auto out = std::make_shared<PreparedSelection>();
  auto transfer_id = base::make_uuid_v4();
  // Failing to make a transfer id counts as a disk error.
  if (!transfer_id) return std::unexpected(kTransferDisk);
  out->manifest.transfer_id = base::uuid_text(*transfer_id);
  out->manifest.event_id = event_id;
  out->manifest.source_device = own_device_id;
  // An empty list, or one over the item limit, is refused before anything is opened.
  if (paths.empty() || paths.size() > kMaxManifestItems) return std::unexpected(kTransferInvalid);

  std::unordered_set<std::string> opened_ancestors;
  for (const std::string& path : paths) {
    auto split = fs.split_absolute(path);
    // A path that cannot be split as absolute gives the same code as a cancel.
    if (!split || token.is_cancelled()) return std::unexpected(kTransferCancelled);
    if (split->components.empty()) return std::unexpected(kTransferDisk);
    const std::string name = split->components.back();
    if (!base::is_valid_utf8(name)) return std::unexpected(kTransferDisk);
    if (!validate_relative_path(name)) return std::unexpected(kTransferInvalid);
    // The full path, ancestor_path at components.size(), goes to walk, so this loop opens the
    // levels with fewer components.
    for (std::size_t depth = 0; depth < split->components.size(); ++depth) {
      std::string ancestor = ancestor_path(*split, depth);
      // Ancestors shared by several selected paths are opened only once.
      if (!opened_ancestors.insert(ancestor).second) continue;
      auto handle = fs.open_no_reparse(ancestor);
      if (!handle) return std::unexpected(kTransferDisk);
      out->held_handles.push_back(std::move(*handle));
    }
    // Two selected items with the same name give duplicate paths, which validate_manifest refuses.
    out->manifest.top_level.push_back(name);
    if (auto code = walk(fs, *out, ancestor_path(*split, split->components.size()), name, token); code != kTransferOk)
      return std::unexpected(code);
  }

  // Sorting is by the UTF-8 bytes of the relative path; stable_sort keeps equal paths in walk
  // order.
  std::stable_sort(out->manifest.entries.begin(), out->manifest.entries.end(),
                   [](const Entry& a, const Entry& b) { return a.relative_path < b.relative_path; });
  if (auto code = validate_manifest(out->manifest, own_device_id); code != kTransferOk) return std::unexpected(code);
  auto text = manifest_to_json(out->manifest);
  // Failing to serialise, or JSON over kMaxManifestBytes, counts as invalid.
  if (!text || text->size() > kMaxManifestBytes) return std::unexpected(kTransferInvalid);
  return out;
}

}  // namespace brm::files
