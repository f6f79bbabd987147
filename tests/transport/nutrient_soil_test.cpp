// The nutrient soil pools: their place among the constituent soil planes,
// and the exchange of the top-layer pools with the surface water in a closed
// box, checked for conservation and against any thread count.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "transport/constituent_math.h"
#include "transport/nutrient_seams.h"
#include "transport/nutrient_setup.h"
#include "transport/nutrient_soil.h"
#include "transport/transport_steps.h"

namespace {

using kavro::main_state;

struct nutrient_box {
  std::unique_ptr<kavro::nsm_model> model = kavro::nsm_model_init();
  std::unique_ptr<main_state> ms = std::make_unique<main_state>();
  long b = 0;  // first nutrient constituent
};

// n Green-Ampt cells of 10 m with `layers` soil layers, one contaminant
// before the thirteen nutrient entries.
nutrient_box nutrient_cells(long n, int layers) {
  kavro::error_rec = kavro::error_record{};
  nutrient_box box;
  main_state& ms = *box.ms;
  ms.nsm = box.model.get();
  ms.n_cells = static_cast<int>(n);
  ms.dx = 10.0;
  ms.ov_contam_on = ms.ov_contam_transport_on = ms.soil_contam_on = ms.nutrients_on = 1;
  ms.green_ampt_on = 1;
  ms.mixing_layer_depth_cm = 5.0;
  ms.n_soil_layers = layers;
  ms.time_tol = 1.1574074074074074e-7;
  ms.now = 1000.0;
  for (kavro::dvec* v : {&ms.ov_depth, &ms.porosity, &ms.soil_moisture}) v->allocate(n);
  kavro::alloc_dmat_zero(ms.soil_layer_theta, n, layers, "soil_layer_theta");
  kavro::alloc_dmat_zero(ms.soil_layer_thetas, n, layers, "soil_layer_thetas");
  for (long j = 1; j <= n; ++j) {
    ms.porosity[j] = 0.45;
    ms.soil_moisture[j] = 0.30;
  }
  kavro::add_constituents(ms, 1, static_cast<int>(n), 0, 0);
  kavro::add_constituents(ms, 9, static_cast<int>(n), 1, 0);
  box.b = ms.first_nsm_constituent;
  return box;
}

// Limits of the exchange's tests: up to 3 g of what is on offer, or none.
double limit_3g(double a, double, double) { return std::min(a, 3.0); }
double limit_0(double, double, double) { return 0.0; }

TEST(NutrientSoil, PoolsAreTheSoilPlanesOfTheNutrientRowsInLabelOrder) {
  nutrient_box box = nutrient_cells(4, 2);
  main_state& ms = *box.ms;
  int kind2 = 0, kind3 = 0;
  for (long c = 1; c <= ms.n_constituents; ++c) {
    kind2 += ms.constituent_type[c] == 2;
    kind3 += ms.constituent_type[c] == 3;
  }
  EXPECT_EQ(kind2, 9);
  EXPECT_EQ(kind3, 4);
  EXPECT_EQ(box.b, 2);
  ASSERT_EQ(ms.soil_mass.size(), 14);
  kavro::nsm_soil& soil = box.model->soil;
  // Organic Active Nitrogen is label 4, stored after Organic Fresh Nitrogen.
  EXPECT_EQ(&kavro::nsm_soil_pool_of(soil, 4), &soil.nitrogen[3]);
  kavro::nsm_soil_pool_of(soil, 4).amount[3][1] = 1.0;
  EXPECT_EQ(ms.soil_mass[box.b + 4][3][1], 1.0);
  for (int label = 0; label < kavro::nsm_pool_count; ++label) {
    kavro::nsm_soil_pool_of(soil, label).amount[2][2] = 10.0 + label;
    EXPECT_EQ(ms.soil_mass[box.b + label][2][2], 10.0 + label) << label;
    EXPECT_FALSE(ms.soil_mass.owns_plane(box.b + label));
  }
  EXPECT_TRUE(ms.soil_mass.owns_plane(1));
  EXPECT_TRUE(ms.soil_conc.owns_plane(box.b));
}

// Top layers: Ammonium 10, Nitrate 4, Organic Active N 2, Mineral Solution
// P 1, Organic Active P 0.5, Organic Stable N 7 g; a second layer, where the
// box has one, 100 g of each pool.
void fill_pools(nutrient_box& box) {
  kavro::nsm_soil& soil = box.model->soil;
  const std::vector<std::pair<int, double>> top = {{2, 10.0}, {3, 4.0}, {4, 2.0}, {8, 1.0}, {10, 0.5}, {6, 7.0}};
  for (long i = 1; i <= box.ms->n_cells; ++i) {
    if (box.ms->n_soil_layers >= 2)
      for (int label = 0; label < kavro::nsm_pool_count; ++label) kavro::nsm_soil_pool_of(soil, label).amount[i][2] = 100.0;
    for (const auto& [label, g] : top) kavro::nsm_soil_pool_of(soil, label).amount[i][1] = g;
  }
}

TEST(NutrientSoil, ExchangeOffersTheTopLayerUpToTheLimitOnce) {
  nutrient_box box = nutrient_cells(3, 2);
  main_state& ms = *box.ms;
  fill_pools(box);
  const long b = box.b;
  kavro::nsm_soil_exchange_cells(ms, 0.01, ms.porosity, limit_0);
  for (long c = 1; c <= ms.n_constituents; ++c)
    for (long i = 1; i <= 3; ++i) {
      EXPECT_EQ(ms.ov_uptake_cell_mass[c][i], 0.0);
      EXPECT_EQ(ms.soil_to_ov_mass[c][i], 0.0);
    }
  kavro::nsm_soil_exchange_cells(ms, 0.01, ms.porosity, limit_3g);
  // species row, pool row, amount
  const struct {
    int species, pool;
    double g;
  } offered[] = {{2, 2, 3.0}, {1, 3, 3.0}, {3, 4, 2.0}, {5, 8, 1.0}, {4, 10, 0.5}};
  for (long i = 1; i <= 3; ++i) {
    double surface = 0.0, soil = 0.0;
    for (const auto& o : offered) {
      EXPECT_EQ(ms.ov_uptake_cell_mass[b + o.species][i], o.g);
      EXPECT_EQ(ms.soil_to_ov_mass[b + o.pool][i], o.g);
    }
    for (long c = 1; c <= ms.n_constituents; ++c) {
      surface += ms.ov_uptake_cell_mass[c][i];
      soil += ms.soil_to_ov_mass[c][i];
    }
    // Organic Stable Nitrogen and the second layer are never offered.
    EXPECT_EQ(surface, 9.5);
    EXPECT_EQ(soil, 9.5);
    EXPECT_EQ(ms.soil_to_ov_mass[b + 6][i], 0.0);
  }
  // Before the soil step takes them off the pools, the grams offered are
  // not offered again: Nitrate 3, then 1, then 0.
  const long no3 = b + 1;
  double before = ms.ov_uptake_cell_mass[no3][1];
  for (double expected : {1.0, 0.0}) {
    kavro::nsm_soil_exchange_cells(ms, 0.01, ms.porosity, limit_3g);
    EXPECT_EQ(ms.ov_uptake_cell_mass[no3][1] - before, expected);
    before = ms.ov_uptake_cell_mass[no3][1];
  }
  EXPECT_EQ(ms.soil_to_ov_mass[b + 3][1], 4.0);
}

// What the pools offer plus what stays in them is the same before and after
// the soil step applies the offers; no pool goes negative.
TEST(NutrientSoil, ClosedBoxKeepsEveryPairsMass) {
  nutrient_box box = nutrient_cells(5, 1);
  main_state& ms = *box.ms;
  kavro::init_soil_constituent_mass(ms);
  ms.soil_contam_last = ms.now;
  fill_pools(box);
  const long b = box.b;
  const int pairs[][2] = {{2, 2}, {1, 3}, {3, 4}, {5, 8}, {4, 10}};
  auto total = [&](long i, const int* p) {
    return ms.ov_constituent_mass[b + p[0]][i] + ms.ov_uptake_cell_mass[b + p[0]][i] +
           ms.soil_mass[b + p[1]][i][1] - ms.soil_to_ov_mass[b + p[1]][i];
  };
  std::vector<double> start;
  for (long i = 1; i <= 5; ++i)
    for (const auto& p : pairs) start.push_back(total(i, p));
  for (int round = 0; round < 4; ++round) {
    for (int k = 0; k < 3; ++k) kavro::nsm_soil_exchange_cells(ms, 0.01, ms.porosity, limit_3g);
    ms.now += 600.0 / kavro::seconds_per_day;
    ms.soil_contam_next = ms.now;
    ms.next_et_time = ms.now + 600.0 / kavro::seconds_per_day;
    kavro::soil_contam_step(ms);
    size_t n = 0;
    for (long i = 1; i <= 5; ++i)
      for (const auto& p : pairs) {
        EXPECT_NEAR(total(i, p), start[n], 1e-12 * start[n]) << round << " " << i << " " << p[1];
        EXPECT_GE(ms.soil_mass[b + p[1]][i][1], 0.0);
        ++n;
      }
  }
  // Every pool was emptied into its species.
  EXPECT_EQ(ms.soil_mass[b + 3][1][1], 0.0);
  EXPECT_EQ(ms.ov_uptake_cell_mass[b + 1][1], 4.0);
}

TEST(NutrientSoil, ExchangeIsBitwiseTheSameForAnyThreadCount) {
  const int saved = omp_get_max_threads();
  std::vector<std::vector<double>> results;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    nutrient_box box = nutrient_cells(20000, 1);
    main_state& ms = *box.ms;
    kavro::nsm_soil& soil = box.model->soil;
    for (long i = 1; i <= ms.n_cells; ++i)
      for (int label = 0; label < kavro::nsm_pool_count; ++label)
        kavro::nsm_soil_pool_of(soil, label).amount[i][1] = std::fmod(i * 0.37 + label, 5.0);
    for (int k = 0; k < 3; ++k) kavro::nsm_soil_exchange_cells(ms, 0.01, ms.porosity, limit_3g);
    std::vector<double> r;
    for (long c = 1; c <= ms.n_constituents; ++c)
      for (long i = 1; i <= ms.n_cells; ++i) {
        r.push_back(ms.ov_uptake_cell_mass[c][i]);
        r.push_back(ms.soil_to_ov_mass[c][i]);
      }
    results.push_back(std::move(r));
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(results[0], results[1]);
}

// The flushing rule itself, for a 1,000 g pool under a top layer whose
// pores hold W = 1 cm x 0.45 = 4.5 mm of water.
TEST(NutrientSoil, RainFlushesThePoolByThePoreWaterItPassesThrough) {
  const double W = 0.0045;
  EXPECT_EQ(kavro::nsm_exchange_limit(1000.0, 0.0, W), 0.0);
  EXPECT_NEAR(kavro::nsm_exchange_limit(1000.0, W, W), 632.1206, 5e-5);
  // Two exchanges over the halves give what one over the whole does.
  const double first = kavro::nsm_exchange_limit(1000.0, W / 2, W);
  const double second = kavro::nsm_exchange_limit(1000.0 - first, W / 2, W);
  EXPECT_NEAR(first, 393.4693, 5e-5);
  EXPECT_NEAR(second, 238.6512, 5e-5);
  EXPECT_NEAR(first + second, kavro::nsm_exchange_limit(1000.0, W, W), 1e-9 * 632.12);
  // No pool gives more than it holds, however hard it rains.
  EXPECT_LE(kavro::nsm_exchange_limit(1000.0, 100.0, W), 1000.0);
  EXPECT_EQ(kavro::nsm_exchange_limit(0.0, W, W), 0.0);
}

// One cell (mixing layer 1 cm, porosity 0.45) with 1,000 g of Ammonium on
// its top layer: no rain moves nothing; 40 mm/h over 300 s flushes 523.2 g;
// 400 g already offered leave 600 g on offer.
TEST(NutrientSoil, TheStepOffersWhatTheRainFlushes) {
  const auto box_with_ammonium = [](double pending) {
    nutrient_box box = nutrient_cells(1, 1);
    box.ms->mixing_layer_depth_cm = 1.0;
    kavro::nsm_soil_pool_of(box.model->soil, 2).amount[1][1] = 1000.0;
    box.ms->soil_to_ov_mass[box.b + 2][1] = pending;
    return box;
  };
  const double five_min = 300.0 / kavro::seconds_per_day;
  kavro::dvec rain;
  rain.allocate(1);
  {
    nutrient_box box = box_with_ammonium(0.0);
    kavro::nsm_soil_exchange_step(*box.ms, five_min, rain);
    EXPECT_EQ(box.ms->ov_uptake_cell_mass[box.b + 2][1], 0.0);
  }
  rain[1] = 40.0;
  {
    nutrient_box box = box_with_ammonium(0.0);
    kavro::nsm_soil_exchange_step(*box.ms, five_min, rain);
    EXPECT_NEAR(box.ms->ov_uptake_cell_mass[box.b + 2][1], 523.2, 0.05);
    EXPECT_EQ(box.ms->soil_to_ov_mass[box.b + 2][1], box.ms->ov_uptake_cell_mass[box.b + 2][1]);
  }
  {
    nutrient_box box = box_with_ammonium(400.0);
    kavro::nsm_soil_exchange_step(*box.ms, five_min, rain);
    EXPECT_NEAR(box.ms->ov_uptake_cell_mass[box.b + 2][1], 0.5232 * 600.0, 0.05);
  }
}

}  // namespace
