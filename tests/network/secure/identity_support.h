// A fresh folder per identity test; in the host build it also stands in for the user's own data folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace brm::secure::testing {

inline void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

class IdentityFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("brm-identity-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder());
    use_user("first");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Where the test's identity files go.
  std::filesystem::path folder() const { return root_ / "data"; }
  // Switches the host build's per-user secret to that of another user (no effect on Windows).
  void use_user(const std::string& name) { set_environment("XDG_DATA_HOME", (root_ / "users" / name).string()); }

 private:
  std::filesystem::path root_;
};

}  // namespace brm::secure::testing
