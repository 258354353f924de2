// The device-name rule that every name of a PC must pass: this PC's own, a name
// heard on the network and the trusted PC's name.
#pragma once

#include <string_view>

namespace brm::discovery {

// `name` is UTF-8. Valid when it is well-formed UTF-8, not blank once Unicode
// white space (the White_Space property) is taken off both ends, at most 80 code
// points long in total and free of U+0000..U+001F and U+007F..U+009F.
bool is_valid_device_name(std::string_view name);

}  // namespace brm::discovery
