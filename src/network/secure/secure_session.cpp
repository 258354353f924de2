#include "network/secure/secure_session.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <span>

#include "network/secure/noise.h"

namespace brm::secure {
namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kTag = crypto::kTagSize;

std::error_code operation_aborted() {
  return boost::system::error_code(asio::error::operation_aborted);
}

bool aborted(const ConnectionError& error) {
  return error.kind() == ConnectionError::Kind::Io && error.io_error() == operation_aborted();
}

// A peer that keeps frames coming would otherwise never let this coroutine suspend on the fast path below,
// starving every other task on the thread: after this many frames without a wait, it yields once.
constexpr int kFramesBetweenYields = 16;

#ifndef _WIN32
// Reads what the socket holds, up to `size` bytes, without waiting: would_block when more must arrive first.
// Progress is counted in `filled` as it happens, so an abandoned call loses nothing.
boost::system::error_code read_available(asio::ip::tcp::socket& stream, std::uint8_t* data, std::size_t size,
                               std::size_t& filled) {
  boost::system::error_code error;
  if (!stream.non_blocking()) stream.non_blocking(true, error);
  while (!error && filled < size) filled += stream.read_some(asio::buffer(data + filled, size - filled), error);
  return error;
}

bool would_block(const boost::system::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}
#endif

// Reads frames in steps that survive an abandoned call: the header and body buffers and how far each is filled
// live here, not in the coroutine, so the next call goes on exactly where the last one stopped.
class FrameReader {
 public:
#ifndef _WIN32
  // Goes on with the frame from what has already arrived and never waits: nothing while the frame is still
  // incomplete, and nothing either once frames have come without a wait for a while, so that the caller takes
  // the waiting path, which gives the other tasks their turn.
  std::optional<Result<Bytes>> read_ready(asio::ip::tcp::socket& stream, std::size_t maximum) {
    if (unbroken_ >= kFramesBetweenYields) return std::nullopt;
    auto step = advance(stream, maximum);
    if (step) ++unbroken_;
    return step;
  }

  // Reads straight from the socket when bytes are there and waits for readiness only when they are not, so a
  // frame that has arrived costs its two reads and no trip through the reactor.
  asio::awaitable<Result<Bytes>> read(asio::ip::tcp::socket& stream, std::size_t maximum) {
    if (unbroken_ >= kFramesBetweenYields) {
      unbroken_ = 0;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    for (;;) {
      if (auto step = advance(stream, maximum)) {
        ++unbroken_;
        co_return std::move(*step);
      }
      unbroken_ = 0;
      auto [error] = co_await stream.async_wait(asio::socket_base::wait_read, kAwait);
      if (error) co_return std::unexpected(ConnectionError::io(error));
    }
  }
#else
  // Overlapped reads complete through the completion port: there is no readiness step to save.
  std::optional<Result<Bytes>> read_ready(asio::ip::tcp::socket&, std::size_t) { return std::nullopt; }

  asio::awaitable<Result<Bytes>> read(asio::ip::tcp::socket& stream, std::size_t maximum) {
    if (auto error = co_await read_into(stream, header_.data(), header_.size(), header_filled_))
      co_return std::unexpected(ConnectionError::io(error));
    if (!body_size_ && !size_body(maximum)) co_return std::unexpected(ConnectionError::frame());
    if (auto error = co_await read_into(stream, body_.data(), *body_size_, body_filled_))
      co_return std::unexpected(ConnectionError::io(error));
    co_return take_body();
  }
#endif

 private:
#ifndef _WIN32
  // The finished frame or its error; nothing while the socket has no more of it.
  std::optional<Result<Bytes>> advance(asio::ip::tcp::socket& stream, std::size_t maximum) {
    if (auto error = read_available(stream, header_.data(), header_.size(), header_filled_)) {
      if (would_block(error)) return std::nullopt;
      return std::unexpected(ConnectionError::io(error));
    }
    if (!body_size_ && !size_body(maximum)) return std::unexpected(ConnectionError::frame());
    if (auto error = read_available(stream, body_.data(), *body_size_, body_filled_)) {
      if (would_block(error)) return std::nullopt;
      return std::unexpected(ConnectionError::io(error));
    }
    return take_body();
  }
#else
  static asio::awaitable<std::error_code> read_into(asio::ip::tcp::socket& stream, std::uint8_t* data,
                                                    std::size_t size, std::size_t& filled) {
    while (filled < size) {
      auto [error, n] = co_await stream.async_read_some(asio::buffer(data + filled, size - filled), kAwait);
      filled += n;
      if (error) co_return error;
    }
    co_return std::error_code{};
  }
#endif

  bool size_body(std::size_t maximum) {
    const std::size_t size = std::size_t{header_[0]} << 8 | header_[1];
    if (size == 0 || size > maximum) return false;
    // Sized only now that the length passed its check.
    body_.resize(size);
    body_size_ = size;
    return true;
  }

  Bytes take_body() {
    Bytes body = std::move(body_);
    body_ = {};
    header_filled_ = body_filled_ = 0;
    body_size_.reset();
    return body;
  }

  std::array<std::uint8_t, 2> header_{};
  std::size_t header_filled_ = 0;
  std::optional<std::size_t> body_size_;
  Bytes body_;
  std::size_t body_filled_ = 0;
  int unbroken_ = 0;  // frames read in a row without waiting for the socket
};

template <typename Buffers>
asio::awaitable<Result<void>> write_all(asio::ip::tcp::socket& stream, const Buffers& buffers) {
  std::size_t sent = 0;
#ifndef _WIN32
  // Straight into the socket when it has room; the asynchronous write takes over only for what is left.
  boost::system::error_code error;
  if (!stream.non_blocking()) stream.non_blocking(true, error);
  if (!error) sent = stream.write_some(buffers, error);
  if (error && error != asio::error::would_block && error != asio::error::try_again)
    co_return std::unexpected(ConnectionError::io(error));
  if (sent == asio::buffer_size(buffers)) co_return Result<void>{};
#endif
  std::array<asio::const_buffer, 2> rest{};
  std::size_t count = 0, skip = sent, left = 0;
  for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
    asio::const_buffer b(*it);
    if (skip >= b.size()) {
      skip -= b.size();
      continue;
    }
    rest[count++] = b + skip;
    left += b.size() - skip;
    skip = 0;
  }
  auto [write_error, n] = co_await asio::async_write(stream, std::span(rest.data(), count), kAwait);
  if (write_error) co_return std::unexpected(ConnectionError::io(write_error));
  if (n != left) co_return std::unexpected(ConnectionError::io(boost::system::error_code(asio::error::eof)));
  co_return Result<void>{};
}

void put_frame_header(std::uint8_t* out, std::size_t size) {
  out[0] = static_cast<std::uint8_t>(size >> 8);
  out[1] = static_cast<std::uint8_t>(size & 0xff);
}

}  // namespace

