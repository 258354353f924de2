// Handing memory that was freed back to the system after a large, short-lived piece of work.
#pragma once

namespace brm::base {

// Blocking, and it may take some milliseconds: for the pool. glibc keeps what a large parse freed in
// the arena of the thread that freed it, for as long as the process lives, unless it is asked to let go.
void return_freed_memory();

}  // namespace brm::base
