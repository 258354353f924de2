/*
 * Fills the span from RtlGenRandom in chunks of at most 1 MiB, since each call takes a ULONG
 * length. One failed call fails the whole fill.
 */
#include "base/os_random.h"

#include <windows.h>
// ntsecapi.h maps RtlGenRandom to advapi32's SystemFunction036.
#include <ntsecapi.h>

#include <algorithm>

namespace brm::base {

bool fill_os_random(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 20));
    if (!RtlGenRandom(out.data() + done, chunk)) return false;
    done += chunk;
  }
  return true;
}

}  // namespace brm::base
