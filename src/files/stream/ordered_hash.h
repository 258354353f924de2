// A running SHA-256 fed on the pool, a batch at a time in the order given, while the stream goes on with
// the batches after it: hashing one batch overlaps with sealing or opening the next and the disk work on
// the one after that.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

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
  boost::asio::awaitable<void> hashed(std::uint64_t count) const;
  // The digest of every batch queued, once they are all hashed; the hash then starts over.
  boost::asio::awaitable<secure::crypto::Hash> finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
  boost::asio::any_io_executor strand_;
  std::uint64_t added_ = 0;
};

}  // namespace brm::files
