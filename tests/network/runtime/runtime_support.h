// A Runtime on a manual clock in a scratch data folder, and a way to read its status as the page does.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "network/runtime/runtime.h"
#include "network/secure/device_identity.h"
#include "support/async_test.h"
#include "support/temp_folder.h"

namespace brm::runtime::testing {

// Each test gets a fresh identity, a scratch folder and a manual clock. Fixtures that override
// `SetUp` must call this one first, since `runtime_` is created here.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto identity = secure::generate_identity();
    ASSERT_TRUE(identity.has_value());
    identity_ = *identity;
    // The runtime is given `clock_`, so time moves only when a test advances it.
    auto created = Runtime::create(identity_, "Desk", folder_.path(), clock_);
    ASSERT_TRUE(created.has_value()) << created.error().debug_string();
    runtime_ = *created;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Runs `io_` until the task completes and returns its result; a task that never completes
    // stops the test here.
    return test::run_until_done(io_, std::move(task));
  }

  template <class F>
  void change(F f) {
    // Runs `f` under the state lock and discards any result.
    run(runtime_->with_state(std::move(f)));
  }

  // Reads the status through `status_json`, as the page does, and returns it as JSON text.
  std::string status_text() { return status_json(run(runtime_->status())).dump(); }

  boost::asio::io_context io_;
  brm::testing::TempFolder folder_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  secure::SharedIdentity identity_;
  SharedRuntime runtime_;
};

}  // namespace brm::runtime::testing
