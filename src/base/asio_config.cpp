#include "base/asio_config.h"

// The one definition of the build's choice (see the header).
extern "C" const char BRM_ASIO_THREADS_CHOICE = 1;
