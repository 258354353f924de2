/*
 * Parses JSON text into an nlohmann value while refusing repeated keys and a byte order mark, then
 * reads records from it with errors that name the key at fault. RecordReader::open matches an
 * object by key name, or an array by position, against a RecordShape and keeps a pointer to each
 * value found. The get methods then check a value's type and range and convert it. Those pointers
 * refer into the json given to open, so that value must outlive the reader and every record or
 * array taken from it.
 */
#include "base/json_reader.h"

#include <limits>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace brm::base {
namespace {

using nlohmann::json;

// Wraps a name in backticks for messages: port becomes `port`.
std::string ticked(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  out += name;
  out += '`';
  return out;
}

// Builds the value like nlohmann's own DOM parser, but stops at the first key that
// an object already holds: a repeated key must not silently keep one of the values.
class StrictDomBuilder {
 public:
  explicit StrictDomBuilder(json& root) : root_(root) {}

  // Each scalar event stores its value through put. A false return would stop sax_parse, and put
  // never returns null, so these calls let parsing go on.
  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(json::number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value) != nullptr; }
  bool string(json::string_t& value) { return put(std::move(value)) != nullptr; }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) { return open(json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }

  // Called before each object member's value, when open_.back() is the object being filled. The
  // name waits in key_ until put stores the value under it. A repeat stops parsing with, say, key
  // `id` is given twice.
  bool key(json::string_t& name) {
    if (open_.back()->contains(name)) {
      error_ = "key " + ticked(name) + " is given twice";
      return false;
    }
    key_ = std::move(name);
    return true;
  }

  // Returning false makes sax_parse return false, and parse_json_strict then reports error_.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) {
    // nlohmann's texts start with "[json.exception.parse_error.101] "; the rest reads well.
    std::string_view text = failure.what();
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    error_ = "not valid JSON: " + std::string(text);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Stores a value as the root when nothing is open, otherwise appends it to the open array or
  // sets it under key_ in the open object, and returns where it now lives.
  json* put(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    return &(parent[key_] = std::move(value));
  }

  bool open(json container) {
    // A parent never grows while a child is open, so these pointers stay valid.
    open_.push_back(put(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;
  std::string key_;
  std::string error_;
};

// The words for a type in messages: std::string and bool have their own, and every other T counts
// as an integer.
template <class T>
constexpr std::string_view type_word() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, bool>) return "true or false";
  else return "an integer";
}

template <class T>
JsonError wrong_type(std::string_view what) {
  return {ticked(what) + " must be " + std::string(type_word<T>())};
}

// For std::uint8_t this gives: `level` must be an integer from 0 to 255.
template <class T>
JsonError out_of_range(std::string_view what) {
  return {ticked(what) + " must be an integer from " +
          std::to_string(std::numeric_limits<T>::min()) + " to " +
          std::to_string(std::numeric_limits<T>::max())};
}

// An integer arrives as either the unsigned or the signed kind, and each is checked against T's
// range before the cast, so 300 for std::uint8_t, or -1 for any unsigned T, is out of range.
template <class T>
JsonResult<T> read_integer(const json& value, std::string_view what) {
  // Only JSON integers count: a float (even 1.0 or 1e2) or a boolean is refused.
  if (value.type() == json::value_t::number_unsigned) {
    auto number = value.get<json::number_unsigned_t>();
    // The cast of T's maximum is exact: every instantiated T has a non-negative maximum that fits
    // in 64 unsigned bits.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(out_of_range<T>(what));
    return static_cast<T>(number);
  }
  if (value.type() == json::value_t::number_integer) {
    auto number = value.get<json::number_integer_t>();
    if (!std::in_range<T>(number)) return std::unexpected(out_of_range<T>(what));
    return static_cast<T>(number);
  }
  return std::unexpected(wrong_type<T>(what));
}

// GCC 12's std::expected has no transform().
template <class T>
JsonResult<std::optional<T>> as_optional(JsonResult<T> value) {
  // Wraps a success in an optional and passes an error through unchanged.
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

}  // namespace

JsonResult<json> parse_json_strict(std::string_view text) {
  // nlohmann skips a leading byte order mark; the program never writes one and
  // a file that holds one is not plain JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(JsonError{"not valid JSON: starts with a byte order mark"});
  json root;
  StrictDomBuilder builder(root);
  try {
    // Strict mode makes anything after the single top-level value an error, and comments are
    // refused.
    if (!json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false)) {
      return std::unexpected(JsonError{builder.error()});
    }
  } catch (const std::exception& failure) {
    // Any std::exception that escapes the parser or the builder becomes the same kind of error.
    return std::unexpected(JsonError{std::string("not valid JSON: ") + failure.what()});
  }
  return root;
}

RecordShape exact_record(std::vector<std::string_view> keys, UnknownKeys unknown_keys) {
  RecordShape shape{std::move(keys), 0, unknown_keys};
  // Set from shape.keys, because keys itself has been moved from by now.
  shape.required = shape.keys.size();
  return shape;
}

template <class T>
JsonResult<T> read_json_value(const json& value, std::string_view what) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::unexpected(wrong_type<T>(what));
    return value.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(wrong_type<T>(what));
    return value.get<bool>();
  } else {
    return read_integer<T>(value, what);
  }
}

