// The operating system's text for an error code (errno on POSIX, GetLastError() on Windows).
#pragma once

#include <string>

namespace brm::base {

// Text for the code, in UTF-8, without a trailing line break.
std::string os_error_text(int code);

}  // namespace brm::base
