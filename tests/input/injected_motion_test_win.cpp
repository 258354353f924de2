// Relative motion injected by another process reaches the controller through raw input and crosses the
// chosen edge with each crossing feel; motion that carries our marker crosses nothing.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "input/controller/input_service.h"
#include "input/fake_connection.h"
#include "input/mod/crossing_detector.h"
#include "input/mod/injection_marker.h"
#include "support/async_test.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace brm::input {
namespace {

using namespace std::chrono_literals;
using secure::WireMessage;

constexpr char kInjectVariable[] = "BRM_INJECT_MOVES";

// Wine accelerates raw deltas unless the pointer speed-up is off.
void pointer_acceleration_off() {
  int mouse[3] = {0, 0, 0};
  ::SystemParametersInfoW(SPI_SETMOUSE, 0, mouse, 0);
}

// The helper: "<extra info> <count> <dx>": places the cursor 40 pixels left of the right edge and
// pushes right, one move every 10 ms.
TEST(InjectHelper, PushRight) {
  const char* spec = std::getenv(kInjectVariable);
  if (!spec) GTEST_SKIP() << "run by the tests below only";
  std::istringstream in(spec);
  unsigned long long extra = 0;
  int count = 0, dx = 0;
  in >> extra >> count >> dx;
  pointer_acceleration_off();
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  ASSERT_TRUE(::SetCursorPos(width - 40, height / 2));
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < count; ++i) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dwFlags = MOUSEEVENTF_MOVE;
    input.mi.dwExtraInfo = static_cast<ULONG_PTR>(extra);
    ASSERT_EQ(::SendInput(1, &input, sizeof input), 1u);
    std::this_thread::sleep_for(10ms);
  }
}

// Wine hands raw mouse input to no one while its desktop has no foreground window, which a fresh prefix
// has until some program shows one: the test shows its own, as a user's desk always has one.
class ForegroundWindow {
 public:
  ForegroundWindow() {
    window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"brm-foreground", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64,
                                nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window_) ::SetForegroundWindow(window_);
  }
  ~ForegroundWindow() {
    if (window_) ::DestroyWindow(window_);
  }
  ForegroundWindow(const ForegroundWindow&) = delete;
  ForegroundWindow& operator=(const ForegroundWindow&) = delete;
  explicit operator bool() const { return window_ != nullptr; }

 private:
  HWND window_ = nullptr;
};

class InjectedMotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(foreground_);
    pointer_acceleration_off();
    auto identity = secure::generate_identity();
    ASSERT_TRUE(identity);
    auto created = runtime::Runtime::create(*identity, "Desk", folder_.path());
    ASSERT_TRUE(created);
    runtime_ = *created;
    test::run_until_done(io_, runtime_->with_state(
                                  [&](runtime::RuntimeState& state) { state.connected = connection_.peer(); }));
  }

  void TearDown() override {
    if (service_) (void)run(service_->set_enabled(runtime_, false, 1));
    io_.stop();
    if (io_thread_.joinable()) io_thread_.join();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    if (!io_thread_.joinable()) return test::run_until_done(io_, std::move(task));
    std::promise<T> done;
    auto future = done.get_future();
    boost::asio::co_spawn(io_, std::move(task), [&done](std::exception_ptr, T value) { done.set_value(std::move(value)); });
    return future.get();
  }

  // Starts the controller with `feel` on the right edge, the io context on a thread of its own.
  void start(std::uint8_t feel) {
    service_ = std::make_unique<InputService>(feel);
    auto enabled = test::run_until_done(io_, service_->set_enabled(runtime_, true, 1));
    ASSERT_TRUE(enabled) << enabled.error();
    io_.restart();
    io_thread_ = std::thread([this] {
      auto work = boost::asio::make_work_guard(io_);
      io_.run();
    });
  }

  void push(std::uint64_t extra, int count, int dx) {
    auto helper = testing::ChildProcess::start_self("InjectHelper.PushRight", kInjectVariable,
                                                    std::to_string(extra) + " " + std::to_string(count) + " " +
                                                        std::to_string(dx));
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->wait(), 0);
  }

  std::optional<WireMessage> next_message(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto message = connection_.input.receiver.try_recv()) return *message;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  ForegroundWindow foreground_;
  testing::TempFolder folder_;
  boost::asio::io_context io_;
  std::thread io_thread_;
  runtime::SharedRuntime runtime_;
  std::unique_ptr<InputService> service_;
  fakes::FakeConnection connection_;
};

TEST_F(InjectedMotionTest, PushingThroughTheRightEdgeCrossesWithEachFeel) {
  for (const std::uint8_t feel : {kFeelInstant, kFeelBalanced, kFeelDeliberate}) {
    SCOPED_TRACE(static_cast<int>(feel));
    start(feel);
    // About 9 moves reach the edge band, at most 10 more make a deliberate push: the rest, forwarded,
    // fit in the connection's queue.
    push(0x1234, 30, 4);
    const auto message = next_message(3s);
    ASSERT_TRUE(message);
    const auto* enter = std::get_if<secure::Enter>(&*message);
    ASSERT_TRUE(enter);
    EXPECT_EQ(enter->side, 1);
    EXPECT_EQ(enter->x, normalize_coordinate(1, ::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_TRUE(current_capture()->active.load());
    // While forwarding, the injected moves that followed went out as relative moves.
    const auto moved = next_message(1s);
    ASSERT_TRUE(moved);
    const auto* move = std::get_if<secure::MouseMove>(&*moved);
    ASSERT_TRUE(move);
    EXPECT_GT(move->dx, 0);
    EXPECT_EQ(move->dy, 0);
    TearDown();
    while (connection_.input.receiver.try_recv()) {
    }
  }
}

TEST_F(InjectedMotionTest, MotionCarryingOurMarkerCrossesNothing) {
  start(kFeelInstant);
  push(kInjectionMarker, 30, 4);
  EXPECT_FALSE(next_message(500ms));
  EXPECT_FALSE(current_capture()->active.load());
}

}  // namespace
}  // namespace brm::input
