#include "manifest/manifest_json.h"

#include <array>
#include <cstdio>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "manifest/manifest_rules.h"

namespace brm::files {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 7> kManifestKeys = {
    "transfer_id", "event_id", "source_device", "top_level", "entries", "file_count", "total_bytes"};
constexpr std::array<std::string_view, 4> kEntryKeys = {"relative_path", "kind", "size", "sha256"};

// ---- Writing ----

// Escapes as the JSON library does with UTF-8 kept as it is; false for text that is not UTF-8.
bool append_string(std::string& out, std::string_view text) {
  if (!base::is_valid_utf8(text)) return false;
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return true;
}

void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

// ---- Reading ----

// Builds the manifest straight from the parser's events: the record's shape, its limits and repeated keys
// are refused at the event that breaks them, so a hostile text never grows into more than the manifest
// it claims to be. The shape has three levels: the manifest, its two lists, and an entry.
class ManifestBuilder {
 public:
  explicit ManifestBuilder(Manifest& out) : out_(out) {}

  bool null() {
    if (level_ != Level::entry || !take_field(kEntryKeys.size())) return false;
    if (field_ != 3) return false;
    entry_.sha256.reset();
    return true;
  }
  bool boolean(bool) { return false; }
  bool number_integer(json::number_integer_t value) {
    // The parser gives negative numbers only here, and -0 as 0.
    return value >= 0 && number(static_cast<std::uint64_t>(value));
  }
  bool number_unsigned(json::number_unsigned_t value) { return number(value); }
  bool number_float(json::number_float_t, const json::string_t&) { return false; }
  bool binary(json::binary_t&) { return false; }

  bool string(json::string_t& value) {
    if (level_ == Level::top_level) {
      if (out_.top_level.size() >= kMaxManifestItems) return false;
      out_.top_level.push_back(std::move(value));
      return true;
    }
    if (level_ == Level::manifest) {
      if (!take_field(kManifestKeys.size())) return false;
      switch (field_) {
        case 0: out_.transfer_id = std::move(value); return true;
        case 1: out_.event_id = std::move(value); return true;
        case 2: out_.source_device = std::move(value); return true;
        default: return false;
      }
    }
    if (level_ != Level::entry || !take_field(kEntryKeys.size())) return false;
    switch (field_) {
      case 0: entry_.relative_path = std::move(value); return true;
      case 1:
        if (value == "file") entry_.kind = EntryKind::file;
        else if (value == "directory") entry_.kind = EntryKind::directory;
        else return false;
        return true;
      case 3: entry_.sha256 = std::move(value); return true;
      default: return false;
    }
  }

  bool start_object(std::size_t) { return open_record(true); }
  bool start_array(std::size_t) {
    if (level_ != Level::manifest) return open_record(false);
    if (!take_field(kManifestKeys.size())) return false;
    if (field_ == 3) return enter(Level::top_level);
    if (field_ == 4) return enter(Level::entries);
    return false;
  }

  bool end_object() { return close_record(); }
  bool end_array() {
    if (level_ == Level::top_level || level_ == Level::entries) return enter(Level::manifest);
    return close_record();
  }

  bool key(json::string_t& name) {
    if (array_form_) return false;
    const std::string_view* keys = level_ == Level::manifest ? kManifestKeys.data() : kEntryKeys.data();
    const std::size_t count = level_ == Level::manifest ? kManifestKeys.size() : kEntryKeys.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (keys[i] != name) continue;
      if (seen_ & (1u << i)) return false;
      seen_ |= 1u << i;
      field_ = i;
      key_pending_ = true;
      return true;
    }
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Level { none, manifest, top_level, entries, entry, done };

  // The field a value fills: named by the key before it, or by its place in the array form.
  bool take_field(std::size_t count) {
    if (array_form_) {
      if (values_ >= count) return false;
      field_ = values_++;
      return true;
    }
    return std::exchange(key_pending_, false);
  }

