// The whole window shell on the host backend, run on a thread of its own that
// acts as its main thread, for tests that drive an application through it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "shell/app_core.h"
#include "shell/backend_posix.h"
#include "support/http_client.h"

namespace brm::test {

using namespace ::brm::shell;

using namespace std::chrono_literals;

inline constexpr std::string_view test_csp = "default-src 'self'; img-src 'self' data:";

// Runs the shell on a thread of its own, which is its main thread.
class Shell {
 public:
  Shell() {
    context.info = {"Brindlemarch", "1.0.7", "com.example.shell-test"};
    context.main_window.label = "main";
    context.main_window.page = "index.html";
    context.content_security_policy = std::string(test_csp);
  }
  ~Shell() {
    if (main_.joinable()) {
      if (app_) app_->exit(0);
      main_.join();
    }
  }

  std::function<Result<>(App&)> setup;
  InvokeHandler invoke;
  WindowEventListener on_window_event;
  Context context;

  // Starts run() and waits until the loop has done the start-up work; false when it ended instead.
  bool start() {
    Builder builder;
    builder.setup = [this](App& app) -> Result<> {
      auto result = setup ? setup(app) : Result<>{};
      app_ = app;
      // Runs after the start-up work, the channel included.
      if (result) (void)app.run_on_main_thread([this] { ready_.set_value(); });
      return result;
    };
    builder.invoke = [this](App& app, Invocation& invocation) { return invoke && invoke(app, invocation); };
    builder.on_window_event = [this](App& app, Window& window, WindowEvent& event) {
      if (on_window_event) on_window_event(app, window, event);
    };
    main_ = std::thread([this, builder = std::move(builder)] {
      result_ = run(builder, context);
      ended_ = true;
    });
    auto ready = ready_.get_future();
    for (;;) {
      if (ready.wait_for(10ms) == std::future_status::ready) break;
      if (ended_) return false;
    }
    address_ = *PageAddress::parse(app_->core().page_url());
    return true;
  }

  Result<int> finish() {
    main_.join();
    return *result_;
  }

  App& app() { return *app_; }
  HostBackend& backend() { return dynamic_cast<HostBackend&>(app_->core().backend()); }
  const PageAddress& address() const { return address_; }

  std::optional<HttpReply> call(std::string_view command, std::string body = "{}") {
    return HttpClient(address_.port).request(invoke_request(command, std::move(body), address_.token));
  }

  // Runs `work` on the main thread and waits for it.
  template <class F>
  auto on_main(F work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto done = task.get_future();
    EXPECT_TRUE(app_->run_on_main_thread([&task] { task(); }));
    return done.get();
  }

 private:
  std::optional<App> app_;
  std::promise<void> ready_;
  std::thread main_;
  std::optional<Result<int>> result_;
  std::atomic<bool> ended_ = false;
  PageAddress address_;
};

}  // namespace brm::test