struct SecureSession::State {
  asio::ip::tcp::socket stream;
  noise::CipherState sender;
  noise::CipherState receiver;
  std::string remote_device_id;
  std::string code;
  std::size_t plaintext_limit;
  ApprovalState approval = ApprovalState::Pending;
  FrameReader reader;
  std::optional<Bytes> delivered_late;  // decrypted while its recv was being cancelled
  std::optional<std::uint8_t> early_byte;  // the peer's byte of an exchange that it answered before this side
  std::optional<ConnectionError> failed;
  Bytes outgoing;  // one frame at a time, kept so a send allocates nothing
};

SecureSession::SecureSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
SecureSession::SecureSession(SecureSession&&) noexcept = default;
SecureSession& SecureSession::operator=(SecureSession&&) noexcept = default;
SecureSession::~SecureSession() = default;

const std::string& SecureSession::remote_device_id() const { return state_->remote_device_id; }
const std::string& SecureSession::pairing_code() const { return state_->code; }
std::size_t SecureSession::plaintext_limit() const { return state_->plaintext_limit; }
ApprovalState SecureSession::approval() const { return state_->approval; }
asio::ip::tcp::socket& SecureSession::stream() { return state_->stream; }

bool SecureSession::approve_pairing() {
  if (state_->approval != ApprovalState::Declined) return false;
  state_->approval = ApprovalState::Approved;
  return true;
}

Result<void> SecureSession::fail(ConnectionError error) {
  // A failed session is never reused: whatever comes next reports the first failure again.
  if (!aborted(error) && !state_->failed) state_->failed = error;
  return std::unexpected(error);
}

asio::awaitable<Result<void>> SecureSession::send(ByteView plaintext) {
  State& s = *state_;
  if (s.approval != ApprovalState::Approved) co_return std::unexpected(ConnectionError::not_approved());
  if (plaintext.empty() || plaintext.size() > s.plaintext_limit) co_return std::unexpected(ConnectionError::frame());
  if (s.failed) co_return std::unexpected(*s.failed);
  // Header and ciphertext in one buffer, so the frame leaves in one write; sealed straight from the caller's bytes.
  const std::size_t body_size = plaintext.size() + kTag;
  s.outgoing.resize(2 + body_size);
  put_frame_header(s.outgoing.data(), body_size);
  if (!s.sender.encrypt_to({}, plaintext, s.outgoing.data() + 2)) co_return fail(ConnectionError::crypto());
  auto written = co_await write_all(s.stream, asio::buffer(s.outgoing));
  if (!written) co_return fail(written.error());
  co_return Result<void>{};
}

