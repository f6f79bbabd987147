#include "transport/transport_steps.h"

#include "framework/main_state.h"

namespace kavro {

void point_source_inflow_step(main_state&) {}
void sed_contam_source_step(main_state&) {}

}  // namespace kavro
