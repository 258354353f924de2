// The manifest's JSON text: written compactly in key order, read strictly (object or array form).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "manifest/manifest.h"

namespace brm::files {

// None only when a text is not valid UTF-8.
std::optional<std::string> manifest_to_json(const Manifest& manifest);

// None for anything but exactly one manifest record (see the reader's rules), or a text over 32 MiB.
std::optional<Manifest> manifest_from_json(std::string_view text);

}  // namespace brm::files
