// This PC's device name as the program takes it from the system.
#pragma once

#include <string>

namespace brm::app {

// COMPUTERNAME when it is set, valid Unicode and a valid device name; else "This PC".
std::string local_device_name();

}  // namespace brm::app
