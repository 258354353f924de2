// Identifiers that the file tests' manifests share.
#pragma once

#include <string>

namespace brm::files::testing {

inline const std::string kTransfer = "5f0c4d3e-8a1b-4c2d-9e3f-0a1b2c3d4e5f";
inline const std::string kEvent = "0e9d8c7b-6a59-4837-a261-504f3e2d1c0b";

}  // namespace brm::files::testing
