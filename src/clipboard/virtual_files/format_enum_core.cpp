/*
 * Keeps the enumerator's position over the four offered formats under a mutex; the constructor
 * clamps a given starting position to the end of the list.
 */
#include "clipboard/virtual_files/format_enum_core.h"

#include <algorithm>

namespace brm::clipboard {

FormatEnumCore::FormatEnumCore(const VirtualFileFormats& ids, std::size_t position)
    : ids_(ids), formats_(offered_formats(ids)), position_(std::min(position, formats_.size())) {}

FormatEnumCore::Step FormatEnumCore::next(std::uint32_t celt, bool has_out, bool has_fetched) {
  // A count pointer is required unless exactly one format is asked for.
  if (!has_out || (celt != 1 && !has_fetched)) return {kEPointer, 0, 0};
  std::lock_guard lock(mutex_);
  // With position 3 and celt 2, one format is handed out, the position becomes 4 and the result is
  // S_FALSE; with celt 0 the result is S_OK.
  Step step{kSOk, position_, std::min<std::size_t>(celt, formats_.size() - position_)};
  position_ += step.count;
  step.result = step.count == celt ? kSOk : kSFalse;
  return step;
}

HResult FormatEnumCore::skip(std::uint32_t celt) {
  std::lock_guard lock(mutex_);
  position_ += std::min<std::size_t>(celt, formats_.size() - position_);
  return kSOk;
}

void FormatEnumCore::reset() {
  std::lock_guard lock(mutex_);
  position_ = 0;
}

std::size_t FormatEnumCore::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

}  // namespace brm::clipboard
