// The wall clock in milliseconds since 1970, as the test scripts' `date +%s%N` tells it, so that
// the times a test program prints compare with the script's own.
#pragma once

#include <windows.h>

inline long long now_ms() {
  FILETIME time;
  GetSystemTimePreciseAsFileTime(&time);
  ULARGE_INTEGER value{};
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<long long>(value.QuadPart / 10000 - 11644473600000LL);
}
