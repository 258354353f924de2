// Small helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace brm::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own for the file readers' inputs, removed at exit.
inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("brm-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_folder(), ignored);
    });
    return path;
  }();
  return folder;
}

// Writes the input where a reader expects its file, replacing the last one.
inline std::filesystem::path input_file(std::string_view name, const std::uint8_t* data, std::size_t size) {
  auto path = scratch_folder() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  return path;
}

// A property the code under test promises was broken: a finding, like a crash.
#define BRM_FUZZ_CHECK(condition) \
  do {                            \
    if (!(condition)) std::abort(); \
  } while (0)

// What a reader accepted is written back by its writer to something it reads as the same value.
template <class Value, class Encode, class Decode>
void check_round_trip(const Value& value, Encode encode, Decode decode) {
  auto encoded = encode(value);
  BRM_FUZZ_CHECK(encoded.has_value());
  auto again = decode(*encoded);
  BRM_FUZZ_CHECK(again && *again == value);
}

}  // namespace brm::fuzz