// For an object, members are matched by name, unknown ones refused or ignored as the shape says,
// and only the first `required` keys must be present. For an array, values bind to the keys by
// position, and unknown_keys plays no part.
JsonResult<RecordReader> RecordReader::open(const json& value, const RecordShape& shape) {
  RecordReader reader;
  reader.keys_ = shape.keys;
  reader.values_.assign(shape.keys.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [name, item] : value.items()) {
      std::size_t index = reader.index_of(name);
      if (index < reader.keys_.size()) {
        reader.values_[index] = &item;
      } else if (shape.unknown_keys == UnknownKeys::refuse) {
        return std::unexpected(JsonError{"unknown key " + ticked(name)});
      }
    }
    // The required keys are the first shape.required entries, so optional keys must come last in
    // the shape.
    for (std::size_t i = 0; i < shape.required && i < reader.keys_.size(); ++i) {
      if (!reader.values_[i]) return std::unexpected(JsonError{"key " + ticked(reader.keys_[i]) + " is missing"});
    }
    return reader;
  }
  if (value.is_array()) {
    std::size_t count = value.size();
    if (count < shape.required || count > shape.keys.size()) {
      // With 2 of 3 keys required, an array of 1 gives: the array holds 1 values instead of 2 to
      // 3.
      std::string expected = shape.required == shape.keys.size()
                                 ? std::to_string(shape.required)
                                 : std::to_string(shape.required) + " to " + std::to_string(shape.keys.size());
      return std::unexpected(JsonError{"the array holds " + std::to_string(count) + " values instead of " + expected});
    }
    // Keys past count keep a null pointer, so they read as absent.
    for (std::size_t i = 0; i < count; ++i) reader.values_[i] = &value[i];
    return reader;
  }
  return std::unexpected(JsonError{"the record is neither an object nor an array"});
}

// Linear search. It returns keys_.size() for a name outside the shape, which find treats as not
// found.
std::size_t RecordReader::index_of(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return i;
  }
  return keys_.size();
}

bool RecordReader::has(std::string_view key) const { return find(key) != nullptr; }

// Null both for a key outside the shape and for a key the record did not hold.
const json* RecordReader::find(std::string_view key) const {
  std::size_t index = index_of(key);
  return index < values_.size() ? values_[index] : nullptr;
}

template <class T>
JsonResult<T> RecordReader::get(std::string_view key) const {
  const json* value = find(key);
  if (!value) return std::unexpected(JsonError{"key " + ticked(key) + " is missing"});
  return read_json_value<T>(*value, key);
}

// Absent is an empty optional, but a value that is present and of the wrong type, JSON null
// included, is an error.
template <class T>
JsonResult<std::optional<T>> RecordReader::get_if_present(std::string_view key) const {
  const json* value = find(key);
  if (!value) return std::optional<T>{};
  return as_optional(read_json_value<T>(*value, key));
}

// The key must be present, and only an explicit JSON null reads as an empty optional.
template <class T>
JsonResult<std::optional<T>> RecordReader::get_nullable(std::string_view key) const {
  const json* value = find(key);
  if (!value) return std::unexpected(JsonError{"key " + ticked(key) + " is missing"});
  if (value->is_null()) return std::optional<T>{};
  return as_optional(read_json_value<T>(*value, key));
}

// The inner record's error is prefixed with its key, such as in `server`: key `port` is missing,
// and the prefixes nest for deeper records.
JsonResult<RecordReader> RecordReader::get_record(std::string_view key, const RecordShape& shape) const {
  const json* value = find(key);
  if (!value) return std::unexpected(JsonError{"key " + ticked(key) + " is missing"});
  auto record = open(*value, shape);
  if (!record) return std::unexpected(JsonError{"in " + ticked(key) + ": " + record.error().reason});
  return record;
}

// The pointer refers into the record's json and is valid as long as that json is.
JsonResult<const json*> RecordReader::get_array(std::string_view key) const {
  const json* value = find(key);
  if (!value) return std::unexpected(JsonError{"key " + ticked(key) + " is missing"});
  if (!value->is_array()) return std::unexpected(JsonError{ticked(key) + " must be an array"});
  return value;
}

template <class T>
JsonResult<std::vector<T>> RecordReader::get_list(std::string_view key) const {
  auto array = get_array(key);
  if (!array) return std::unexpected(array.error());
  std::vector<T> out;
  out.reserve((*array)->size());
  for (std::size_t i = 0; i < (*array)->size(); ++i) {
    // Each element is named key[i] in its error, such as `ports[2]` must be an integer, and the
    // first bad element ends the read.
    auto item = read_json_value<T>((**array)[i], std::string(key) + "[" + std::to_string(i) + "]");
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

// The templates are defined only in this file, so these explicit instantiations make them
// available to other files for each type listed below.
#define BRM_JSON_READER_TYPE(T)                                                                   \
  template JsonResult<T> read_json_value<T>(const json&, std::string_view);                       \
  template JsonResult<T> RecordReader::get<T>(std::string_view) const;                            \
  template JsonResult<std::optional<T>> RecordReader::get_if_present<T>(std::string_view) const;  \
  template JsonResult<std::optional<T>> RecordReader::get_nullable<T>(std::string_view) const;    \
  template JsonResult<std::vector<T>> RecordReader::get_list<T>(std::string_view) const;

BRM_JSON_READER_TYPE(std::string)
BRM_JSON_READER_TYPE(bool)
BRM_JSON_READER_TYPE(std::int32_t)
BRM_JSON_READER_TYPE(std::int64_t)
BRM_JSON_READER_TYPE(std::uint8_t)
BRM_JSON_READER_TYPE(std::uint16_t)
BRM_JSON_READER_TYPE(std::uint32_t)
BRM_JSON_READER_TYPE(std::uint64_t)

#undef BRM_JSON_READER_TYPE

}  // namespace brm::base
