// Compact JSON writing: keys in the order they were inserted, no white space,
// no final line break, non-ASCII characters written as UTF-8.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/json_reader.h"

namespace brm::base {

// Build the value as an ordered_json (keys keep their insertion order), e.g.
//   nlohmann::ordered_json{{"version", 1}, {"peer", {{"id", id}, {"name", name}}}}
// Fails only when a string is not valid UTF-8.
JsonResult<std::string> write_json_compact(const nlohmann::ordered_json& value);

}  // namespace brm::base
