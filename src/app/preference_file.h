// File access for the preference files: whole-file reads, strict JSON and
// atomic replacement. Private to the preference code.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brm::app::detail {

// The whole file, or nothing when it cannot be read, is too large or is not a regular file.
std::optional<std::string> read_file(const std::filesystem::path& path);

// One JSON value with only JSON white space around it; nothing for malformed
// text, a byte-order mark or any object that repeats a key.
std::optional<nlohmann::json> parse_json_strict(std::string_view text);

// One key of a record: its name, whether it holds a boolean (else a string),
// and whether a record may lack it.
struct Field {
  std::string_view key;
  bool boolean;
  bool required;
};

// The record's values by field (empty where an optional key is absent), or
// nothing when the file must give its default: a record is an object whose
// known keys hold values of their type (other keys are skipped), or an array
// of the values in field order.
std::optional<std::vector<std::optional<nlohmann::json>>> read_record(const std::filesystem::path& path,
                                                                      std::span<const Field> fields);

// Writes to a temporary file beside `target`, flushes it to disk and renames
// it over `target`; on failure `target` is untouched and the temporary removed.
// Returns the operating system's error text on failure.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::string_view bytes);

}  // namespace brm::app::detail
