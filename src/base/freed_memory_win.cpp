#include "base/freed_memory.h"

namespace brm::base {

// Only glibc's arenas need asking; the Windows heap gives large freed blocks back by itself.
void return_freed_memory() {}

}  // namespace brm::base
