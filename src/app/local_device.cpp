/*
 * Takes this PC's name from COMPUTERNAME, falling back to a fixed label when unset or invalid.
 */
#include "app/local_device.h"

#include "base/environment.h"
#include "network/discovery/device_name.h"

namespace brm::app {

std::string local_device_name() {
  auto name = base::read_environment_variable("COMPUTERNAME");
  if (name && discovery::is_valid_device_name(*name)) return *name;
  return "This PC";
}

}  // namespace brm::app
