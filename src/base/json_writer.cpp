#include "base/json_writer.h"

#include <nlohmann/json.hpp>

namespace brm::base {

JsonResult<std::string> write_json_compact(const nlohmann::ordered_json& value) {
  try {
    // indent -1: no white space at all; ensure_ascii false: UTF-8 stays UTF-8;
    // strict: a string that is not UTF-8 is an error, never patched up.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& failure) {
    return std::unexpected(JsonError{std::string("cannot write JSON: ") + failure.what()});
  }
}

}  // namespace brm::base
