// The start of every harness: the readers' messages to the console are not
// what a fuzzer looks at, and writing them would slow every input.
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)std::freopen("/dev/null", "w", stdout);
  return 0;
}
