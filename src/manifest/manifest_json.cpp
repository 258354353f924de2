#include "manifest/manifest_json.h"

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "manifest/manifest_rules.h"

namespace brm::files {
namespace {

const base::RecordShape& manifest_shape() {
  static const base::RecordShape shape = base::exact_record(
      {"transfer_id", "event_id", "source_device", "top_level", "entries", "file_count", "total_bytes"},
      base::UnknownKeys::refuse);
  return shape;
}

const base::RecordShape& entry_shape() {
  static const base::RecordShape shape =
      base::exact_record({"relative_path", "kind", "size", "sha256"}, base::UnknownKeys::refuse);
  return shape;
}

std::optional<Entry> read_entry(const nlohmann::json& value) {
  auto record = base::RecordReader::open(value, entry_shape());
  if (!record) return std::nullopt;
  auto path = record->get<std::string>("relative_path");
  auto kind = record->get<std::string>("kind");
  auto size = record->get<std::uint64_t>("size");
  auto sha256 = record->get_nullable<std::string>("sha256");
  if (!path || !kind || !size || !sha256) return std::nullopt;
  Entry entry{std::move(*path), EntryKind::file, *size, std::move(*sha256)};
  if (*kind == "directory")
    entry.kind = EntryKind::directory;
  else if (*kind != "file")
    return std::nullopt;
  return entry;
}

}  // namespace

std::optional<std::string> manifest_to_json(const Manifest& manifest) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const Entry& entry : manifest.entries) {
    nlohmann::ordered_json sha256 = nullptr;
    if (entry.sha256) sha256 = *entry.sha256;
    entries.push_back(nlohmann::ordered_json{{"relative_path", entry.relative_path},
                                             {"kind", entry.kind == EntryKind::directory ? "directory" : "file"},
                                             {"size", entry.size},
                                             {"sha256", std::move(sha256)}});
  }
  const nlohmann::ordered_json value{{"transfer_id", manifest.transfer_id},
                                     {"event_id", manifest.event_id},
                                     {"source_device", manifest.source_device},
                                     {"top_level", manifest.top_level},
                                     {"entries", std::move(entries)},
                                     {"file_count", manifest.file_count},
                                     {"total_bytes", manifest.total_bytes}};
  auto text = base::write_json_compact(value);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<Manifest> manifest_from_json(std::string_view text) {
  if (text.size() > kMaxManifestBytes) return std::nullopt;
  auto value = base::parse_json_strict(text);
  if (!value) return std::nullopt;
  auto record = base::RecordReader::open(*value, manifest_shape());
  if (!record) return std::nullopt;
  auto transfer_id = record->get<std::string>("transfer_id");
  auto event_id = record->get<std::string>("event_id");
  auto source_device = record->get<std::string>("source_device");
  auto top_level = record->get_list<std::string>("top_level");
  auto entries = record->get_array("entries");
  auto file_count = record->get<std::uint64_t>("file_count");
  auto total_bytes = record->get<std::uint64_t>("total_bytes");
  if (!transfer_id || !event_id || !source_device || !top_level || !entries || !file_count || !total_bytes)
    return std::nullopt;
  Manifest manifest{std::move(*transfer_id), std::move(*event_id), std::move(*source_device), std::move(*top_level),
                    {},                      *file_count,          *total_bytes};
  manifest.entries.reserve((*entries)->size());
  for (const auto& item : **entries) {
    auto entry = read_entry(item);
    if (!entry) return std::nullopt;
    manifest.entries.push_back(std::move(*entry));
  }
  return manifest;
}

}  // namespace brm::files
