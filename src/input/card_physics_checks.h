// Card values that are numbers but no physics allows, refused as soon as the
// project file is read, before any file of the run is opened.
#pragma once

namespace kavro {

struct main_state;

// True when the values can make a run. Otherwise prints one message per
// refused value, naming the card and the value, and returns false. Refused:
// a negative uniform retention depth (RETENTION, or RETEN_DEPTH given a
// number), which would give the surface water it never held; a MANNING_N
// above any surface's; a TIMESTEP
// longer than the whole run (TOT_TIME, or START_DATE/START_TIME to END_TIME);
// a nutrient initial value given as a number below 0 (OV_INIT_*, ST_INIT_*,
// OV_DOC_INIT, OV_DOC_FOC, OV_DISPERSION); a KINETICS_TIMESTEP_FACTOR that
// is no whole number of 1 or more.
bool check_card_physics(const main_state& ms);

}  // namespace kavro
