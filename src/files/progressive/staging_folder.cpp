/*
 * Creates a uniquely named ".partial" folder in the file cache for one received selection, with
 * every directory the manifest lists, and removes old such folders later. StagingFolder owns the
 * handles on the cache folder, the staging folder and each created directory; its destructor
 * closes them and deletes the tree. prepare_receive_folder hands the folder back only when
 * validation, creation, the space check and every directory succeeded. sweep_transfer_folder lists
 * a folder and removes old ".partial" and ".ready" directories found there.
 */
#include "files/progressive/staging_folder.h"

#include <algorithm>
#include <utility>

#include "base/uuid.h"
#include "manifest/manifest_rules.h"

namespace brm::files {

StagingFolder::StagingFolder(SharedFileSystem fs, std::string path, std::vector<FileHandle> handles)
    : fs_(std::move(fs)), path_(std::move(path)), handles_(std::move(handles)) {}

StagingFolder::~StagingFolder() {
  // Windows refuses to delete what is still open, so every handle goes first, in the order taken.
  for (auto& handle : handles_) handle.reset();
  // The path is removed even when the folder never got past the space check.
  fs_->remove_tree(path_);
}

std::expected<std::unique_ptr<StagingFolder>, TransferResult> prepare_receive_folder(SharedFileSystem fs,
                                                                                    const std::string& cache_folder,
                                                                                    const Manifest& manifest) {
  // The manifest is refused with its own code before anything touches the disk.
  if (auto code = validate_manifest(manifest, manifest.source_device); code != kTransferOk)
    return std::unexpected(code);
  if (!fs->create_directories(cache_folder)) return std::unexpected(kTransferDisk);
  auto cache = fs->open_no_reparse(cache_folder);
  if (!cache) return std::unexpected(kTransferDisk);
  auto uuid = base::make_uuid_v4();
  if (!uuid) return std::unexpected(kTransferDisk);
  // A fresh version-4 UUID names the folder; if create_directory still fails, the result is
  // kTransferDisk.
  const std::string path = join_path(cache_folder, base::uuid_text(*uuid) + ".partial");
  if (!fs->create_directory(path)) return std::unexpected(kTransferDisk);
  auto staging = fs->open_no_reparse(path);
  if (!staging) return std::unexpected(kTransferDisk);

  std::vector<FileHandle> handles;
  handles.push_back(std::move(*cache));
  handles.push_back(std::move(*staging));
  // From here on a failure drops the folder, which deletes it again.
  auto folder = std::make_unique<StagingFolder>(fs, path, std::move(handles));

  // Any failure from here on returns while folder is dropped, which deletes the new directory.
  auto available = fs->free_space(path);
  if (!available) return std::unexpected(kTransferDisk);
  // Saturates instead of wrapping. Example: a total of 100 bytes needs 16,777,316 free.
  const std::uint64_t needed =
      manifest.total_bytes > UINT64_MAX - kFreeSpaceMargin ? UINT64_MAX : manifest.total_bytes + kFreeSpaceMargin;
  if (*available < needed) return std::unexpected(kTransferDisk);

  std::vector<const Entry*> folders;
  for (const Entry& entry : manifest.entries)
    if (entry.kind == EntryKind::directory) folders.push_back(&entry);
  // Parents before children, whatever order the manifest lists them in.
  std::stable_sort(folders.begin(), folders.end(), [](const Entry* a, const Entry* b) {
    // Depth is the number of '/' in the relative path, so "a/b" (1) follows "a" (0); the stable
    // sort keeps listed order among equal depths.
    return std::count(a->relative_path.begin(), a->relative_path.end(), '/') <
           std::count(b->relative_path.begin(), b->relative_path.end(), '/');
  });
  for (const Entry* entry : folders) {
    const std::string created = join_path(path, entry->relative_path);
    if (!fs->create_directory(created)) return std::unexpected(kTransferDisk);
    auto handle = fs->open_no_reparse(created);
    if (!handle) return std::unexpected(kTransferDisk);
    // Each created directory stays held, so the destructor closes it before the tree is removed.
    folder->hold(std::move(*handle));
  }
  return folder;
}

void sweep_transfer_folder(FileSystem& fs, const std::string& folder, const std::vector<std::string>& keep,
                           std::chrono::seconds max_age, std::chrono::system_clock::time_point now) {
  // The swept folder is held open while it is listed.
  auto held = fs.open_no_reparse(folder);
  if (!held) return;
  auto names = fs.list_directory(folder);
  if (!names) return;
  for (const auto& listed : *names) {
    // Names that are not valid Unicode are left alone, like any name not of the form uuid.partial
    // or uuid.ready.
    if (!listed.valid_unicode) continue;
    const std::string& name = listed.name;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension != "partial" && extension != "ready") continue;
    // rfind takes the last dot, so everything before it must parse as a UUID; "x.y.partial" is
    // skipped.
    if (!base::parse_uuid(std::string_view(name).substr(0, dot))) continue;
    const std::string path = join_path(folder, name);
    // keep is matched against the joined path, so its entries must be built by join_path the same
    // way.
    if (std::find(keep.begin(), keep.end(), path) != keep.end()) continue;
    auto handle = fs.open_no_reparse(path);
    if (!handle) continue;
    auto info = (*handle)->info();
    // Entries whose info cannot be read, and plain files, are skipped; only directories are
    // removed.
    if (!info || !info->directory) continue;
    // A time in the future never counts as old; exactly the maximum age is not old yet.
    if (info->last_write > now || now - info->last_write <= max_age) continue;
    // The entry's own handle is released first so it does not keep the folder open during removal.
    handle->reset();
    fs.remove_tree(path);
  }
}

void sweep_stale_transfers(FileSystem& fs, const std::string& cache_folder) {
  // Keeps nothing and uses the current time: each matching folder older than kSweepAge is removed.
  sweep_transfer_folder(fs, cache_folder, {}, kSweepAge);
}

}  // namespace brm::files
