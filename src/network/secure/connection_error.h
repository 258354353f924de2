// The error value of the secure channel and of everything built on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace brm::secure {

class ConnectionError {
 public:
  // The order is the error code order; it is part of what callers store and compare.
  enum class Kind : std::uint8_t { Io = 0, Crypto = 1, Frame = 2, NotApproved = 3, WrongDevice = 4, Timeout = 5 };

  static ConnectionError io(std::error_code error) { return ConnectionError(Kind::Io, error); }
  static ConnectionError crypto() { return ConnectionError(Kind::Crypto); }
  static ConnectionError frame() { return ConnectionError(Kind::Frame); }
  static ConnectionError not_approved() { return ConnectionError(Kind::NotApproved); }
  static ConnectionError wrong_device() { return ConnectionError(Kind::WrongDevice); }
  static ConnectionError timeout() { return ConnectionError(Kind::Timeout); }

  Kind kind() const { return kind_; }
  std::uint8_t code() const { return static_cast<std::uint8_t>(kind_); }
  // The operating-system error behind an `Io`; empty for every other kind.
  std::error_code io_error() const { return io_error_; }

  // The sentence shown to the user; never includes the inner I/O error.
  std::string_view message() const;
  // The developer's form, e.g. `Io(system:104 "Connection reset by peer")`.
  std::string debug_string() const;

  bool operator==(const ConnectionError&) const = default;

 private:
  explicit ConnectionError(Kind kind, std::error_code error = {}) : kind_(kind), io_error_(error) {}

  Kind kind_;
  std::error_code io_error_;
};

}  // namespace brm::secure
