// The operating system's cryptographically secure random source, for secrets
// that must not depend on any library state.
#pragma once

#include <span>

namespace brm::base {

// Fills `out` from the system CSPRNG. False when the system cannot supply the
// bytes; `out` must then not be used.
[[nodiscard]] bool fill_os_random(std::span<unsigned char> out);

}  // namespace brm::base
