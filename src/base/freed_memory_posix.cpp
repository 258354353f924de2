/*
 * Asks glibc to hand freed heap memory back; with other C libraries it does nothing.
 */
#include "base/freed_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brm::base {

void return_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace brm::base
