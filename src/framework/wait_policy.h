// The wait policy of the program's threads: threads that wait for work sleep
// instead of spinning, unless the user chose otherwise with OMP_WAIT_POLICY.
// On a machine whose cores are busy with other work, spinning threads take
// the cores from the threads that still compute, and a project then runs
// many times slower than on one thread.
//
// The OpenMP runtime reads its settings once, when it is loaded, before
// main. A setting made by the program itself comes too late for that
// runtime, and one made before the C library is initialised (a
// pre-initialisation function) is dropped when the library sets up its
// environment. So the program that finds OMP_WAIT_POLICY unset sets it and
// executes itself again, with the same arguments: the runtime the new image
// loads reads it. The kavro program calls this first thing in main; test
// and benchmark programs, whose main is not their own, from their
// initialisation array, which the C library calls with the arguments:
//   __attribute__((section(".init_array"), used))
//   void (*wait_policy_entry)(int, char**, char**) = kavro::wait_passively_by_default;
#pragma once

#include <unistd.h>

#include <cstdlib>

namespace kavro {

inline void wait_passively_by_default(int, char** argv, char**) {
  if (argv == nullptr || std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  if (setenv("OMP_WAIT_POLICY", "passive", 0) != 0) return;
  execv("/proc/self/exe", argv);
  // Not executed again (no /proc): the run goes on with the runtime's own
  // policy, and the thread count still leaves busy cores alone.
}

}  // namespace kavro
