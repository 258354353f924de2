// Fixed values both PCs must share for the secure channel to meet.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brm::secure {

// Both sides must hold byte-identical strings. The static_asserts below stop the build if a
// prologue or context is edited without its length comment.
inline constexpr std::string_view kControlPrologue = "brindlemarch/control/noise-xx/v1";    // 32 bytes
inline constexpr std::string_view kFileCopyPrologue = "brindlemarch/filecopy/noise-xx/v1";  // 33 bytes
inline constexpr std::string_view kDeviceIdContext = "brindlemarch/device-id/x25519-pub/v1";  // 36 bytes
inline constexpr std::string_view kPairingCodeContext = "brindlemarch/pairing-code/sha256/v1";  // 35 bytes
static_assert(kControlPrologue.size() == 32 && kFileCopyPrologue.size() == 33);
static_assert(kDeviceIdContext.size() == 36 && kPairingCodeContext.size() == 35);

inline constexpr std::size_t kControlPlaintextLimit = 16384;
inline constexpr std::size_t kFilePlaintextLimit = 61440;
inline constexpr std::size_t kHandshakeFrameMax = 1024;
inline constexpr std::size_t kExchangeFrameMax = 17;
// This is a steady_clock duration, so changes to the wall clock neither stretch nor cut the limit.
inline constexpr std::chrono::steady_clock::duration kExchangeTimeLimit = std::chrono::seconds(10);

// Decision bytes of the one-byte exchanges.
inline constexpr std::uint8_t kTrusts = 0x11;
inline constexpr std::uint8_t kDoesNotTrust = 0x12;
// The pairing answers use a different high nibble from the trust answers, and none of the four is
// zero, so no byte is a valid answer to both exchanges.
inline constexpr std::uint8_t kPairingAllowed = 0x21;
inline constexpr std::uint8_t kPairingDenied = 0x22;

}  // namespace brm::secure