Result<Bytes> SecureSession::open_message(Result<Bytes> body) {
  State& s = *state_;
  if (!body) return std::unexpected(fail(body.error()).error());
  if (body->size() < kTag || !s.receiver.decrypt_in_place({}, body->data(), body->size()))
    return std::unexpected(fail(ConnectionError::crypto()).error());
  body->resize(body->size() - kTag);
  if (body->empty()) return std::unexpected(fail(ConnectionError::frame()).error());
  return body;
}

std::optional<Result<Bytes>> SecureSession::recv_without_reading() {
  State& s = *state_;
  if (s.approval != ApprovalState::Approved) return std::unexpected(ConnectionError::not_approved());
  if (s.delivered_late) {
    Bytes message = std::move(*s.delivered_late);
    s.delivered_late.reset();
    return message;
  }
  if (s.failed) return std::unexpected(*s.failed);
  return std::nullopt;
}

std::optional<Result<Bytes>> SecureSession::try_recv() {
  if (auto settled = recv_without_reading()) return settled;
  State& s = *state_;
  auto body = s.reader.read_ready(s.stream, s.plaintext_limit + kTag);
  if (!body) return std::nullopt;
  return open_message(std::move(*body));
}

asio::awaitable<Result<Bytes>> SecureSession::recv() {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (auto settled = recv_without_reading()) co_return std::move(*settled);
  State& s = *state_;
  auto body = open_message(co_await s.reader.read(s.stream, s.plaintext_limit + kTag));
  if (!body) co_return body;

  // The caller gave up on this call in the same turn the message completed: it would never see the value,
  // so keep it for the next call rather than lose it.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    s.delivered_late = std::move(*body);
    co_return std::unexpected(ConnectionError::io(operation_aborted()));
  }
  co_return std::move(*body);
}

namespace {

// The one byte of an exchange frame, or why the frame is not one.
Result<std::uint8_t> open_exchange_frame(noise::CipherState& receiver, const Bytes& body) {
  std::array<std::uint8_t, kExchangeFrameMax> in{};
  std::copy(body.begin(), body.end(), in.begin());
  if (body.size() < kTag || !receiver.decrypt_in_place({}, in.data(), body.size()))
    return std::unexpected(ConnectionError::crypto());
  if (body.size() - kTag != 1) return std::unexpected(ConnectionError::frame());
  return in[0];
}

}  // namespace

asio::awaitable<Result<std::uint8_t>> SecureSession::exchange_byte_unbounded(std::uint8_t byte) {
  co_await asio::this_coro::throw_if_cancelled(false);
  State& s = *state_;
  std::array<std::uint8_t, kExchangeFrameMax> out{byte};
  if (!s.sender.encrypt_in_place({}, out.data(), 1)) co_return std::unexpected(ConnectionError::crypto());
  auto written = co_await write_frame(s.stream, out, kExchangeFrameMax);
  if (!written) co_return std::unexpected(written.error());

  if (s.early_byte) {
    const std::uint8_t early = *s.early_byte;
    s.early_byte.reset();
    co_return early;
  }
  auto body = co_await s.reader.read(s.stream, kExchangeFrameMax);
  if (!body) co_return std::unexpected(body.error());
  co_return open_exchange_frame(s.receiver, *body);
}

asio::awaitable<ConnectionError> SecureSession::wait_until_peer_leaves() {
  co_await asio::this_coro::throw_if_cancelled(false);
  State& s = *state_;
  if (s.failed) co_return *s.failed;
  if (!s.early_byte) {
    // The frame reader keeps a frame that is cut off by a cancellation for the exchange's own read.
    auto body = co_await s.reader.read(s.stream, kExchangeFrameMax);
    if (!body) co_return fail(body.error()).error();
    auto byte = open_exchange_frame(s.receiver, *body);
    if (!byte) co_return fail(byte.error()).error();
    s.early_byte = *byte;
  }
  // A cancellation that came while the byte was read has been spent on that read: a wait started
  // now would not see it.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) co_return ConnectionError::io(operation_aborted());
  // Only waits: nothing is taken from the stream, so a cancelled wait leaves it exactly as it was.
  auto [error] = co_await s.stream.async_wait(asio::ip::tcp::socket::wait_read, kAwait);
  if (error) co_return fail(ConnectionError::io(error)).error();
  co_return fail(ConnectionError::io(boost::system::error_code(asio::error::eof))).error();
}

