/*
 * Hashes batches with SHA-256 on an OrderedWork strand, in the order they were added, while the
 * caller goes on with the following batches.
 */
#include "files/stream/ordered_hash.h"

#include <utility>

#include <boost/asio/strand.hpp>

namespace brm::files {

OrderedHash::OrderedHash(boost::asio::any_io_executor pool)
    : hash_(std::make_shared<secure::crypto::Sha256>()), work_(boost::asio::make_strand(std::move(pool))) {}

std::uint64_t OrderedHash::add(secure::ByteView bytes, std::shared_ptr<const void> owner) {
  // The lambda holds the owner, so the bytes outlive the call until the hash has run.
  return work_.add([hash = hash_, bytes, owner = std::move(owner)] { hash->update(bytes); });
}

boost::asio::awaitable<secure::crypto::Hash> OrderedHash::finish() {
  // Waits until every batch added so far is hashed before the digest is read.
  co_await work_.done(work_.added());
  co_return hash_->finish();
}

}  // namespace brm::files
