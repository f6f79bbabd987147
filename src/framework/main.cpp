// The kavro program: a watershed simulation run from a project file.
#include "framework/program_entry.h"
#include "framework/wait_policy.h"

int main(int argc, char** argv) {
  // Threads sleep while they wait, unless OMP_WAIT_POLICY says otherwise.
  kavro::wait_passively_by_default(argc, argv, nullptr);
  return kavro::kavro_main(argc, argv);
}
