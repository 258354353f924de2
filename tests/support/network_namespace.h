// A network namespace that a test creates and removes, for the host build's
// multi-PC tests (POSIX only; needs root and the `ip` tool).
#pragma once

#include <unistd.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

// Leaves the test when the namespace `created` could not be had: skipped without root, where it
// cannot be had anyway, and failed as root, where a skip would hide a test that never ran.
#define BRM_REQUIRE_NAMESPACE(created)                                                    \
  do {                                                                                    \
    if (!(created)) {                                                                     \
      if (::geteuid() == 0) FAIL() << "no network namespace as root: " << (created).error(); \
      GTEST_SKIP() << (created).error();                                                  \
    }                                                                                     \
  } while (false)

namespace brm::testing {

class NetworkNamespace {
 public:
  // A new, empty namespace named `name`, or the reason it cannot be had (for BRM_REQUIRE_NAMESPACE).
  static std::expected<std::unique_ptr<NetworkNamespace>, std::string> create(const std::string& name);
  ~NetworkNamespace();  // removes the namespace and every interface in it
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }
  // Runs `ip -n <name> <arguments>` quietly; true on success. Arguments come from the test, never from outside.
  bool ip(const std::string& arguments) const;
  // Runs `work` on a thread of its own that has entered the namespace; false when it could not enter.
  bool run_inside(const std::function<void()>& work) const;

 private:
  explicit NetworkNamespace(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace brm::testing
