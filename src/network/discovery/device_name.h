// The rules that every name of a PC must pass, its device name (this PC's own, a
// name heard on the network, the trusted PC's name) and its device id.
#pragma once

#include <string_view>

namespace brm::discovery {

// `name` is UTF-8. Valid when it is well-formed UTF-8, not blank once Unicode
// white space (the White_Space property) is taken off both ends, at most 80 code
// points long in total and free of U+0000..U+001F and U+007F..U+009F.
bool is_valid_device_name(std::string_view name);

// Valid when exactly "brm_" followed by 64 lower-case hexadecimal digits, the form
// this program's device ids take; upper-case digits are refused.
bool is_valid_device_id(std::string_view id);

}  // namespace brm::discovery
