// Weather, energy, snow and frozen-ground steps of the time loop and their set-up.
#pragma once

namespace kavro {

struct main_state;
struct project_params_record;

// Grid set-up of the permafrost soil model.
void read_permafrost_soil_setup(main_state& ms);
// Grid set-up of the snow parameters: per cell from their cards or by
// elevation band (card NWSRFS_ELEV_SNOW); SNOW_TEMP_BASE and SNOW_PXTEMP.
void read_snow_band_params(main_state& ms);
// True when every temperature-index snow card given (NWSRFS_MF_MIN, _MF_MAX,
// _SCF, _FR_USE, _TIPM, _NMF, _PLWHC) lies in the range its band-file column
// is held to as well; otherwise prints "Error: card %s gives %g; it needs
// %s." for each card outside and answers false.
bool snow_cards_in_range(const project_params_record& p);
// Grid set-up: the weather station's x and y (its elevation is the grid
// set-up's station_elev).
void set_met_station_location(main_state& ms);
// Long-term runs: distances of every cell to every station and the
// elevation band of every cell.
void gage_cell_distances(main_state& ms);
// The weather file's scan, the optimisation output, the rain events and the
// event list for the host.
void init_meteorology_inputs(main_state& ms);
// Reads the next hour of weather and spreads it over the cells (long-term
// runs); ends the run when the weather data end.
void hmet_step(main_state& ms);
// True once the weather data have ended: no hour's record stands behind the
// evapotranspiration rates any more.
bool weather_ended(const main_state& ms);
// True in the pass at which a long-term run ends because its weather data
// end, once the weather has been found missing: the rest of that pass (the
// hour's evapotranspiration, the snow, the soil zone, the overland, channel
// and aquifer steps and the event's end rules) is left due to a run that
// continues this one; only the pass's rows and maps are written.
bool pass_left_to_continued_run(const main_state& ms);
// Evapotranspiration, lake evaporation, the frost index, the unfrozen soil
// water and the hourly basin averages (long-term runs).
void longterm_et_step(main_state& ms);
// Permafrost soil temperature model.
void soil_temperature_step(main_state& ms);
// Snow accumulation, canopy interception and melt.
void snow_step(main_state& ms);
// Releases melt water onto the surface.
void snowmelt_release_step(main_state& ms);
// Puts the melt release to sleep until the next rain event (for good after
// the last one): nothing waits to be released.
void sleep_melt_release(main_state& ms);
// Saturated conductivity (cm/h) of soil layer `layer` (1 to 3) of cell j of
// soil type `soil_type`, reduced where the permafrost model finds that layer
// frozen; `ks` is the layer's unfrozen conductivity. Writes the layer's
// impedance into fr_lq_wat[j][layer] of permafrost cells (their own slots only).
double frozen_conductivity_factor(main_state& ms, long j, long soil_type, double ks, int layer);

}  // namespace kavro
