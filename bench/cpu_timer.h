// CPU time of the calling thread, for benchmarks on a shared machine: time
// the machine gives to other programs counts in neither a kernel nor the
// reference loop it is held against, so their ratio holds under load.
#pragma once

#include <time.h>

namespace kavro_bench {

// CPU time this thread has used (ns).
inline double thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

}  // namespace kavro_bench
