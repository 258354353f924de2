/*
 * Turns each error kind into the sentence shown to the user and into the developer's string. Only
 * the Io kind's debug form includes the operating-system error's category, number and text.
 */
#include "network/secure/connection_error.h"

namespace brm::secure {

std::string_view ConnectionError::message() const {
  switch (kind_) {
    case Kind::Io: return "connection failed";
    case Kind::Crypto: return "encrypted session failed";
    case Kind::Frame: return "message is too large or malformed";
    case Kind::NotApproved: return "device has not been approved";
    case Kind::WrongDevice: return "wrong device identity";
    case Kind::Timeout: return "connection timed out";
  }
  // Reached only when kind_ holds a value outside the named kinds; it then reads as a plain
  // connection failure.
  return "connection failed";
}

std::string ConnectionError::debug_string() const {
  switch (kind_) {
    case Kind::Io:
      return "Io(" + std::string(io_error_.category().name()) + ":" + std::to_string(io_error_.value()) + " \"" +
             io_error_.message() + "\")";
    case Kind::Crypto: return "Crypto";
    case Kind::Frame: return "Frame";
    case Kind::NotApproved: return "NotApproved";
    case Kind::WrongDevice: return "WrongDevice";
    case Kind::Timeout: return "Timeout";
  }
  // The same fallback as in message(): an unnamed kind prints as Io.
  return "Io";
}

}  // namespace brm::secure
