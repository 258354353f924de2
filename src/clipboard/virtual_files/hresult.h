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
inline constexpr HResult kEUnexpected = static_cast<HResult>(0x8000FFFFu);
inline constexpr HResult kOleEAdviseNotSupported = static_cast<HResult>(0x80040003u);
inline constexpr HResult kDvEFormatEtc = static_cast<HResult>(0x80040064u);
inline constexpr HResult kDvELindex = static_cast<HResult>(0x80040068u);
inline constexpr HResult kStgEAccessDenied = static_cast<HResult>(0x80030005u);

// HRESULT_FROM_WIN32: a Windows error code as an HRESULT; 0 is not a failure to report, so it
// becomes E_OUTOFMEMORY where the caller knows the call failed.
inline constexpr HResult hresult_from_win32_failure(std::uint32_t error) {
  if (error == 0) return kEOutOfMemory;
  if (static_cast<std::int32_t>(error) < 0) return static_cast<HResult>(error);
  return static_cast<HResult>((error & 0xFFFFu) | 0x80070000u);
}
// HRESULT_FROM_WIN32(ERROR_CANCELLED): what a read answers when the transfer it waits for has ended.
inline constexpr HResult kErrorCancelled = static_cast<HResult>(0x800704C7u);

}  // namespace brm::clipboard
