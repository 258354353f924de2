// The one-byte outcome of a file transfer and of every step it calls.
#pragma once

#include <cstdint>

namespace brm::files {

using TransferResult = std::uint8_t;

inline constexpr TransferResult kTransferOk = 255;
inline constexpr TransferResult kTransferNetwork = 0;    // a network step failed or timed out
inline constexpr TransferResult kTransferClipboard = 1;  // the virtual clipboard refused the selection
inline constexpr TransferResult kTransferDisk = 2;       // disk, file-system, reparse point, changed source, space
inline constexpr TransferResult kTransferDigest = 3;     // handshake/identity/approval (fetch) or a digest (stream)
inline constexpr TransferResult kTransferInvalid = 4;    // limits, names, manifest, lengths, markers, ids
inline constexpr TransferResult kTransferCancelled = 5;

}  // namespace brm::files
