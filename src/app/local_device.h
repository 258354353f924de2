// This PC as the program knows it: its device identity and its device name.
#pragma once

#include <string>

#include "network/secure/device_identity.h"

namespace brm::app {

struct LocalDevice {
  secure::SharedIdentity identity;
  std::string name;
};

// COMPUTERNAME when it is set, valid Unicode and a valid device name; else "This PC".
std::string local_device_name();

}  // namespace brm::app
