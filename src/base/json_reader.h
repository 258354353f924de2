// Strict JSON reading: text to a value with duplicate keys refused, and a reader
// for the program's small records (object form or array form, typed getters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brm::base {

// A short English reason, e.g. "key `port` is given twice".
struct JsonError {
  std::string reason;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// Parses one JSON value. Space, tab, line feed and carriage return may surround
// it; anything else after it, a byte order mark, comments, invalid UTF-8 and a key
// given twice in any object at any depth are refused.
JsonResult<nlohmann::json> parse_json_strict(std::string_view text);

enum class UnknownKeys { refuse, skip };

// The fixed shape of a record: its keys in their written order. The first
// `required` keys must be present; in the array form the array holds between
// `required` and keys.size() values, so only trailing optional keys may be left out.
struct RecordShape {
  std::vector<std::string_view> keys;  // views into storage that outlives the reader
  std::size_t required = 0;
  UnknownKeys unknown_keys = UnknownKeys::refuse;
};

// Every key present and required: the usual shape of the program's records.
RecordShape exact_record(std::vector<std::string_view> keys, UnknownKeys unknown_keys);

// Reads one record out of a parsed value, which must outlive the reader (it keeps
// pointers into it). Getters name the key in their errors.
class RecordReader {
 public:
  // Accepts an object (unknown keys refused or skipped per shape; required keys
  // checked) or an array of the values in key order.
  static JsonResult<RecordReader> open(const nlohmann::json& value, const RecordShape& shape);

  bool has(std::string_view key) const;
  // The raw value of a key, nullptr when absent. The key must belong to the shape.
  const nlohmann::json* find(std::string_view key) const;

  // The key must be present and of the given type. Integer types are checked
  // against their range; floats, booleans and strings are never integers.
  // T is one of std::string, bool, std::int64_t, std::int32_t, std::uint8_t,
  // std::uint16_t, std::uint32_t, std::uint64_t.
  template <class T>
  JsonResult<T> get(std::string_view key) const;

  // Absent key gives nullopt; a present one must be of type T.
  template <class T>
  JsonResult<std::optional<T>> get_if_present(std::string_view key) const;

  // The key must be present; JSON null gives nullopt, anything else must be of type T.
  template <class T>
  JsonResult<std::optional<T>> get_nullable(std::string_view key) const;

  // A nested record under a key, read by the same rules.
  JsonResult<RecordReader> get_record(std::string_view key, const RecordShape& shape) const;

  // A JSON array under a key; its elements are read with read_json_value or open.
  JsonResult<const nlohmann::json*> get_array(std::string_view key) const;

  // A list of values of one type under a key (e.g. an array of strings).
  template <class T>
  JsonResult<std::vector<T>> get_list(std::string_view key) const;

 private:
  RecordReader() = default;
  std::size_t index_of(std::string_view key) const;

  std::vector<std::string_view> keys_;
  std::vector<const nlohmann::json*> values_;  // per key, nullptr when absent
};

// Converts one value to T by the getters' rules; `what` names it in the error.
template <class T>
JsonResult<T> read_json_value(const nlohmann::json& value, std::string_view what);

}  // namespace brm::base
