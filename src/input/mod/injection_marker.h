// The mark every event this program injects carries in its extra info, so that its own hooks let it pass.
#pragma once

#include <cstdint>

namespace brm::input {

// "BRMI": non-zero, and the upper 32 bits stay zero, so the whole extra-info value compares equal
// whether a hook reads it as 32 or 64 bits.
inline constexpr std::uint64_t kInjectionMarker = 0x42524D49;

static_assert(kInjectionMarker != 0 && kInjectionMarker <= 0xFFFFFFFFu);

}  // namespace brm::input
