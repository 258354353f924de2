#include "app/preference_file.h"

#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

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
  // The parser would silently skip a byte-order mark; JSON allows none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;

  bool repeated_key = false;
  std::vector<std::set<std::string>> open_objects;
  auto watch_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::key) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated_key = true;
    } else if (event == Event::object_end) {
      open_objects.pop_back();
    }
    return true;
  };
  auto value = nlohmann::json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated_key) return std::nullopt;
  return value;
}

namespace {

std::string system_error_text(int code) { return std::system_category().message(code); }

#ifdef _WIN32

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

std::expected<void, std::string> write_and_flush(const std::filesystem::path& path, std::string_view bytes) {
  Handle file{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!WriteFile(file.h, bytes.data(), chunk, &written, nullptr))
      return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(file.h)) return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  return {};
}

std::expected<void, std::string> move_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(system_error_text(static_cast<int>(GetLastError())));
  return {};
}

#else

std::expected<void, std::string> write_and_flush(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  std::expected<void, std::string> result;
  while (result && !bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) result = std::unexpected(system_error_text(errno));
    else bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (result && ::fsync(fd) != 0) result = std::unexpected(system_error_text(errno));
  if (::close(fd) != 0 && result) result = std::unexpected(system_error_text(errno));
  return result;
}

std::expected<void, std::string> move_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

#endif

}  // namespace

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& target,
                                                         std::string_view bytes) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  auto result = write_and_flush(temporary, bytes);
  if (result) result = move_over(temporary, target);
  std::error_code ignored;
  if (!result && std::filesystem::is_regular_file(temporary, ignored)) std::filesystem::remove(temporary, ignored);
  return result;
}

}  // namespace brm::app::detail
