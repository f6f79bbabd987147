#include "transport/transport_steps.h"

#include "framework/main_state.h"

namespace kavro {


}  // namespace kavro
