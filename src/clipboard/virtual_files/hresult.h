// COM result codes as plain values, so the virtual-file logic is the same code on every build.
#pragma once

#include <cstdint>

namespace brm::clipboard {

using HResult = std::int32_t;

inline constexpr bool succeeded(HResult hr) { return hr >= 0; }

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kENotImpl = static_cast<HResult>(0x80004001u);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kEAbort = static_cast<HResult>(0x80004004u);
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
// HRESULT_FROM_WIN32(ERROR_CANCELLED): what a read answers when the transfer it waits for has ended.
inline constexpr HResult kErrorCancelled = static_cast<HResult>(0x800704C7u);

}  // namespace brm::clipboard
