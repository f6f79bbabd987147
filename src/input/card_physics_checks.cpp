#include "input/card_physics_checks.h"

#include <cmath>
#include <cstdio>

#include "framework/main_state.h"
#include "framework/run_clock.h"
#include "framework/units.h"
#include "hydromet/hydromet_steps.h"
#include "input/card_value_checks.h"
#include "input/project_card_actions.h"
#include "input/project_cards.h"
#include "transport/nutrient_seams.h"

namespace kavro {

namespace {

constexpr double max_manning_n = 10.0;

// The nutrient initial values given as numbers on their cards: a
// concentration, the organic-carbon fraction or the dispersion coefficient
// below 0 would start the run with negative mass on every cell or node, which
// the budgets then book as if it were there.
bool nutrient_values_in_range(const nsm_model& m) {
  static_assert(static_cast<int>(project_card::ov_dispersion) - static_cast<int>(project_card::ov_init_no2) ==
                nsm_ov_input_count - 1);
  static_assert(static_cast<int>(project_card::st_init_do) - static_cast<int>(project_card::st_init_no2) ==
                nsm_species_count - 1);
  bool ok = true;
  const auto refuse = [&ok](project_card first, int entry, double value) {
    const char* what = entry < nsm_species_count ? "an initial concentration (g/m3)"
                       : entry == 9              ? "a dissolved organic carbon concentration (g/m3)"
                       : entry == 10             ? "an organic-carbon fraction"
                                                 : "a dispersion coefficient";
    const auto card = static_cast<project_card>(static_cast<int>(first) + entry);
    std::printf("Error: card %s gives %g; %s cannot be negative.\n", card_label(card).c_str(), value, what);
    ok = false;
  };
  for (int e = 0; e < nsm_ov_input_count; ++e)
    if (m.ov_input_kind[e] == nsm_input_uniform && m.ov_input_value[e] < 0.0)
      refuse(project_card::ov_init_no2, e, m.ov_input_value[e]);
  for (int e = 0; e < nsm_species_count; ++e)
    if (m.st_input_kind[e] == nsm_input_uniform && m.st_input_value[e] < 0.0)
      refuse(project_card::st_init_no2, e, m.st_input_value[e]);
  return ok;
}

}  // namespace

bool check_card_physics(const main_state& ms) {
  const project_params_record& p = ms.project_params;
  const run_params_record& rp = ms.run_params;
  bool ok = true;

  if (p.use_retention && p.retention < 0.0) {
    double uniform = 0.0;
    const char* card = leading_real(p.reten_depth, uniform) ? "RETEN_DEPTH" : "RETENTION";
    std::printf("Error: card %s gives the retention depth %g mm: a depression holds water, it cannot give "
                "any; the depth must not be negative.\n",
                card, p.retention);
    ok = false;
  }

  // Manning n in s/m^(1/3): no surface is rougher than 10.
  if (p.use_manning_n && p.manning_n > max_manning_n) {
    std::printf("Error: card MANNING_N gives %g; no surface has a Manning n above %g.\n", p.manning_n,
                max_manning_n);
    ok = false;
  }

  // One step longer than the whole run steps past its end at once.
  if (rp.timestep > 0.0 && rp.tot_time > 0 && rp.timestep > rp.tot_time * 60.0) {
    std::printf("Error: card TIMESTEP gives %g s, longer than the whole run of %d minutes (card TOT_TIME).\n",
                rp.timestep, rp.tot_time);
    ok = false;
  }
  if (rp.timestep > 0.0 && rp.end_year != 0 && rp.start_year != 0) {
    const double span_s = (julian_date(rp.end_year, rp.end_month, rp.end_day, rp.end_hour, rp.end_minute, 0.0) -
                           julian_date(rp.start_year, rp.start_month, rp.start_day, rp.start_hour, rp.start_minute,
                                       0.0)) *
                          86400.0;
    // An end at or before the start would give a run of one step.
    if (!(span_s > 0.0)) {
      std::printf("Error: card END_TIME gives %d %d %d %d:%02d, not after the start %d %d %d %d:%02d (cards "
                  "START_DATE and START_TIME).\n",
                  rp.end_year, rp.end_month, rp.end_day, rp.end_hour, rp.end_minute, rp.start_year, rp.start_month,
                  rp.start_day, rp.start_hour, rp.start_minute);
      ok = false;
    }
    if (span_s > 0.0 && rp.timestep > span_s + 0.01) {
      std::printf("Error: card TIMESTEP gives %g s, longer than the whole run of %g s from START_DATE to "
                  "END_TIME.\n",
                  rp.timestep, span_s);
      ok = false;
    }
  }

  // Where the sun stands: a place on the earth and its clock.
  const struct {
    const char* card;
    double value, low, high;
    bool given;
  } place[] = {{"LATITUDE", rp.latitude, -90.0, 90.0, true},
               {"LONGITUDE", rp.longitude, -180.0, 180.0, true},
               {"GMT", rp.gmt, -12.0, 14.0, rp.gmt_given != 0}};
  for (const auto& c : place) {
    if (!c.given || (c.value >= c.low && c.value <= c.high)) continue;
    std::printf("Error: card %s gives %g; it must lie between %g and %g.\n", c.card, c.value, c.low, c.high);
    ok = false;
  }

  // A snow pack holds no negative water; the melt factor's low season cannot
  // melt more than its high season.
  if (p.init_swe_kind == 3 && p.init_swe_depth < 0.0) {
    std::printf("Error: card INIT_SWE_DEPTH gives %g; a snow pack cannot hold less than no water.\n",
                p.init_swe_depth);
    ok = false;
  }
  // The air temperature at or below which rain falls as snow, and the one
  // above which the pack melts: no air is colder than absolute zero (-300
  // turned every flake of a run into rain).
  const struct {
    const char* card;
    bool given;
    double value;
  } snow_temperatures[] = {{"SNOW_PXTEMP", p.use_snow_pxtemp != 0, p.snow_pxtemp},
                           {"SNOW_TEMP_BASE", p.use_snow_temp_base != 0, p.snow_temp_base}};
  for (const auto& c : snow_temperatures) {
    if (!c.given || c.value >= -kelvin) continue;
    std::printf("Error: card %s gives %g C, below absolute zero (-%.2f C); it needs an air temperature.\n",
                c.card, c.value, kelvin);
    ok = false;
  }
  if (p.use_nwsrfs_mf_min && p.use_nwsrfs_mf_max && p.nwsrfs_mf_min > p.nwsrfs_mf_max) {
    std::printf("Error: card NWSRFS_MF_MIN gives %g, above the %g of card NWSRFS_MF_MAX; the smallest melt factor "
                "cannot exceed the largest.\n",
                p.nwsrfs_mf_min, p.nwsrfs_mf_max);
    ok = false;
  }
  // The frozen-ground index grows by the day's frost and decays under snow
  // by exp(-0.4 CFGI_K depth): a negative CFGI_K grows it without bound (NaN
  // or 1e33 in the maps), a negative CFGI_INDEX freezes every cell from the
  // first hour whatever the weather. SINGLE_UNSAT_SAT is the share of the
  // pores the soil above the water table starts with full. The melt factor
  // of the radiation snow model scales the melt: below 0 it melts nothing.
  const struct {
    const char* card;
    double value, low, high;
    const char* what;
  } shares[] = {{"CFGI_K", p.cfgi_k, 0.0, HUGE_VAL, "a snow insulation coefficient of 0 or more"},
                {"CFGI_INDEX", p.cfgi_index, 0.0, HUGE_VAL, "a frozen-ground index of 0 or more"},
                {"SINGLE_UNSAT_SAT", p.single_unsat_sat, 0.0, 1.0, "a saturation from 0 to 1"},
                {"NWSRFS_MF_CONSTANT", p.nwsrfs_mf_constant, 0.0, HUGE_VAL,
                 "a melt factor (mm/C per 6 h) of 0 or more"}};
  for (const auto& c : shares) {
    if (c.value >= c.low && c.value <= c.high) continue;
    std::printf("Error: card %s gives %g; it needs %s.\n", c.card, c.value, c.what);
    ok = false;
  }
  // The share of the water standing above the bank that one channel step
  // may spill onto a cell: a negative share draws the cell's water into the
  // channel over the bank (the cell went dry and below), 0 (or no value)
  // spills nothing whatever the flood, and more than 1 spills water from
  // below the bank.
  if (p.use_overbank_max_dv && !(p.overbank_max_dv > 0.0 && p.overbank_max_dv <= 1.0)) {
    std::printf(
        "Error: card OVERBANK_MAX_DV gives %g; it needs the share of the channel water above the bank "
        "that one step may spill, above 0 and at most 1.\n",
        p.overbank_max_dv);
    ok = false;
  }
  // The fixed lapse rate (K/m) by which the cells cool with height above the
  // weather station. Beyond the autoconvective rate g/R (0.0342 K/m) the air
  // aloft would be denser than the air below it, whichever way it turns; a
  // rate given in K per km (6.5 for 0.0065) put cells 540 m above the station
  // 3,500 C below it.
  const double autoconvective_rate = gravity / 287.04;
  if (p.use_yes_dalr_flag && !(std::fabs(p.yes_dalr_flag) <= autoconvective_rate)) {
    std::printf(
        "Error: card YES_DALR_FLAG gives the lapse rate %g K/m; air cools or warms with height by at most "
        "%.4f K/m (6.5 K per km is 0.0065).\n",
        p.yes_dalr_flag, autoconvective_rate);
    ok = false;
  }
  // The canopy's seasons by month: leafless up to the spring month and from
  // the fall month on, in full leaf from the summer's start to its end. The
  // months run in that order within one calendar year; a month beyond 1 to
  // 12, a month left out or the seasons out of order left the canopy
  // leafless all year.
  if (p.use_seasonal_rs && p.seasonal_rs_spring > 0) {
    const struct {
      const char* card;
      int month;
    } season[] = {{"SEASONAL_RS_SPRING", p.seasonal_rs_spring},
                  {"SEASONAL_RS_SUMMER_START", p.seasonal_rs_summer_start},
                  {"SEASONAL_RS_SUMMER_END", p.seasonal_rs_summer_end},
                  {"SEASONAL_RS_FALL", p.seasonal_rs_fall}};
    bool months = true;
    for (const auto& c : season) {
      if (c.month >= 1 && c.month <= 12) continue;
      std::printf(
          "Error: card %s gives month %d (0 when the card is not given); with SEASONAL_RS_SPRING the "
          "canopy's seasons need a month from 1 to 12 on each of SEASONAL_RS_SPRING, "
          "SEASONAL_RS_SUMMER_START, SEASONAL_RS_SUMMER_END and SEASONAL_RS_FALL.\n",
          c.card, c.month);
      months = ok = false;
    }
    for (int k = 1; months && k < 4; ++k) {
      if (season[k - 1].month <= season[k].month) continue;
      std::printf(
          "Error: card %s gives month %d, after the month %d of card %s; the canopy's seasons run "
          "spring, summer start, summer end, fall within one calendar year.\n",
          season[k - 1].card, season[k - 1].month, season[k].month, season[k].card);
      ok = false;
      break;
    }
  }
  // The temperature-index pack's cards, held to the ranges of their
  // elevation-band columns.
  if (!snow_cards_in_range(p)) ok = false;
  if (p.nsm_model && !nutrient_values_in_range(*p.nsm_model)) ok = false;
  // The factor times the constituent interval is how far ahead the next
  // kinetics sub-step lies, and a sub-step runs when the clock stands on
  // it: at 0 or below it lies at or before the present, at a fraction of
  // an interval (1.5, 0.3) between the model's steps; either way it is
  // never reached and the decay and exchange stop after their first
  // sub-step (a drawn valley's tracer decayed 0.00 kg against 0.07 kg).
  const double kf = p.kinetics_timestep_factor;
  if (!(kf >= 1.0 && kf == std::floor(kf))) {
    std::printf(
        "Error: card KINETICS_TIMESTEP_FACTOR gives %g; the constituent kinetics sub-steps fall on the "
        "model's steps only a whole number of constituent intervals apart, so the factor must be a whole "
        "number of 1 or more.\n",
        kf);
    ok = false;
  }
  // The soil temperature's own step is a whole number of seconds: 0 s or a
  // fraction of one is a step it cannot take (it solved at every model step
  // instead, whatever the card meant).
  if (p.use_kotu_timestep && !(p.kotu_timestep >= 1.0 && p.kotu_timestep == std::floor(p.kotu_timestep))) {
    std::printf(
        "Error: card KOTU_TIMESTEP gives %g s; the soil temperature steps by a whole number of seconds, "
        "1 or more.\n",
        p.kotu_timestep);
    ok = false;
  }
  return ok;
}

}  // namespace kavro
