// Contaminants in the soil layers: partition by Kd, first-order loss of the
// dissolved share, static soil concentrations and the exchange with the
// surface water, checked against the closed form and conservation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "transport/constituent_math.h"
#include "transport/nutrient_setup.h"
#include "transport/soil_constituents.h"
#include "transport/transport_steps.h"

namespace {

using kavro::main_state;

// Green-Ampt cells of 10 m with a 5 cm mixing layer, porosity 0.45, water
// content 0.30, one contaminant of Kd 2 L/kg, decay 1/day and a load of
// 10 mg/kg: 72.875 g in layer 1 of each cell.
std::unique_ptr<main_state> soil_cells(long n) {
  kavro::error_rec = kavro::error_record{};
  auto ms = std::make_unique<main_state>();
  ms->n_cells = static_cast<int>(n);
  ms->dx = 10.0;
  ms->ov_contam_on = ms->ov_contam_transport_on = ms->soil_contam_on = 1;
  ms->contam_table_read = 1;
  ms->green_ampt_on = 1;
  ms->mixing_layer_depth_cm = 5.0;
  ms->n_soil_layers = 1;
  ms->time_tol = 1.1574074074074074e-7;
  ms->now = 1000.0;
  for (kavro::dvec* v : {&ms->ov_depth, &ms->porosity, &ms->soil_moisture}) v->allocate(n);
  kavro::alloc_dmat_zero(ms->soil_layer_theta, n, 1, "soil_layer_theta");
  kavro::alloc_dmat_zero(ms->soil_layer_thetas, n, 1, "soil_layer_thetas");
  for (long j = 1; j <= n; ++j) {
    ms->porosity[j] = 0.45;
    ms->soil_moisture[j] = 0.30;
  }
  for (kavro::checked_array_2d<double>* a : {&ms->ov_decay_table, &ms->ov_mass_load_table, &ms->soil_kd_table})
    a->add_rows(1, n);
  for (long j = 1; j <= n; ++j) {
    ms->ov_decay_table[1][j] = 1.0;
    ms->ov_mass_load_table[1][j] = 10.0;
    ms->soil_kd_table[1][j] = 2.0;
  }
  kavro::add_constituents(*ms, 1, static_cast<int>(n), 0, 0);
  kavro::init_soil_constituent_mass(*ms);
  ms->soil_contam_last = ms->now;
  return ms;
}

void soil_step(main_state& ms, double dt) {
  ms.now += dt / kavro::seconds_per_day;
  ms.soil_contam_next = ms.now;
  ms.next_et_time = ms.now + dt / kavro::seconds_per_day;
  kavro::soil_contam_step(ms);
}

TEST(SoilConstituents, DissolvedShareDecaysOverADay) {
  for (int fixed : {0, 1}) {
    auto ms = soil_cells(3);
    ms->soil_static_conc_on = fixed;
    ASSERT_NEAR(ms->soil_mass[1][2][1], 72.875, 1e-12);
    for (int s = 0; s < 24; ++s) soil_step(*ms, 3600.0);
    const double fd = 0.30 / (0.55 * 2.0 * 2.65 + 0.30);
    EXPECT_NEAR(ms->soil_frac_dissolved_all[1][2][1], 0.0933126, 1e-7);
    const double scheme = 72.875 * std::pow(1.0 - fd / 24.0, 24);
    if (fixed) {
      EXPECT_DOUBLE_EQ(ms->soil_mass[1][2][1], 72.875);
      EXPECT_NEAR(ms->soil_decay_mass_total[1], 3 * 24 * 72.875 * fd / 24.0 / 1000.0, 1e-12);
    } else {
      EXPECT_NEAR(ms->soil_mass[1][2][1], 66.37040, 1e-5);
      EXPECT_NEAR(ms->soil_mass[1][2][1], scheme, 1e-10);
      EXPECT_NEAR(ms->soil_decay_mass_total[1] * 1000.0 + 3 * ms->soil_mass[1][2][1], 3 * 72.875, 1e-10);
      EXPECT_NEAR(ms->ov_mass_load_table[1][2], ms->soil_mass[1][2][1], 1e-15);
    }
  }
}

TEST(SoilConstituents, ExchangeWithTheSurfaceIsBookedOnce) {
  auto ms = soil_cells(2);
  double added = 0.0, released = 0.0;
  for (int s = 0; s < 10; ++s) {
    ms->ov_to_soil_mass[1][1] = 2.0;   // infiltrated
    ms->soil_to_ov_mass[1][2] = 1.5;   // released to the surface water
    ms->soil_to_ov_mass[1][1] = -0.5;  // taken from the surface water
    added += 2.0 + 0.5;
    released += 1.5;
    soil_step(*ms, 600.0);
  }
  const double soil = ms->soil_mass[1][1][1] + ms->soil_mass[1][2][1];
  EXPECT_NEAR(soil + ms->soil_decay_mass_total[1] * 1000.0, 2 * 72.875 + added - released, 1e-10);
  EXPECT_NEAR(ms->soil_infil_mass_total[1], 0.020, 1e-15);
  EXPECT_NEAR(ms->soil_to_ov_mass_total[1], 0.010, 1e-15);
  EXPECT_EQ(ms->ov_to_soil_mass[1][1], 0.0);
  EXPECT_EQ(ms->soil_to_ov_mass[1][2], 0.0);
}

// The soil step's nutrient clock measures its interval in seconds in a field
// of its own; the nutrient clock of the kinetics (days) is left alone.
TEST(SoilConstituents, NutrientClockKeepsItsOwnInterval) {
  auto ms = soil_cells(2);
  ms->nutrients_on = 1;
  ms->et_interval_days = 1.0 / 24.0;
  ms->nsm_time_days = 0.25;
  ms->soil_nsm_last = ms->now;
  for (int s = 0; s < 3; ++s) {
    ms->soil_nsm_next = ms->now + 1800.0 / kavro::seconds_per_day;
    soil_step(*ms, 1800.0);
    EXPECT_NEAR(ms->soil_nsm_interval, 1800.0, 1e-4);
    EXPECT_EQ(ms->nsm_time_days, 0.25);
    EXPECT_EQ(ms->soil_nsm_last, ms->now);
    EXPECT_NEAR(ms->soil_nsm_next, ms->now + 1.0 / 24.0, 1e-12);
  }
}

}  // namespace

