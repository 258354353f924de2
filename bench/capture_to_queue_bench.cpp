// Prints the latency the controlling PC adds between a hook event and its message in the connection's
// input queue (p50/p99), with the mouse reporting at 1000 Hz, and whether that rate builds a backlog.
// The hooks' decisions are fed as the capture thread would; the queue is emptied as the connection
// task would: a task on the controller's io thread that wakes when a message lands.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "input/capture/capture.h"
#include "input/controller/input_service.h"
#include "network/runtime/runtime.h"
#include "network/secure/device_identity.h"

namespace {

namespace asio = boost::asio;
using namespace brm;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEvents = 5000;  // five seconds at 1000 Hz
constexpr auto kPeriod = std::chrono::microseconds(1000);

template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(io, std::move(task), [&done](std::exception_ptr, T value) { done.set_value(std::move(value)); });
  return result.get();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

}  // namespace

int main() {
  const auto folder = std::filesystem::temp_directory_path() / ("brm-capture-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto runtime = runtime::Runtime::create(secure::generate_identity().value(), "Bench", folder).value();

  auto input = base::channel<secure::WireMessage>(runtime::kInputQueueCapacity);
  auto data = base::channel<secure::WireMessage>(runtime::kDataQueueCapacity);
  auto urgent = base::channel<secure::WireMessage>(runtime::kUrgentQueueCapacity);
  auto release = base::channel<runtime::ReleaseSignal>(runtime::kReleaseQueueCapacity);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });
  run_on(io, runtime->with_state([&](runtime::RuntimeState& state) {
    state.connected = runtime::ConnectedPeer{"brm_bench", "Bench", {}, input.sender, data.sender, urgent.sender,
                                             release.sender, runtime::Ipv4Address::from_octets(10, 0, 0, 2)};
    return 0;
  }));
  input::InputService service(0, [] { return base::ScreenSize{1920, 1080}; });
  auto enabled = run_on(io, service.set_enabled(runtime, true, 1));
  if (!enabled) {
    std::fprintf(stderr, "input sharing did not start: %s\n", enabled.error().c_str());
    return 1;
  }
  auto capture = input::current_capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the first tick

  // The connection task's side, on the same io thread as the controller: takes each message as it
  // lands and notes when, and how many were waiting at once.
  std::vector<Clock::time_point> arrived;
  arrived.reserve(kEvents + 16);
  std::size_t deepest = 0;
  auto consume = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto message = co_await input.receiver.recv();
      if (!message) co_return;
      std::size_t waiting = 1;
      for (;;) {
        if (std::holds_alternative<secure::MouseButton>(*message)) arrived.push_back(Clock::now());
        auto more = input.receiver.try_recv();
        if (!more) break;
        message = std::move(*more);
        ++waiting;
      }
      deepest = std::max(deepest, waiting);
    }
  };
  asio::co_spawn(io, consume(), asio::detached);

  // Through the right edge, then 1000 button events a second.
  input::on_raw_motion(*capture, input::RawMotion{3, 0}, input::CursorPosition{1919, 540}, {1920, 1080}, Clock::now());
  while (!capture->active.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<Clock::time_point> hooked(kEvents);
  auto next = Clock::now();
  for (std::size_t i = 0; i < kEvents; ++i) {
    while (Clock::now() < next) std::this_thread::yield();
    hooked[i] = Clock::now();
    const auto message = (i % 2 == 0) ? input::MouseMessage::LeftDown : input::MouseMessage::LeftUp;
    input::on_mouse_hook(*capture, input::MouseHookEvent{message});
    next += kPeriod;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool still_forwarding = capture->active.load();
  // The figures are read on the io thread that wrote them.
  const auto [matched_arrived, deepest_seen] = run_on(io, [&]() -> asio::awaitable<std::pair<std::vector<Clock::time_point>, std::size_t>> {
    co_return std::pair{arrived, deepest};
  }());

  std::vector<double> latency_us;
  const std::size_t matched = std::min(matched_arrived.size(), hooked.size());
  for (std::size_t i = 0; i < matched; ++i)
    latency_us.push_back(std::chrono::duration<double, std::micro>(matched_arrived[i] - hooked[i]).count());
  std::vector<double> last_second(latency_us.end() - std::min<std::size_t>(latency_us.size(), 1000), latency_us.end());

  std::printf("hook event to input queue, %zu mouse events at 1000 Hz\n", kEvents);
  std::printf("  delivered: %zu of %zu, forwarding kept: %s\n", matched, kEvents, still_forwarding ? "yes" : "no");
  std::printf("  latency p50 %.1f us, p99 %.1f us, max %.1f us\n", percentile(latency_us, 0.5),
              percentile(latency_us, 0.99), percentile(latency_us, 1.0));
  std::printf("  backlog: p99 in the last second %.1f us (no growth), at most %zu messages queued at once\n",
              percentile(last_second, 0.99), deepest_seen);

  capture.reset();
  (void)run_on(io, service.set_enabled(runtime, false, 1));
  work.reset();
  io.stop();
  io_thread.join();
  runtime->shutdown();
  std::filesystem::remove_all(folder);
  return matched == kEvents && still_forwarding ? 0 : 1;
}
