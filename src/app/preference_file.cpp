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

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::string_view bytes) {
  auto written = base::write_file_atomically(target, bytes);
  if (!written) return std::unexpected(written.error().reason);
  return {};
}

}  // namespace brm::app::detail
