/*
 * Wraps the base file and JSON helpers for the preference code, turning their errors into an empty
 * optional or a plain error string. read_record chains them: a whole-file read, a strict parse,
 * then a type check of each known field. Any failure along the way tells the caller to use its
 * default.
 */
#include "app/preference_file.h"

#include "base/atomic_file.h"
#include "base/data_file.h"
#include "base/json_reader.h"

namespace brm::app::detail {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = base::read_data_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<nlohmann::json> parse_json_strict(std::string_view text) {
  auto value = base::parse_json_strict(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<std::vector<std::optional<nlohmann::json>>> read_record(const std::filesystem::path& path,
                                                                      std::span<const Field> fields) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto value = parse_json_strict(*bytes);
  if (!value) return std::nullopt;

  std::vector<std::optional<nlohmann::json>> values(fields.size());
  auto accept = [&](std::size_t i, const nlohmann::json& v) {
    // A field accepts only its own JSON type, and one mismatched known key rejects the whole
    // record.
    if (fields[i].boolean ? !v.is_boolean() : !v.is_string()) return false;
    values[i] = v;
    return true;
  };

  if (value->is_object()) {
    for (const auto& [key, v] : value->items()) {
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].key == key && !accept(i, v)) return std::nullopt;
    }
  } else if (value->is_array()) {
    std::size_t required = 0;
    for (const auto& field : fields) required += field.required ? 1 : 0;
    // Array positions follow field order. For the three crossing fields, two of them required,
    // lengths 2 and 3 pass, while [true] or four items give nothing.
    if (value->size() < required || value->size() > fields.size()) return std::nullopt;
    for (std::size_t i = 0; i < value->size(); ++i)
      if (!accept(i, (*value)[i])) return std::nullopt;
  } else {
    return std::nullopt;
  }

  // Catches objects that omit a required key.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !values[i]) return std::nullopt;
  return values;
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::string_view bytes) {
  auto written = base::write_file_atomically(target, bytes);
  // Only the reason text of the base error is passed on.
  if (!written) return std::unexpected(written.error().reason);
  return {};
}

}  // namespace brm::app::detail
