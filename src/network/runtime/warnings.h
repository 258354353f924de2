// The warning codes the runtime shows in the status; the page turns each into a sentence.
#pragma once

#include <string_view>

namespace brm::runtime::warning {

inline constexpr std::string_view kNoAnswer = "noAnswer";
inline constexpr std::string_view kIdentityChanged = "identityChanged";
inline constexpr std::string_view kTrustSaveFailed = "trustSaveFailed";
inline constexpr std::string_view kNetworkStartFailed = "networkStartFailed";
inline constexpr std::string_view kDiscoveryError = "discoveryError";
inline constexpr std::string_view kSharingRestoreFailed = "sharingRestoreFailed";
inline constexpr std::string_view kSharingSaveFailed = "sharingSaveFailed";
inline constexpr std::string_view kFileTransferFailed = "fileTransferFailed";

}  // namespace brm::runtime::warning