asio::awaitable<Result<std::uint8_t>> SecureSession::exchange_byte(std::uint8_t byte,
                                                                   std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  if (state_->failed) co_return std::unexpected(*state_->failed);
  asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (exchange_byte_unbounded(byte) || deadline.async_wait(kAwait));
  if (outcome.index() == 1) co_return std::unexpected(fail(ConnectionError::timeout()).error());
  auto& result = std::get<0>(outcome);
  if (!result) co_return std::unexpected(fail(result.error()).error());
  co_return *result;
}

asio::awaitable<Result<bool>> SecureSession::exchange_trust(bool trusts_remote,
                                                            std::chrono::steady_clock::duration limit) {
  if (state_->approval != ApprovalState::Pending) co_return std::unexpected(ConnectionError::frame());
  auto peer = co_await exchange_byte(trusts_remote ? kTrusts : kDoesNotTrust, limit);
  if (!peer) co_return std::unexpected(peer.error());
  if (*peer != kTrusts && *peer != kDoesNotTrust) co_return std::unexpected(ConnectionError::frame());
  const bool both = *peer == kTrusts && trusts_remote;
  state_->approval = both ? ApprovalState::Approved : ApprovalState::Declined;
  co_return both;
}

asio::awaitable<Result<Bytes>> read_frame(asio::ip::tcp::socket& stream, std::size_t maximum) {
  FrameReader reader;
  co_return co_await reader.read(stream, maximum);
}

asio::awaitable<Result<void>> write_frame(asio::ip::tcp::socket& stream, ByteView body, std::size_t maximum) {
  if (body.empty() || body.size() > maximum || body.size() > 0xffff)
    co_return std::unexpected(ConnectionError::frame());
  std::array<std::uint8_t, 2> header{};
  put_frame_header(header.data(), body.size());
  const std::array<asio::const_buffer, 2> buffers = {asio::buffer(header), asio::buffer(body.data(), body.size())};
  co_return co_await write_all(stream, buffers);
}

std::string pairing_code(const crypto::Hash& handshake_hash) {
  const ByteView context(reinterpret_cast<const std::uint8_t*>(kPairingCodeContext.data()),
                         kPairingCodeContext.size());
  const crypto::Hash digest = crypto::sha256({context, handshake_hash});
  const std::uint32_t number = std::uint32_t{digest[0]} << 24 | std::uint32_t{digest[1]} << 16 |
                               std::uint32_t{digest[2]} << 8 | std::uint32_t{digest[3]};
  std::string code = std::to_string(number % 1'000'000);
  return std::string(6 - code.size(), '0') + code;
}

asio::awaitable<Result<SecureSession>> noise_handshake(asio::ip::tcp::socket stream, SharedIdentity local,
                                                       ByteView prologue, std::size_t plaintext_limit,
                                                       bool initiator) {
  if (!local || plaintext_limit == 0 || plaintext_limit + kTag > 0xffff)
    co_return std::unexpected(ConnectionError::crypto());
  crypto::KeyPair local_static;
  local_static.private_key = local->private_key();
  local_static.public_key = local->public_key();
  noise::HandshakeState handshake(initiator, prologue, local_static);

  Bytes message, payload;
  message.reserve(kHandshakeFrameMax);
  for (int i = 0; i < 3; ++i) {
    if (handshake.my_turn()) {
      if (!handshake.write_message({}, message)) co_return std::unexpected(ConnectionError::crypto());
      auto written = co_await write_frame(stream, message, kHandshakeFrameMax);
      if (!written) co_return std::unexpected(written.error());
    } else {
      auto body = co_await read_frame(stream, kHandshakeFrameMax);
      if (!body) co_return std::unexpected(body.error());
      // A payload the peer put into its message is ignored.
      if (!handshake.read_message(*body, payload)) co_return std::unexpected(ConnectionError::crypto());
    }
  }
  if (!handshake.remote_static()) co_return std::unexpected(ConnectionError::crypto());

  auto state = std::make_unique<SecureSession::State>(SecureSession::State{
      .stream = std::move(stream),
      .remote_device_id = device_id_for_key(*handshake.remote_static()),
      .code = pairing_code(handshake.handshake_hash()),
      .plaintext_limit = plaintext_limit,
  });
  if (!handshake.split(state->sender, state->receiver)) co_return std::unexpected(ConnectionError::crypto());
  co_return SecureSession(std::move(state));
}

}  // namespace brm::secure