namespace {

// The layered soil (layers of 10 and 20 cm, porosities 0.4 and 0.3) with
// 3 cm of water in the upper zone and 4 cm in the lower: each constituent
// layer takes its share of its zone, and the part below the water table is
// full. A mixing layer of 4 cm splits the first layer in two.
TEST(SoilConstituents, LayeredSoilMoistureFromTheZonesAndTheWaterTable) {
  struct moisture_case {
    double mixing_cm, table_depth_cm;  // depth to the water table; < 0: none
    double theta[4], sat[4];
  };
  const moisture_case cases[] = {
      {0.0, -1.0, {0, 0.3, 0.2, 0}, {0, 0.4, 0.3, 0}},
      {0.0, 5.0, {0, (3.0 + 5.0 * 0.4) / 10.0, 0.3, 0}, {0, 0.4, 0.3, 0}},
      {0.0, 20.0, {0, 0.3, (10.0 * 0.3 + 4.0) / 20.0, 0}, {0, 0.4, 0.3, 0}},
      {4.0, -1.0, {0, 0.3, 0.3, 0.2}, {0, 0.4, 0.4, 0.3}},
      {4.0, 8.0, {0, 4.0 / 8.0 * 3.0 / 4.0, ((8.0 - 4.0) * 3.0 / 8.0 + 2.0 * 0.4) / 6.0, 0.3}, {0, 0.4, 0.4, 0.3}},
      {4.0, 0.0, {0, 0.4, 0.4, 0.3}, {0, 0.4, 0.4, 0.3}},
  };
  for (const moisture_case& c : cases) {
    auto ms = std::make_unique<main_state>();
    ms->n_cells = 1;
    ms->multi_layer_ga_on = 1;
    ms->mixing_layer_depth_cm = c.mixing_cm;
    ms->n_soil_layers = c.mixing_cm > 0.0 ? 3 : 2;
    ms->water_table_on = c.table_depth_cm >= 0.0;
    for (kavro::dvec* v : {&ms->soil_water_cm, &ms->soil_water2_cm, &ms->elevation, &ms->elevgw, &ms->porosity,
                           &ms->soil_moisture})
      v->allocate(1);
    ms->soiltype.allocate(1);
    ms->soiltype[1] = 1;
    kavro::soil_type_params& st = ms->soil_type_table[1];
    st.layer_depth[1] = 10.0;
    st.layer_depth[2] = 20.0;
    st.layer_porosity[1] = 0.4;
    st.layer_porosity[2] = 0.3;
    ms->soil_water_cm[1] = 3.0;
    ms->soil_water2_cm[1] = 4.0;
    ms->elevation[1] = 100.0;
    ms->elevgw[1] = 100.0 - c.table_depth_cm / 100.0;
    kavro::alloc_dmat_zero(ms->soil_layer_theta, 1, ms->n_soil_layers, "soil_layer_theta");
    kavro::alloc_dmat_zero(ms->soil_layer_thetas, 1, ms->n_soil_layers, "soil_layer_thetas");
    kavro::fill_layer_moisture_table(*ms);
    for (int k = 1; k <= ms->n_soil_layers; ++k) {
      EXPECT_NEAR(ms->soil_layer_theta[1][k], c.theta[k], 1e-12) << c.mixing_cm << " " << c.table_depth_cm << " " << k;
      EXPECT_NEAR(ms->soil_layer_thetas[1][k], c.sat[k], 1e-12) << c.mixing_cm << " " << c.table_depth_cm << " " << k;
    }
  }
}

}  // namespace
