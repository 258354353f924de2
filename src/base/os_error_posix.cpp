/*
 * The standard system error category supplies the text for an errno value.
 */
#include "base/os_error.h"

#include <system_error>

namespace brm::base {

std::string os_error_text(int code) { return std::system_category().message(code); }

}  // namespace brm::base
