#include "network/secure/secure_session.h"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <deque>
#include <optional>
#include <span>

#include "base/blocking.h"
#include "base/cancellation_as_error.h"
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
  // The buffer the next frame's body goes into, unless a body is already on its way: a caller that hands
  // back the buffers of the frames it is done with keeps the reader from allocating.
  void lend(Bytes& buffer) {
    if (!body_size_) std::swap(body_, buffer);
  }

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

  // As `read_ready`, without the count towards a yield (the caller yields on its own), and only for a frame
  // whose body size `accept` allows: a refused frame stays read up to its header, for the next read.
  template <class Accept>
  std::optional<Result<Bytes>> read_ready_if(asio::ip::tcp::socket& stream, std::size_t maximum, Accept accept,
                                             bool& refused) {
    return advance(stream, maximum, accept, &refused);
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

  // Takes up to `limit` whole frames that have already arrived, for the reads after this one: a caller busy
  // with the frames it holds (opening them elsewhere) gets the next ones off the socket meanwhile. Every read
  // takes these first, in order; an error met on the way comes once they are taken.
  void read_ahead(asio::ip::tcp::socket& stream, std::size_t maximum, std::size_t limit) {
    while (!ahead_error_ && ahead_.size() < limit) {
      auto frame = advance_socket(stream, maximum);
      if (!frame) break;
      if (!*frame) {
        ahead_error_ = frame->error();
        break;
      }
      ahead_.push_back(std::move(**frame));
    }
  }

  // Frames read ahead count; a frame still on its way does not (the exchange keeps one cut off by a
  // cancellation for its own read).
  bool holds_bytes() const { return !ahead_.empty(); }
#else
  // Under Wine every overlapped read is a trip to its server, dearer than the frame's own work: a reader that
  // reads ahead takes what has arrived into a buffer of its own and cuts frames from it, so one read serves a
  // header and its body, and often several frames. Only a reader that lives as long as the stream may: one that
  // is dropped after its frame (the handshake's) would lose the bytes it read past it.
  explicit FrameReader(bool read_ahead = false) : read_ahead_(read_ahead) {}

  // Goes on with the frame from what has already been read and never waits; the same run limit as `read`.
  std::optional<Result<Bytes>> read_ready(asio::ip::tcp::socket&, std::size_t maximum) {
    if (unbroken_ >= kFramesBetweenYields) return std::nullopt;
    auto frame = take_ready(maximum);
    if (frame) ++unbroken_;
    return frame;
  }

  asio::awaitable<Result<Bytes>> read(asio::ip::tcp::socket& stream, std::size_t maximum) {
    // Frames cut from what was read ahead complete without suspending, as ready frames do elsewhere.
    if (unbroken_ >= kFramesBetweenYields) {
      unbroken_ = 0;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    const std::size_t reads_before = reads_;
    auto frame = co_await read_whole(stream, maximum);
    unbroken_ = reads_ == reads_before ? unbroken_ + 1 : 0;
    co_return frame;
  }

  // Bytes read from the socket and not yet part of a frame handed out.
  bool holds_bytes() const { return ahead_begin_ < ahead_end_; }
#endif

 private:
#ifndef _WIN32
  // The next frame or its error, those read ahead first; nothing while the socket has no more of it.
  template <class Accept = bool (*)(std::size_t)>
  std::optional<Result<Bytes>> advance(asio::ip::tcp::socket& stream, std::size_t maximum,
                                       Accept accept = nullptr, bool* refused = nullptr) {
    if (refused) *refused = false;
    if (!ahead_.empty()) {
      // Read ahead under the session's own limit: a smaller one (the exchange's) is checked again here.
      const std::size_t size = ahead_.front().size();
      if (size > maximum) return std::unexpected(ConnectionError::frame());
      if (refused && !accept(size)) {
        *refused = true;
        return std::nullopt;
      }
      Bytes frame = std::move(ahead_.front());
      ahead_.pop_front();
      return frame;
    }
    if (ahead_error_) return std::unexpected(*ahead_error_);
    return advance_socket(stream, maximum, accept, refused);
  }

  template <class Accept = bool (*)(std::size_t)>
  std::optional<Result<Bytes>> advance_socket(asio::ip::tcp::socket& stream, std::size_t maximum,
                                              Accept accept = nullptr, bool* refused = nullptr) {
    if (auto error = read_available(stream, header_.data(), header_.size(), header_filled_)) {
      if (would_block(error)) return std::nullopt;
      return std::unexpected(ConnectionError::io(error));
    }
    if (!body_size_ && !size_body(maximum)) return std::unexpected(ConnectionError::frame());
    if (refused && !accept(*body_size_)) {
      *refused = true;
      return std::nullopt;
    }
    if (auto error = read_available(stream, body_.data(), *body_size_, body_filled_)) {
      if (would_block(error)) return std::nullopt;
      return std::unexpected(ConnectionError::io(error));
    }
    return take_body();
  }
#else
  asio::awaitable<Result<Bytes>> read_whole(asio::ip::tcp::socket& stream, std::size_t maximum) {
    if (auto error = co_await read_into(stream, header_.data(), header_.size(), header_filled_))
      co_return std::unexpected(ConnectionError::io(error));
    if (!body_size_ && !size_body(maximum)) co_return std::unexpected(ConnectionError::frame());
    if (auto error = co_await read_into(stream, body_.data(), *body_size_, body_filled_))
      co_return std::unexpected(ConnectionError::io(error));
    co_return take_body();
  }

  // The frame, when what was read ahead holds the rest of it; nothing, with the progress kept, when it does not.
  std::optional<Result<Bytes>> take_ready(std::size_t maximum) {
    take_ahead(header_.data(), header_.size(), header_filled_);
    if (header_filled_ < header_.size()) return std::nullopt;
    if (!body_size_ && !size_body(maximum)) return std::unexpected(ConnectionError::frame());
    take_ahead(body_.data(), *body_size_, body_filled_);
    if (body_filled_ < *body_size_) return std::nullopt;
    return take_body();
  }

  bool take_ahead(std::uint8_t* data, std::size_t size, std::size_t& filled) {
    const std::size_t n = std::min(size - filled, ahead_end_ - ahead_begin_);
    if (n == 0) return false;
    std::memcpy(data + filled, ahead_.data() + ahead_begin_, n);
    ahead_begin_ += n;
    filled += n;
    return true;
  }

  // Progress is counted as it happens, here and in the read-ahead buffer, so an abandoned read loses nothing.
  asio::awaitable<std::error_code> read_into(asio::ip::tcp::socket& stream, std::uint8_t* data, std::size_t size,
                                             std::size_t& filled) {
    while (filled < size) {
      if (take_ahead(data, size, filled)) continue;
      ++reads_;
      const std::size_t wanted = size - filled;
      if (read_ahead_ && wanted < kReadAhead) {
        // A large rest of a body goes straight to its place below; a small one rides along with what follows.
        if (ahead_.empty()) ahead_.resize(kReadAhead);
        ahead_begin_ = ahead_end_ = 0;
        auto [error, n] = co_await stream.async_read_some(asio::buffer(ahead_), kAwait);
        ahead_end_ = n;
        if (error) co_return error;
      } else {
        auto [error, n] = co_await stream.async_read_some(asio::buffer(data + filled, wanted), kAwait);
        filled += n;
        if (error) co_return error;
      }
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
#ifndef _WIN32
  std::deque<Bytes> ahead_;  // whole frames read past the one asked for, oldest first
  std::optional<ConnectionError> ahead_error_;  // what ended the reading ahead
#else
  static constexpr std::size_t kReadAhead = 16 * 1024;
  bool read_ahead_ = false;
  Bytes ahead_;  // what was read past the current frame: [ahead_begin_, ahead_end_) is not yet taken
  std::size_t ahead_begin_ = 0;
  std::size_t ahead_end_ = 0;
  std::size_t reads_ = 0;  // socket reads so far, to tell a frame cut from the buffer from one that waited
#endif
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

// Frames are sealed or opened on the pool this many at a time: enough to make the trip there worth it, few
// enough that the socket work on the next ones overlaps with it.
constexpr std::size_t kFramesPerGroup = 16;

using SharedCipher = std::shared_ptr<noise::CipherState>;
using SharedBytes = std::shared_ptr<Bytes>;

// Seals `plaintext` as frames of `piece` bytes each into `out`, header and ciphertext one after another.
bool seal_frames(noise::CipherState& sender, ByteView plaintext, std::size_t piece, Bytes& out) {
  const std::size_t frames = (plaintext.size() + piece - 1) / piece;
  out.resize(plaintext.size() + frames * (2 + kTag));
  std::uint8_t* at = out.data();
  for (std::size_t offset = 0; offset < plaintext.size(); offset += piece) {
    const ByteView part = plaintext.subspan(offset, std::min(piece, plaintext.size() - offset));
    put_frame_header(at, part.size() + kTag);
    if (!sender.encrypt_to({}, part, at + 2)) return false;
    at += 2 + part.size() + kTag;
  }
  return true;
}

// The pool's work shares everything it touches: it runs to its end even if the session goes first.
asio::awaitable<bool> seal_on_pool(asio::any_io_executor pool, SharedCipher sender, SharedBytes out,
                                   ByteView plaintext, std::size_t piece, std::shared_ptr<const void> owner) {
  auto work = [sender, out, plaintext, piece, owner] { return seal_frames(*sender, plaintext, piece, *out); };
  auto sealed = co_await base::run_blocking(pool, std::move(work));
  co_return sealed && *sealed;
}

asio::awaitable<Result<void>> write_sealed(asio::ip::tcp::socket& stream, SharedBytes frames) {
  const asio::const_buffer buffer = asio::buffer(*frames);
  co_return co_await write_all(stream, buffer);
}

}  // namespace

// Frame bodies taken off the socket and not yet opened; the vector keeps its buffers between groups.
struct SecureSession::FrameGroup {
  std::vector<Bytes> frames;
  std::size_t count = 0;
  std::size_t plaintext = 0;  // the bytes the first `count` frames open to
};

struct SecureSession::GroupRead {
  std::optional<ConnectionError> error;  // what stopped the reading, to report once the group is delivered
  bool refused = false;                  // the next frame is not one for this call
};

namespace {

using SharedGroup = std::shared_ptr<SecureSession::FrameGroup>;

asio::awaitable<bool> open_on_pool(asio::any_io_executor pool, SharedCipher receiver, SharedGroup group,
                                   std::uint8_t* out, std::shared_ptr<const void> owner) {
  auto work = [receiver, group, out, owner] {
    std::uint8_t* at = out;
    for (std::size_t i = 0; i < group->count; ++i) {
      const Bytes& frame = group->frames[i];
      if (!receiver->decrypt_to({}, frame, at)) return false;
      at += frame.size() - kTag;
    }
    return true;
  };
  auto opened = co_await base::run_blocking(pool, std::move(work));
  co_return opened && *opened;
}

}  // namespace

struct SecureSession::State {
  asio::ip::tcp::socket stream;
  // Shared with the pool's sealing and opening, which use them strictly one after another with this thread.
  SharedCipher sender = std::make_shared<noise::CipherState>();
  SharedCipher receiver = std::make_shared<noise::CipherState>();
  std::string remote_device_id;
  std::string code;
  std::size_t plaintext_limit;
  ApprovalState approval = ApprovalState::Pending;
#ifdef _WIN32
  FrameReader reader{true};
#else
  FrameReader reader;
#endif
  std::optional<Bytes> delivered_late;  // decrypted while its recv was being cancelled
  std::optional<std::uint8_t> early_byte;  // the peer's byte of an exchange that it answered before this side
  std::optional<ConnectionError> failed;
  Bytes outgoing;  // one frame at a time, kept so a send allocates nothing
  std::array<SharedBytes, 2> sealed;  // one group of frames written while the other is sealed
  std::optional<std::size_t> held;     // which of them holds sealed frames not yet written
  std::array<SharedGroup, 2> opening;  // one group of frames opened while the other is read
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
  if (s.held) {
    auto flushed = co_await flush();
    if (!flushed) co_return flushed;
  }
  // Header and ciphertext in one buffer, so the frame leaves in one write; sealed straight from the caller's bytes.
  if (!seal_frames(*s.sender, plaintext, plaintext.size(), s.outgoing)) co_return fail(ConnectionError::crypto());
  auto written = co_await write_all(s.stream, asio::buffer(s.outgoing));
  if (!written) co_return fail(written.error());
  co_return Result<void>{};
}

asio::awaitable<Result<void>> SecureSession::send_pieces(ByteView bytes, std::size_t piece,
                                                       asio::any_io_executor pool, std::shared_ptr<const void> owner) {
  using namespace asio::experimental::awaitable_operators;
  State& s = *state_;
  if (s.approval != ApprovalState::Approved) co_return std::unexpected(ConnectionError::not_approved());
  if (bytes.empty() || piece == 0 || piece > s.plaintext_limit) co_return std::unexpected(ConnectionError::frame());
  if (s.failed) co_return std::unexpected(*s.failed);
  for (auto& buffer : s.sealed)
    if (!buffer) buffer = std::make_shared<Bytes>();
  const std::size_t group_bytes = piece * kFramesPerGroup;
  for (std::size_t offset = 0; offset < bytes.size();) {
    const ByteView group = bytes.subspan(offset, std::min(group_bytes, bytes.size() - offset));
    const std::size_t target = s.held ? 1 - *s.held : 0;
    const SharedBytes into = s.sealed[target];
    if (s.held) {
      // The frames sealed last go out while these are sealed: nonces and frames keep one order. The sealing
      // is handed to the pool first, so the socket write does not hold it back.
      const SharedBytes ready = s.sealed[*s.held];
      s.held.reset();
      auto [sealed, written] =
          co_await (seal_on_pool(pool, s.sender, into, group, piece, owner) && write_sealed(s.stream, ready));
      if (!written) co_return fail(written.error());
      if (!sealed) co_return fail(ConnectionError::crypto());
    } else {
      const bool sealed = co_await seal_on_pool(pool, s.sender, into, group, piece, owner);
      if (!sealed) co_return fail(ConnectionError::crypto());
    }
    s.held = target;
    offset += group.size();
  }
  co_return Result<void>{};
}

asio::awaitable<Result<void>> SecureSession::flush() {
  State& s = *state_;
  if (!s.held) co_return Result<void>{};
  if (s.failed) co_return std::unexpected(*s.failed);
  const SharedBytes ready = s.sealed[*s.held];
  s.held.reset();
  auto written = co_await write_sealed(s.stream, ready);
  if (!written) co_return fail(written.error());
  co_return Result<void>{};
}

Result<Bytes> SecureSession::open_message(Result<Bytes> body) {
  State& s = *state_;
  if (!body) return std::unexpected(fail(body.error()).error());
  if (body->size() < kTag || !s.receiver->decrypt_in_place({}, body->data(), body->size()))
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

SecureSession::GroupRead SecureSession::read_group(FrameGroup& group, std::size_t room, std::size_t largest) {
  GroupRead read;
  group.count = 0;
  group.plaintext = 0;
#ifndef _WIN32
  State& s = *state_;
  if (room == 0) {
    // The caller's buffer is full: the frames after it come off the socket now, for its next call, so that
    // reading them overlaps with opening the ones before.
    s.reader.read_ahead(s.stream, s.plaintext_limit + kTag, kFramesPerGroup);
    read.refused = true;
    return read;
  }
  auto accept = [&](std::size_t body) {
    return body > kTag && body - kTag <= largest && body - kTag <= room - group.plaintext;
  };
  while (group.count < kFramesPerGroup) {
    if (group.frames.size() == group.count) group.frames.emplace_back();
    s.reader.lend(group.frames[group.count]);
    auto frame = s.reader.read_ready_if(s.stream, s.plaintext_limit + kTag, accept, read.refused);
    if (!frame) break;
    if (!*frame) {
      read.error = frame->error();
      break;
    }
    group.plaintext += (*frame)->size() - kTag;
    group.frames[group.count++] = std::move(**frame);
  }
#else
  (void)room;
  (void)largest;
  read.refused = true;
#endif
  return read;
}

asio::awaitable<SecureSession::GroupRead> SecureSession::read_group_now(FrameGroup& group, std::size_t room,
                                                                        std::size_t largest) {
  co_return read_group(group, room, largest);
}

asio::awaitable<Result<std::size_t>> SecureSession::recv_into(std::span<std::uint8_t> out, std::size_t largest,
                                                              asio::any_io_executor pool,
                                                              std::shared_ptr<const void> owner, bool wait) {
  return base::cancellation_as_error(recv_into_body(out, largest, std::move(pool), std::move(owner), wait));
}

asio::awaitable<Result<std::size_t>> SecureSession::recv_into_body(std::span<std::uint8_t> out, std::size_t largest,
                                                                   asio::any_io_executor pool,
                                                                   std::shared_ptr<const void> owner, bool wait) {
  using namespace asio::experimental::awaitable_operators;
  State& s = *state_;
  if (s.approval != ApprovalState::Approved) co_return std::unexpected(ConnectionError::not_approved());
  if (s.delivered_late) co_return 0;
  if (s.failed) co_return std::unexpected(*s.failed);
  for (auto& group : s.opening)
    if (!group) group = std::make_shared<FrameGroup>();

  std::size_t cur = 0;
  GroupRead read;
  for (;;) {
    read = read_group(*s.opening[cur], out.size(), largest);
    if (s.opening[cur]->count > 0 || read.error || read.refused) break;
    if (!wait) co_return 0;
    // Nothing is taken yet: this is the one wait, and cancelling it loses nothing.
    auto [error] = co_await s.stream.async_wait(asio::socket_base::wait_read, kAwait);
    if (error) co_return std::unexpected(fail(ConnectionError::io(error)).error());
  }

  // Frames are opened in the order they came, one group at a time, while the next group is read.
  std::size_t filled = 0;
  while (s.opening[cur]->count > 0) {
    const SharedGroup group = s.opening[cur];
    std::uint8_t* at = out.data() + filled;
    const std::size_t room = out.size() - filled - group->plaintext;
    bool opened = false;
    // With `out` full, the frames after it are read ahead instead, whether or not the next one was refused.
    if (!read.error && (!read.refused || room == 0)) {
      const SharedGroup next = s.opening[1 - cur];
      std::tie(opened, read) = co_await (open_on_pool(pool, s.receiver, group, at, owner) &&
                                         read_group_now(*next, room, largest));
    } else {
      opened = co_await open_on_pool(pool, s.receiver, group, at, owner);
    }
    if (!opened) co_return std::unexpected(fail(ConnectionError::crypto()).error());
    filled += group->plaintext;
    group->count = 0;
    cur = 1 - cur;
  }
  // A failure behind messages that arrived whole is reported by the next call, after they are delivered.
  if (read.error) {
    const ConnectionError error = *read.error;
    if (filled == 0) co_return std::unexpected(fail(error).error());
    fail(error);
  }
  co_return filled;
}

asio::awaitable<Result<Bytes>> SecureSession::recv() { return base::cancellation_as_error(recv_body()); }

asio::awaitable<Result<Bytes>> SecureSession::recv_body() {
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
  State& s = *state_;
  if (s.held) {
    auto flushed = co_await flush();
    if (!flushed) co_return std::unexpected(flushed.error());
  }
  std::array<std::uint8_t, kExchangeFrameMax> out{byte};
  if (!s.sender->encrypt_in_place({}, out.data(), 1)) co_return std::unexpected(ConnectionError::crypto());
  auto written = co_await write_frame(s.stream, out, kExchangeFrameMax);
  if (!written) co_return std::unexpected(written.error());

  if (s.early_byte) {
    const std::uint8_t early = *s.early_byte;
    s.early_byte.reset();
    co_return early;
  }
  auto body = co_await s.reader.read(s.stream, kExchangeFrameMax);
  if (!body) co_return std::unexpected(body.error());
  co_return open_exchange_frame(*s.receiver, *body);
}

asio::awaitable<ConnectionError> SecureSession::wait_until_peer_leaves() {
  return base::cancellation_as_error(wait_until_peer_leaves_body());
}

asio::awaitable<ConnectionError> SecureSession::wait_until_peer_leaves_body() {
  State& s = *state_;
  if (s.failed) co_return *s.failed;
  if (!s.early_byte) {
    // The frame reader keeps a frame that is cut off by a cancellation for the exchange's own read.
    auto body = co_await s.reader.read(s.stream, kExchangeFrameMax);
    if (!body) co_return fail(body.error()).error();
    auto byte = open_exchange_frame(*s.receiver, *body);
    if (!byte) co_return fail(byte.error()).error();
    s.early_byte = *byte;
  }
  // A cancellation that came while the byte was read has been spent on that read: a wait started
  // now would not see it.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) co_return ConnectionError::io(operation_aborted());
  // Bytes already read past the byte are the "anything more".
  if (s.reader.holds_bytes())
    co_return fail(ConnectionError::io(boost::system::error_code(asio::error::eof))).error();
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
  auto outcome = co_await (base::cancellation_as_error(exchange_byte_unbounded(byte)) || deadline.async_wait(kAwait));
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
  if (!handshake.split(*state->sender, *state->receiver)) co_return std::unexpected(ConnectionError::crypto());
  co_return SecureSession(std::move(state));
}

}  // namespace brm::secure
