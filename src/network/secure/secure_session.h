// A TCP connection to the other PC after the Noise XX handshake: framed, encrypted messages and approval.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "network/secure/bytes.h"
#include "network/secure/connection_error.h"
#include "network/secure/constants.h"
#include "network/secure/device_identity.h"

namespace brm::secure {

namespace asio = boost::asio;

enum class ApprovalState : std::uint8_t { Pending = 0, Declined = 1, Approved = 2 };

template <typename T>
using Result = std::expected<T, ConnectionError>;

class SecureSession {
 public:
  struct State;  // the stream, the transport ciphers and the reader's progress
  struct FrameGroup;  // frames read off the stream and waiting to be opened

  explicit SecureSession(std::unique_ptr<State> state);
  SecureSession(SecureSession&&) noexcept;
  SecureSession& operator=(SecureSession&&) noexcept;
  ~SecureSession();  // closes the stream; there is no close message

  const std::string& remote_device_id() const;
  const std::string& pairing_code() const;
  std::size_t plaintext_limit() const;
  ApprovalState approval() const;
  // The pairing decision's outcome: moves a `Declined` session to `Approved`. False, changing nothing, otherwise.
  bool approve_pairing();
  asio::ip::tcp::socket& stream();

  // Refused with `NotApproved` unless approved, with `Frame` for an empty or oversized plaintext.
  // A send abandoned part-way leaves a partial frame: the caller must then drop the session.
  asio::awaitable<Result<void>> send(ByteView plaintext);

  // The same frames as one `send` per `piece` bytes of `bytes` (the last piece may be shorter), sealed on `pool`
  // a group at a time while the group before is written, so the sealing and the socket work overlap. The last
  // group stays sealed and is written by whatever sends next (or by `flush`), beside the sealing of the next
  // call's first group. `owner` keeps `bytes` alive for the pool's work. Refusals and abandonment as for `send`.
  asio::awaitable<Result<void>> send_pieces(ByteView bytes, std::size_t piece, asio::any_io_executor pool,
                                            std::shared_ptr<const void> owner);
  // Writes the frames that `send_pieces` left sealed; nothing when there are none.
  asio::awaitable<Result<void>> flush();

  // May be abandoned (cancelled) and called again: a frame that had partly arrived is completed by the next call,
  // and a message decrypted while the call was being cancelled is kept for the next call. A cancelled call
  // itself reports Io(operation_aborted).
  asio::awaitable<Result<Bytes>> recv();

  // Messages into `out`, one after another, each opened on `pool` while the next ones are read: as many as have
  // arrived, while the next one holds 1..`largest` bytes and fits in what is left of `out`. Waits only while it
  // has taken nothing, so cancelling that wait loses nothing; once it has taken messages, a cancellation no
  // longer stops it and they are returned. How many bytes it wrote; 0 when the next message does not fit or
  // is not 1..`largest` bytes, or a cancelled `recv` kept one: take that one with `recv`. A failure after
  // whole messages is reported by the next call; a message that fails authentication fails this one. Once
  // `out` is full, the frames that have arrived after it are taken off the socket while the last ones are
  // opened; every receive after it takes them first, in order. `owner` keeps `out` alive for the pool's work. Where the socket cannot be read without waiting (Windows),
  // always 0. With `wait` false it never waits: 0 then also means that nothing had arrived, which `try_recv`
  // tells apart from a message left for the caller.
  asio::awaitable<Result<std::size_t>> recv_into(std::span<std::uint8_t> out, std::size_t largest,
                                                 asio::any_io_executor pool, std::shared_ptr<const void> owner,
                                                 bool wait = true);

  // What `recv` would return, when the socket already holds the rest of the next message; nothing, with any
  // progress kept for the next call, when it would have to wait. Also nothing every so often after a run of
  // ready messages, so a caller that falls back to `recv` then lets the thread's other tasks run.
  std::optional<Result<Bytes>> try_recv();

  // Both sides write first, then read, so the two bytes cross on the wire. `Timeout` when `limit` passes first.
  asio::awaitable<Result<std::uint8_t>> exchange_byte(std::uint8_t byte,
                                                      std::chrono::steady_clock::duration limit = kExchangeTimeLimit);

  // For the wait before this side's byte of an exchange is known (a user deciding on a pairing): takes the
  // peer's byte if the peer decided first, keeping it for the next exchange_byte, and then returns once the
  // stream has anything more, which from a peer that waits for our byte means it closed or broke the
  // protocol. Never returns while the peer just waits: cancel it when this side's byte is known.
  asio::awaitable<ConnectionError> wait_until_peer_leaves();

  // The first exchange on every connection; true when both sides already trust each other.
  asio::awaitable<Result<bool>> exchange_trust(bool trusts_remote,
                                               std::chrono::steady_clock::duration limit = kExchangeTimeLimit);

 private:
  // The bodies of the calls that report a cancellation as Io(operation_aborted) rather than throw it, so that
  // what they took off the stream is kept; the calls run them without changing how their caller's coroutine
  // takes a cancellation afterwards.
  asio::awaitable<Result<std::size_t>> recv_into_body(std::span<std::uint8_t> out, std::size_t largest,
                                                      asio::any_io_executor pool, std::shared_ptr<const void> owner,
                                                      bool wait);
  asio::awaitable<Result<Bytes>> recv_body();
  asio::awaitable<Result<std::uint8_t>> exchange_byte_unbounded(std::uint8_t byte);
  asio::awaitable<ConnectionError> wait_until_peer_leaves_body();
  Result<void> fail(ConnectionError error);
  Result<Bytes> open_message(Result<Bytes> body);
  // What a receive returns before it reads anything: a refusal, the first failure again, or a kept message.
  std::optional<Result<Bytes>> recv_without_reading();
  struct GroupRead;
  GroupRead read_group(FrameGroup& group, std::size_t room, std::size_t largest);
  asio::awaitable<GroupRead> read_group_now(FrameGroup& group, std::size_t room, std::size_t largest);

  std::unique_ptr<State> state_;
};

// Runs the three handshake messages as initiator or responder. No time limit of its own: callers bound it.
asio::awaitable<Result<SecureSession>> noise_handshake(asio::ip::tcp::socket stream, SharedIdentity local,
                                                       ByteView prologue, std::size_t plaintext_limit,
                                                       bool initiator);

// One frame: a 16-bit big-endian length n (1..maximum), then n bytes.
asio::awaitable<Result<Bytes>> read_frame(asio::ip::tcp::socket& stream, std::size_t maximum);
asio::awaitable<Result<void>> write_frame(asio::ip::tcp::socket& stream, ByteView body, std::size_t maximum);

// Six decimal digits that both PCs show; equal on both sides exactly when they hold the same handshake hash.
std::string pairing_code(const crypto::Hash& handshake_hash);

}  // namespace brm::secure
