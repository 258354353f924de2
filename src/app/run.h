// The process entry of the program.
#pragma once

namespace brm::app {

// Builds the application context, runs the application on the calling (main)
// thread and returns the process exit status.
int run();

}  // namespace brm::app
