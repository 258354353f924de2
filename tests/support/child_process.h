// Runs this test program again as a second process, for tests that need a peer in another process.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace brm::testing {

class ChildProcess {
 public:
  // Starts this executable with `--gtest_filter=<test>` and the variable `name`=`value` added to its environment.
  // Empty when the process could not be started.
  static std::unique_ptr<ChildProcess> start_self(const std::string& test, const std::string& name,
                                                  const std::string& value);
  virtual ~ChildProcess() = default;
  // Waits for the process to end and returns its exit code (-1 when it could not be read).
  virtual int wait() = 0;
  // The same within `limit`; a process still running then is ended, and the answer is empty.
  virtual std::optional<int> wait_for(std::chrono::milliseconds limit) = 0;
};

}  // namespace brm::testing
