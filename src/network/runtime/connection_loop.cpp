#include "network/runtime/connection_loop.h"

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/notify.h"
#include "base/rotating_poll.h"
#include "base/tick_timer.h"
#include "network/runtime/controlled_side.h"

namespace brm::runtime {

namespace {

namespace asio = boost::asio;
using secure::WireMessage;
using ReceivedMessage = secure::Result<secure::Bytes>;

// How far the reader may run ahead of the loop before it waits for it (and the peer's sends with it).
constexpr std::size_t kReceivedAhead = 4;

// The sources of one wait, in the order they are tried (rotated from a random start).
enum class Source : std::size_t { Shutdown, Cancelled, Urgent, Release, Input, KeepAlive, Received, Data, Count };
constexpr auto kSourceCount = static_cast<std::size_t>(Source::Count);

struct End {};
struct Tick {};
// What a ready source yields: the end, a message to send, a release, a keep-alive tick or what the reader got.
using Ready = std::variant<End, WireMessage, ReleaseSignal, Tick, ReceivedMessage>;

template <class T>
std::optional<Ready> take(const base::Receiver<T>& queue) {
  auto value = queue.try_recv();
  if (value) return Ready(std::move(*value));
  if (value.error() == base::TryRecvError::Closed) return Ready(End{});
  return std::nullopt;
}

bool is_clipboard(const WireMessage& m) {
  return std::holds_alternative<secure::ClipboardOffer>(m) || std::holds_alternative<secure::ClipboardChunk>(m);
}

// Awaited results go into locals before an `if` tests them: with the co_awaits inside the `if`
// conditions, GCC 12.2's code for this loop dies (SIGILL in the sanitizer build, while the test
// of received messages runs: the frame is resumed after it has finished). A small loop of the
// same shapes compiles correctly, so the fault needs more of this class than that.
class ConnectionLoop {
 public:
  ConnectionLoop(SharedRuntime runtime, EstablishedConnection connection)
      : runtime_(std::move(runtime)),
        c_(std::move(connection)),
        side_(runtime_->injection_backend(), c_.fingerprint),
        received_(base::channel<ReceivedMessage>(kReceivedAhead)),
        start_(clock().now()),
        last_received_(start_),
        tick_(clock(), start_, kKeepAlivePeriod, waker_) {}

  asio::awaitable<void> run() {
    using namespace asio::experimental::awaitable_operators;
    // The reader and the keep-alive timer never end by themselves: this runs them for as long as the
    // loop serves, then stops them. No value crosses this race; messages reach the loop only through
    // `received_`, ticks only through the waker.
    co_await (serve() || read_messages() || tick_.run());
    co_await end();
  }

 private:
  const base::Clock& clock() const { return runtime_->clock(); }

  // The one owner of the session's read side: hands every whole message, or the failure that ends
  // receiving, to the loop, so that no source of the loop's wait ever holds a half-read frame.
  asio::awaitable<void> read_messages() {
    for (;;) {
      auto message = co_await c_.session.recv();
      const bool stopped = co_await stopping();
      if (stopped) co_return;
      const bool failed = !message.has_value();
      const auto handed = co_await received_.sender.send(std::move(message));
      if (handed != base::SendStatus::Ok) co_return;
      if (failed) break;
    }
    co_await base::Notify().wait();  // nothing more can arrive; wait to be stopped
  }

  static asio::awaitable<bool> stopping() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
  }

  asio::awaitable<void> serve() {
    const auto shutdown_watch = runtime_->shutdown_token().attach(waker_);
    const auto cancel_watch = c_.token.attach(waker_);
    c_.urgent_queue.set_waker(waker_);
    c_.release_queue.set_waker(waker_);
    c_.input_queue.set_waker(waker_);
    c_.data_queue.set_waker(waker_);
    received_.receiver.set_waker(waker_);
    for (;;) {
      // Every queued `Pause` goes out before anything else is waited for or sent.
      if (auto urgent = c_.urgent_queue.try_recv()) {
        const bool sent = co_await send(*urgent);
        if (!sent) co_return;
        continue;
      }
      auto ready = poll_sources();
      if (!ready) {
        co_await waker_.wait();
        continue;
      }
      const bool going_on = co_await handle(std::move(*ready));
      if (!going_on) co_return;
    }
  }

  std::optional<Ready> poll_sources() {
    return sources_.first_ready([this](Source source) { return poll(source); });
  }

  std::optional<Ready> poll(Source source) {
    switch (source) {
      case Source::Shutdown:
        if (runtime_->shutdown_token().is_cancelled()) return Ready(End{});
        return std::nullopt;
      case Source::Cancelled:
        if (c_.token.is_cancelled()) return Ready(End{});
        return std::nullopt;
      case Source::Urgent:
        return take(c_.urgent_queue);
      case Source::Release:
        return take(c_.release_queue);
      case Source::Input:
        return take(c_.input_queue);
      case Source::KeepAlive:
        if (tick_.due()) return Ready(Tick{});
        return std::nullopt;
      case Source::Received:
        return take(received_.receiver);
      case Source::Data:
        return take(c_.data_queue);
      case Source::Count:
        break;
    }
    return std::nullopt;
  }

