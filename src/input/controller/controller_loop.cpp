#include "input/controller/controller_loop.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/notify.h"
#include "base/rotating_poll.h"
#include "base/tick_timer.h"
#include "input/mod/crossing_detector.h"

namespace brm::input {

namespace {

namespace asio = boost::asio;
using secure::WireMessage;

// The sources of one wait, in the order they are tried (rotated from a random start).
enum class Source : std::size_t { Cancelled, Feel, Tick, Messages, Capture, Count };
constexpr auto kSourceCount = static_cast<std::size_t>(Source::Count);

struct End {};
struct FeelChanged {
  std::uint8_t feel;
};
struct Tick {};
struct LeaveSignal {};  // `Return`, `Pause` or a broken subscription
struct Ignored {};
using Ready = std::variant<End, FeelChanged, Tick, LeaveSignal, Ignored, CaptureEvent>;

std::int16_t clamp16(std::int32_t v) {
  return static_cast<std::int16_t>(
      std::clamp<std::int32_t>(v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// Awaited results go into locals before an `if` tests them (GCC 12 miscompiles a co_await inside an
// `if` condition in coroutines like these).
class Controller {
 public:
  explicit Controller(ControllerTask task)
      : t_(std::move(task)),
        detector_(t_.side, t_.feel.get(), t_.start_screen.width, t_.start_screen.height),
        messages_(t_.runtime->message_events().subscribe()),
        start_(clock().now()),
        tick_(clock(), start_, kControllerTick, waker_) {
    // Reading the feel marks it seen.
    if (auto feel = t_.feel.try_changed()) detector_.set_crossing_feel(*feel);
    detector_.enabled = false;
    detector_.armed = true;
  }

  asio::awaitable<void> run() {
    using namespace asio::experimental::awaitable_operators;
    // The tick's timer runs beside the loop for as long as it serves; only the waker crosses.
    co_await (serve() || tick_.run());
    co_await end();
  }

 private:
  const base::Clock& clock() const { return t_.runtime->clock(); }
  CaptureState& capture() { return t_.capture.state(); }

  // Parks on the waker alone: a captured event wakes it without any timer being armed or cancelled.
  asio::awaitable<void> serve() {
    const auto executor = co_await asio::this_coro::executor;
    const auto cancel_watch = t_.token.attach(waker_);
    t_.feel.set_waker(waker_);
    messages_.set_waker(waker_);
    t_.capture.events().set_waker(waker_);
    for (;;) {
      auto ready = poll_sources();
      if (!ready) {
        co_await waker_.wait();
        continue;
      }
      if (std::holds_alternative<End>(*ready)) co_return;
      const bool captured = std::holds_alternative<CaptureEvent>(*ready);
      co_await handle(std::move(*ready));
      // The connection task shares this thread: after a stall the capture channel holds a burst,
      // and handling it in one go would fill the input queue before anything is sent. Letting the
      // connection task run between events keeps the queue shallow.
      if (captured) co_await asio::post(executor, asio::use_awaitable);
    }
  }

  std::optional<Ready> poll_sources() {
    return sources_.first_ready([this](Source source) { return poll(source); });
  }

  std::optional<Ready> poll(Source source) {
    switch (source) {
      case Source::Cancelled:
        if (t_.token.is_cancelled()) return Ready(End{});
        return std::nullopt;
      case Source::Feel:
        if (auto feel = t_.feel.try_changed()) return Ready(FeelChanged{*feel});
        return std::nullopt;
      case Source::Tick:
        if (tick_.due()) return Ready(Tick{});
        return std::nullopt;
      case Source::Messages: {
        if (messages_closed_) return std::nullopt;
        auto message = messages_.try_recv();
        if (message) {
          const bool leave = std::holds_alternative<secure::Return>(*message) ||
                             std::holds_alternative<secure::Pause>(*message);
          return leave ? Ready(LeaveSignal{}) : Ready(Ignored{});
        }
        switch (message.error().kind) {
          case base::BroadcastErrorKind::Empty:
            return std::nullopt;
          case base::BroadcastErrorKind::Closed:
            messages_closed_ = true;  // reported once, then never ready again
            return Ready(LeaveSignal{});
          case base::BroadcastErrorKind::Lagged:
            return Ready(LeaveSignal{});
        }
        return std::nullopt;
      }
      case Source::Capture: {
        auto event = t_.capture.events().try_recv();
        if (event) return Ready(std::move(*event));
        if (event.error() == base::TryRecvError::Closed) return Ready(End{});
        return std::nullopt;
      }
      case Source::Count:
        break;
    }
    return std::nullopt;
  }

  asio::awaitable<void> handle(Ready ready) {
    if (auto* feel = std::get_if<FeelChanged>(&ready)) {
      detector_.set_crossing_feel(feel->feel);
    } else if (std::holds_alternative<Tick>(ready)) {
      co_await tick();
    } else if (std::holds_alternative<LeaveSignal>(ready)) {
      co_await leave_remote_mode();
    } else if (auto* event = std::get_if<CaptureEvent>(&ready)) {
      co_await on_capture(std::move(*event));
    }
  }

  asio::awaitable<void> tick() {
    tick_.take(clock().now());

    const bool enabled = co_await t_.runtime->with_state(
        [](runtime::RuntimeState& state) { return state.connected.has_value() && !state.paused && state.input_enabled; });
    const base::ScreenSize screen = t_.screen();
    if (!usable_screen(screen)) {
      co_await leave_remote_mode();
    } else if (screen.width != detector_.screen_width || screen.height != detector_.screen_height ||
               screen.width != detector_.target_width || screen.height != detector_.target_height) {
      const bool crossed = detector_.take_crossing();
      detector_.screen_width = detector_.target_width = screen.width;
      detector_.screen_height = detector_.target_height = screen.height;
      if (crossed) co_await give_back();
    }
    detector_.enabled = enabled;
    if (!enabled && detector_.take_crossing()) co_await give_back();
    if (detector_.crossed() && !capture().active.load()) co_await leave_remote_mode();
  }

  // Control comes back after the detector was taken back: the capture stops swallowing and the other
  // PC hears `Return`.
  asio::awaitable<void> give_back() {
    capture().active.store(false);
    (void)co_await t_.runtime->send_input(secure::Return{});
  }

  asio::awaitable<void> leave_remote_mode() {
    capture().active.store(false);
    if (!detector_.take_crossing()) co_return;
    (void)co_await t_.runtime->send_input(secure::Return{});
  }

  asio::awaitable<void> on_capture(CaptureEvent event) {
    if (std::holds_alternative<ReleaseHotKey>(event)) {
      co_await leave_remote_mode();
      co_return;
    }
    if (!detector_.crossed()) {
      if (auto* motion = std::get_if<CaptureMotion>(&event)) co_await crossing_test(*motion);
      co_return;
    }
    std::optional<WireMessage> message;
    if (auto* motion = std::get_if<CaptureMotion>(&event)) {
      if (motion->dx == 0 && motion->dy == 0) co_return;
      message = secure::MouseMove{clamp16(motion->dx), clamp16(motion->dy)};
    } else if (auto* button = std::get_if<CaptureButton>(&event)) {
      // One that went down or up here while forwarding was being set up stays here (see
      // capture_event.h): its counterpart does too.
      if (button->swallowed) message = secure::MouseButton{button->button, button->pressed};
    } else if (auto* wheel = std::get_if<CaptureWheel>(&event)) {
      message = secure::Wheel{wheel->vertical, wheel->horizontal};
    } else if (auto* key = std::get_if<CaptureKey>(&event)) {
      // The other PC refuses scan code 0 with `Pause`.
      if (key->swallowed && key->scan != 0) message = secure::Key{key->scan, key->extended, key->pressed};
    }
    if (!message) co_return;
    const auto sent = co_await t_.runtime->send_input(std::move(*message));
    if (!sent) co_await leave_remote_mode();
  }

  asio::awaitable<void> crossing_test(const CaptureMotion& motion) {
    const auto since_start = std::chrono::duration_cast<CrossingDetector::Duration>(clock().now() - start_);
    const auto crossing = detect_edge_crossing(detector_, MotionEvent{motion.x, motion.y, motion.dx, motion.dy}, since_start);
    if (!crossing) co_return;
    base::ScreenSize size = t_.screen();
    if (!usable_screen(size)) size = t_.start_screen;
    const secure::Enter enter{t_.side, normalize_coordinate(crossing->x, size.width),
                              normalize_coordinate(crossing->y, size.height)};
    const auto queued = co_await t_.runtime->send_input(enter);
    if (!queued) {
      co_await leave_remote_mode();
      co_return;
    }
    capture().active.store(true);
    const bool along_x = t_.side == 2 || t_.side == 3;
    const std::uint16_t position =
        along_x ? normalize_coordinate(motion.x, size.width) : normalize_coordinate(motion.y, size.height);
    t_.runtime->edge_cue_events().send(runtime::EdgeCueRequest{t_.side, position});
  }

  asio::awaitable<void> end() {
    co_await leave_remote_mode();
    capture().active.store(false);
    co_await t_.runtime->set_input_enabled(false);
  }

  ControllerTask t_;
  CrossingDetector detector_;
  base::BroadcastReceiver<WireMessage> messages_;
  bool messages_closed_ = false;
  base::Notify waker_;
  base::RotatingPoll<Source, kSourceCount> sources_;
  const base::Clock::time_point start_;
  base::TickTimer tick_;
};

}  // namespace

asio::awaitable<void> controller_loop(ControllerTask task) {
  Controller controller(std::move(task));
  co_await controller.run();
}

}  // namespace brm::input
