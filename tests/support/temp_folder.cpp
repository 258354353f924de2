/*
 * TempFolder tries random names under the system temp directory until create_directory makes a new
 * folder, and throws after 100 misses. The destructor removes the folder and everything in it.
 * write_file and read_file move raw bytes in binary mode.
 */
#include "support/temp_folder.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace brm::testing {

TempFolder::TempFolder() {
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("brm-test-" + std::to_string(device()));
    // create_directory returns false when the path already exists, so a name clash moves on to
    // another random number.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a test folder");
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Uses the error_code overload so the destructor never throws, even when the folder is already
  // gone.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::names() const {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) out.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so sorting lets tests compare against a literal list.
  std::ranges::sort(out);
  return out;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This one check also catches a file that failed to open, because writing to an unopened stream
  // sets its fail state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // When the file cannot be opened, nothing is inserted and the result is an empty string, not an
  // exception.
  out << in.rdbuf();
  return out.str();
}

}  // namespace brm::testing
