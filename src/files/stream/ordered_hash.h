// A running SHA-256 fed on the pool, a batch at a time in the order given, while the stream goes on with
// the batches after it: hashing one batch overlaps with opening or sealing the next.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "files/stream/ordered_work.h"
#include "network/secure/bytes.h"
#include "network/secure/crypto.h"

namespace brm::files {

class OrderedHash {
 public:
  explicit OrderedHash(boost::asio::any_io_executor pool);

  // Queues `bytes`, which `owner` keeps alive until they are hashed. The result counts the batches queued
  // so far: wait for it with `hashed` before the batch's buffer is filled again.
  std::uint64_t add(secure::ByteView bytes, std::shared_ptr<const void> owner);
  // Completes once the first `count` batches are hashed. May be cancelled; the hashing goes on regardless.
  boost::asio::awaitable<void> hashed(std::uint64_t count) const { return work_.done(count); }
  // The digest of every batch queued, once they are all hashed; the hash then starts over.
  boost::asio::awaitable<secure::crypto::Hash> finish();

 private:
  // Shared with the queued work, which runs to its end even when the stream has given up meanwhile.
  std::shared_ptr<secure::crypto::Sha256> hash_;
  OrderedWork work_;
};

}  // namespace brm::files
