#include "app/preference_file.h"

#include <fstream>
#include <iterator>

#include "base/atomic_file.h"
#include "base/json_reader.h"

namespace brm::app::detail {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A folder opens on POSIX and then fails in the middle of the read, by exception.
  try {
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> parse_json_strict(std::string_view text) {
  auto value = base::parse_json_strict(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::string_view bytes) {
  auto written = base::write_file_atomically(target, bytes);
  if (!written) return std::unexpected(written.error().reason);
  return {};
}

}  // namespace brm::app::detail
