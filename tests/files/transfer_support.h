// Loopback sessions, a fake virtual clipboard and a pool for the file-stream and file-connection tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "clipboard/provider/virtual_clipboard.h"
#include "files/stream/file_stream.h"
#include "network/runtime/addresses.h"
#include "network/secure/secure_session.h"

namespace brm::files::testing {

inline const runtime::IpAddress kLoopback = runtime::Ipv4Address::from_octets(127, 0, 0, 1);

// Keeps what was placed; refuses with `refusal` when set.
class FakeVirtualClipboard final : public clipboard::VirtualClipboard {
 public:
  boost::asio::awaitable<std::expected<void, std::string>> set_files(
      std::uint32_t sequence, std::shared_ptr<clipboard::FileContentsProvider> files) override;
  void release() override { placed.reset(); }
  bool is_own_change() const override { return false; }

  std::optional<std::string> refusal;
  std::uint32_t sequence = 0;
  std::shared_ptr<clipboard::FileContentsProvider> placed;
};

struct SessionPair {
  std::optional<secure::SecureSession> client;
  std::optional<secure::SecureSession> server;
};

// Two approved sessions with the file prologue and limit over one loopback connection.
SessionPair file_session_pair(boost::asio::io_context& io, secure::SharedIdentity client,
                              secure::SharedIdentity server);

secure::Bytes bytes(std::string_view text);

}  // namespace brm::files::testing
