// The position arithmetic of the virtual files' format enumerator, without COM.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "clipboard/virtual_files/format_request.h"
#include "clipboard/virtual_files/hresult.h"

namespace brm::clipboard {

class FormatEnumCore {
 public:
  explicit FormatEnumCore(const VirtualFileFormats& ids, std::size_t position = 0);

  struct Step {
    HResult result = kSOk;
    std::size_t first = 0;  // index of the first format handed out
    std::size_t count = 0;
  };
  // `has_out`/`has_fetched`: whether the caller gave the array and the count pointer.
  Step next(std::uint32_t celt, bool has_out, bool has_fetched);
  HResult skip(std::uint32_t celt);
  void reset();
  std::size_t position() const;

  const std::array<FormatRequest, 4>& formats() const { return formats_; }
  const VirtualFileFormats& ids() const { return ids_; }

 private:
  const VirtualFileFormats ids_;
  const std::array<FormatRequest, 4> formats_;
  mutable std::mutex mutex_;
  std::size_t position_;
};

}  // namespace brm::clipboard