  // False when the connection ends.
  asio::awaitable<bool> handle(Ready ready) {
    if (std::holds_alternative<End>(ready)) co_return false;
    if (auto* message = std::get_if<WireMessage>(&ready)) co_return co_await send(*message);
    if (std::holds_alternative<ReleaseSignal>(ready)) {
      side_.release_all();
      co_return true;
    }
    if (std::holds_alternative<Tick>(ready)) co_return co_await keep_alive();
    co_return co_await receive(std::move(std::get<ReceivedMessage>(ready)));
  }

  asio::awaitable<bool> keep_alive() {
    const auto now = clock().now();
    tick_.take(now);
    if (now - last_received_ > kSilenceLimit) co_return false;
    co_return co_await send(secure::Ping{});
  }

  asio::awaitable<bool> send(const WireMessage& message) {
    auto bytes = secure::encode_wire_message(message);
    if (!bytes) co_return false;
    co_return (co_await c_.session.send(*bytes)).has_value();
  }

  asio::awaitable<bool> receive(ReceivedMessage received) {
    if (!received) co_return false;
    auto decoded = secure::decode_wire_message(*received);
    if (!decoded) co_return false;
    last_received_ = clock().now();
    const WireMessage& message = *decoded;
    if (std::holds_alternative<secure::Ping>(message)) co_return co_await send(secure::Pong{});
    if (std::holds_alternative<secure::Pong>(message)) co_return true;
    if (std::holds_alternative<secure::Return>(message)) co_return on_return();
    if (std::holds_alternative<secure::Pause>(message)) {
      on_pause();
      co_return true;
    }
    if (is_clipboard(message)) co_return co_await on_clipboard(message);
    if (auto* offer = std::get_if<secure::FileOffer>(&message)) co_return co_await on_file_offer(*offer);
    co_return co_await on_input(message);
  }

  bool on_return() {
    if (!side_.apply_return()) return false;
    runtime_->message_events().send(secure::Return{});
    return true;
  }

  // The other PC paused: this PC's own pause flag stays as it is.
  void on_pause() {
    runtime_->pause_events().send(PauseEvent{});
    side_.release_all();
    runtime_->message_events().send(secure::Pause{});
  }

  asio::awaitable<bool> clipboard_shared() {
    const bool shared =
        co_await runtime_->with_state([](RuntimeState& state) { return state.clipboard_enabled && !state.paused; });
    co_return shared;
  }

  asio::awaitable<bool> on_clipboard(const WireMessage& message) {
    const bool shared = co_await clipboard_shared();
    if (!shared) {
      side_.drop_clipboard(message);
      co_return true;
    }
    auto text = side_.receive_clipboard(message, clock().now());
    if (!text) co_return false;
    if (*text) runtime_->clipboard_text_events().send(std::move(*text));
    co_return true;
  }

  asio::awaitable<bool> on_file_offer(const secure::FileOffer& offer) {
    const bool shared = co_await clipboard_shared();
    if (shared) announce(offer);
    co_return true;
  }

  void announce(const secure::FileOffer& offer) {
    runtime_->file_offer_events().send(RemoteFileOffer{offer, c_.peer_id, c_.peer_address, c_.token.child()});
  }

  asio::awaitable<bool> on_input(const WireMessage& message) {
    if (side_.drops_in_flight(message)) co_return true;
    const bool allowed =
        co_await runtime_->with_state([](RuntimeState& state) { return !state.paused && state.input_enabled; });
    if (!allowed) co_return co_await send(secure::Pause{});
    const auto outcome = side_.apply_input(message, clock().now() - start_);
    switch (outcome.kind) {
      case InputOutcome::Kind::Failed:
        co_return co_await send(secure::Pause{});
      case InputOutcome::Kind::CrossedBack:
        co_return co_await send(secure::Return{});
      case InputOutcome::Kind::Entered:
        runtime_->edge_cue_events().send(outcome.cue);
        break;
      case InputOutcome::Kind::HeldStateSet:
        runtime_->message_events().send(secure::Pause{});
        break;
      case InputOutcome::Kind::Applied:
        break;
    }
    co_return true;
  }

  // Nothing held here survives the connection, and a controlling input controller gives control back.
  asio::awaitable<void> end() {
    side_.release_all();
    runtime_->message_events().send(secure::Pause{});
    co_await runtime_->with_state([this](RuntimeState& state) {
      if (state.connected && state.connected->id == c_.peer_id) state.connected.reset();
    });
  }

  SharedRuntime runtime_;
  EstablishedConnection c_;
  ControlledSide side_;
  base::Channel<ReceivedMessage> received_;
  base::Notify waker_;
  base::RotatingPoll<Source, kSourceCount> sources_;
  const base::Clock::time_point start_;
  base::Clock::time_point last_received_;
  base::TickTimer tick_;
};

}  // namespace

asio::awaitable<void> run_connection_loop(SharedRuntime runtime, EstablishedConnection connection) {
  ConnectionLoop loop(std::move(runtime), std::move(connection));
  co_await loop.run();
}

}  // namespace brm::runtime
