// What a caller asks a data object for (the fields of a FORMATETC that decide the answer), as plain
// values shared by the portable logic and the COM shells.
#pragma once

#include <array>
#include <cstdint>

namespace brm::clipboard {

inline constexpr std::uint32_t kAspectContent = 1;  // DVASPECT_CONTENT
inline constexpr std::uint32_t kTymedHGlobal = 1;   // TYMED_HGLOBAL
inline constexpr std::uint32_t kTymedIStream = 4;   // TYMED_ISTREAM

// The four registered clipboard format ids, in the order the data object offers them.
struct VirtualFileFormats {
  std::uint16_t file_group_descriptor = 0;
  std::uint16_t file_contents = 0;
  std::uint16_t preferred_drop_effect = 0;
  std::uint16_t remote_origin = 0;
};

struct FormatRequest {
  std::uint16_t format = 0;
  std::uint32_t aspect = kAspectContent;
  std::int32_t lindex = -1;
  std::uint32_t tymed = kTymedHGlobal;
  bool has_target_device = false;  // ptd != NULL
};

// The formats an enumerator lists, in order, each with lindex -1, no target device and content aspect.
inline std::array<FormatRequest, 4> offered_formats(const VirtualFileFormats& ids) {
  return {FormatRequest{ids.file_group_descriptor, kAspectContent, -1, kTymedHGlobal, false},
          FormatRequest{ids.file_contents, kAspectContent, -1, kTymedIStream, false},
          FormatRequest{ids.preferred_drop_effect, kAspectContent, -1, kTymedHGlobal, false},
          FormatRequest{ids.remote_origin, kAspectContent, -1, kTymedHGlobal, false}};
}

}  // namespace brm::clipboard