  bool number(std::uint64_t value) {
    if (level_ == Level::manifest) {
      if (!take_field(kManifestKeys.size())) return false;
      if (field_ == 5) out_.file_count = value;
      else if (field_ == 6) out_.total_bytes = value;
      else return false;
      return true;
    }
    if (level_ != Level::entry || !take_field(kEntryKeys.size()) || field_ != 2) return false;
    entry_.size = value;
    return true;
  }

  bool enter(Level level) {
    level_ = level;
    return true;
  }

  // A record opens as the root value (the manifest) or as an element of `entries`.
  bool open_record(bool object) {
    if (level_ == Level::none) {
      level_ = Level::manifest;
    } else if (level_ == Level::entries) {
      if (out_.entries.size() >= kMaxManifestItems) return false;
      level_ = Level::entry;
      entry_ = Entry{};
      saved_ = {seen_, values_, array_form_};
    } else {
      return false;
    }
    array_form_ = !object;
    seen_ = 0;
    values_ = 0;
    key_pending_ = false;
    return true;
  }

  bool close_record() {
    const std::size_t count = level_ == Level::manifest ? kManifestKeys.size() : kEntryKeys.size();
    if (level_ != Level::manifest && level_ != Level::entry) return false;
    const bool whole = array_form_ ? values_ == count : seen_ == (1u << count) - 1;
    if (!whole) return false;
    if (level_ == Level::manifest) {
      level_ = Level::done;
      return true;
    }
    out_.entries.push_back(std::move(entry_));
    std::tie(seen_, values_, array_form_) = saved_;
    level_ = Level::entries;
    return true;
  }

  Manifest& out_;
  Entry entry_;
  Level level_ = Level::none;
  std::size_t field_ = 0;
  // The record being read: which keys it gave, how many values its array form gave.
  unsigned seen_ = 0;
  std::size_t values_ = 0;
  bool array_form_ = false;
  bool key_pending_ = false;
  // The manifest's own progress while one of its entries is read.
  std::tuple<unsigned, std::size_t, bool> saved_;
};

}  // namespace

std::optional<std::string> manifest_to_json(const Manifest& manifest) {
  std::string out;
  // Roughly what each entry takes beyond its path, so that the text grows only a few times.
  out.reserve(256 + manifest.entries.size() * 64);
  out += '{';
  append_key(out, "transfer_id");
  if (!append_string(out, manifest.transfer_id)) return std::nullopt;
  out += ',';
  append_key(out, "event_id");
  if (!append_string(out, manifest.event_id)) return std::nullopt;
  out += ',';
  append_key(out, "source_device");
  if (!append_string(out, manifest.source_device)) return std::nullopt;
  out += ',';
  append_key(out, "top_level");
  out += '[';
  for (std::size_t i = 0; i < manifest.top_level.size(); ++i) {
    if (i > 0) out += ',';
    if (!append_string(out, manifest.top_level[i])) return std::nullopt;
  }
  out += "],";
  append_key(out, "entries");
  out += '[';
  for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
    const Entry& entry = manifest.entries[i];
    if (i > 0) out += ',';
    out += '{';
    append_key(out, "relative_path");
    if (!append_string(out, entry.relative_path)) return std::nullopt;
    out += entry.kind == EntryKind::directory ? R"(,"kind":"directory",)" : R"(,"kind":"file",)";
    append_key(out, "size");
    out += std::to_string(entry.size);
    out += ',';
    append_key(out, "sha256");
    if (!entry.sha256) out += "null";
    else if (!append_string(out, *entry.sha256)) return std::nullopt;
    out += '}';
  }
  out += "],";
  append_key(out, "file_count");
  out += std::to_string(manifest.file_count);
  out += ',';
  append_key(out, "total_bytes");
  out += std::to_string(manifest.total_bytes);
  out += '}';
  return out;
}

std::optional<Manifest> manifest_from_json(std::string_view text) {
  if (text.size() > kMaxManifestBytes) return std::nullopt;
  // The parser would skip a byte order mark; this program never writes one and plain JSON has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Manifest manifest;
  ManifestBuilder builder(manifest);
  try {
    if (!json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return manifest;
}

}  // namespace brm::files
