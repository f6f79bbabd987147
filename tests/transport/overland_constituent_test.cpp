// Constituents on the land surface: one row per constituent, the initial
// masses, the release of pending amounts and the transport sweeps checked
// against conservation, the moments of a pulse on a uniform flow, decay in a
// still pond and the thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "input/grid_connectivity.h"
#include "transport/constituent_math.h"
#include "transport/nutrient_setup.h"
#include "transport/ov_constituent_kinetics.h"
#include "transport/ov_constituent_transport.h"
#include "transport/transport_steps.h"

namespace {

using kavro::main_state;

// A rows x cols grid of dx-metre cells numbered row by row, still water of
// depth h, `n_contam` contaminants as the table reader leaves them (rows
// already in the eight table arrays) and then added as constituents.
std::unique_ptr<main_state> constituent_grid(int rows, int cols, double dx, double h, int n_contam = 1) {
  kavro::error_rec = kavro::error_record{};
  auto ms = std::make_unique<main_state>();
  ms->rows = ms->grid_rows = rows;
  ms->cols = ms->grid_cols = cols;
  const int n = rows * cols;
  ms->n_cells = n;
  ms->dx = dx;
  ms->mask.allocate(rows + 1, cols + 1);
  int k = 0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) ms->mask[r][c] = ++k;
  for (kavro::dvec* v : {&ms->ov_depth, &ms->ov_depth_old, &ms->ov_qx, &ms->ov_qy, &ms->rain_rate, &ms->ri_eff,
                         &ms->porosity, &ms->soil_moisture})
    v->allocate(n);
  for (kavro::ivec* v : {&ms->rightcon, &ms->belowcon, &ms->abovecon, &ms->leftcon}) v->allocate(n);
  kavro::build_cell_neighbours(rows, cols, ms->rightcon, ms->belowcon, ms->abovecon, ms->leftcon, ms->mask);
  for (long j = 1; j <= n; ++j) ms->ov_depth[j] = ms->ov_depth_old[j] = h;
  ms->outlet_cell = n;
  ms->time_tol = 1.1574074074074074e-7;
  ms->now = 1000.0;
  ms->ov_contam_on = ms->ov_contam_transport_on = 1;
  ms->contam_table_read = 1;
  ms->n_contaminants = n_contam;
  for (kavro::checked_array_2d<double>* a :
       {&ms->ov_disp_table, &ms->ov_decay_table, &ms->ov_uptake_table, &ms->ov_mass_load_table, &ms->gw_cell_conc,
        &ms->ov_constituent_conc, &ms->ov_con_maxconc})
    a->add_rows(n_contam, n);
  ms->precip_conc.grow(n_contam);
  ms->water_soil_partition_coef.grow(n_contam);
  kavro::add_constituents(*ms, n_contam, n, 0, 0);
  ms->last_ov_contam_time = ms->now;
  ms->next_ov_contam_time = ms->now;
  return ms;
}

// Moves the transport clock one interval of dt seconds on and runs the step.
void transport_once(main_state& ms, double dt) {
  ms.now += dt / kavro::seconds_per_day;
  ms.next_ov_contam_time = ms.now;
  ms.ov_contam_interval_days = dt / kavro::seconds_per_day;
  kavro::ov_contam_transport_step(ms);
}

double surface_mass(const main_state& ms, int i = 1) {
  double s = 0.0;
  for (long j = 1; j <= ms.n_cells; ++j) s += ms.ov_constituent_mass[i][j];
  return s;
}

// Mass-weighted mean and variance of a coordinate of the cell centres (m).
struct moments {
  double mean, var, peak;
};
moments pulse_moments(const main_state& ms, bool along_rows) {
  double m0 = 0, m1 = 0, m2 = 0, peak = 0;
  for (int r = 1; r <= ms.rows; ++r)
    for (int c = 1; c <= ms.cols; ++c) {
      const long j = ms.mask[r][c];
      const double z = ((along_rows ? r : c) - 0.5) * ms.dx;
      const double m = ms.ov_constituent_mass[1][j];
      m0 += m;
      m1 += m * z;
      m2 += m * z * z;
      peak = std::max(peak, ms.ov_constituent_conc[1][j]);
    }
  const double mean = m1 / m0;
  return {mean, m2 / m0 - mean * mean, peak};
}

void set_block(main_state& ms, int r0, int r1, int c0, int c1, double conc) {
  const double area = ms.dx * ms.dx;
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) {
      const long j = ms.mask[r][c];
      ms.ov_constituent_conc[1][j] = conc;
      ms.ov_constituent_mass[1][j] = conc * ms.ov_depth[j] * area;
    }
}

TEST(ConstituentSetup, OneRowPerConstituentAndInitialMasses) {
  auto ms = constituent_grid(2, 2, 10.0, 0.02, 2);
  EXPECT_EQ(ms->n_constituents, 2);
  for (const kavro::checked_array_2d<double>* a :
       {&ms->ov_disp_table, &ms->ov_decay_table, &ms->ov_constituent_conc, &ms->ov_con_maxconc, &ms->gw_cell_conc,
        &ms->ov_mass_load_table, &ms->ov_constituent_mass, &ms->ov_decay_cell_mass})
    EXPECT_EQ(a->size(), 2) << a->name();
  EXPECT_EQ(ms->precip_conc.size(), 2);
  EXPECT_EQ(ms->water_soil_partition_coef.size(), 2);
  EXPECT_EQ(ms->constituent_type[2], 1);

  // Table values: decay per day, 50 g/m3 on the water, a dry cell.
  for (long j = 1; j <= 4; ++j) {
    ms->ov_decay_table[1][j] = 1.0;
    ms->ov_constituent_conc[1][j] = 50.0;
  }
  ms->ov_depth[4] = 0.0;
  kavro::init_soil_constituent_mass(*ms);
  EXPECT_NEAR(ms->ov_decay_table[1][1], 1.1574074e-5, 1e-12);
  EXPECT_DOUBLE_EQ(ms->ov_constituent_mass[1][1], 100.0);
  EXPECT_EQ(ms->ov_constituent_mass[1][4], 0.0);
  EXPECT_EQ(ms->ov_constituent_conc[1][4], 0.0);
  EXPECT_DOUBLE_EQ(ms->OV_MASS_INIT[1], 0.3);

  // A later call (the nutrients) adds rows only for the new constituents.
  kavro::add_constituents(*ms, 9, ms->n_cells, 1, 0);
  EXPECT_EQ(ms->n_constituents, 11);
  EXPECT_EQ(ms->ov_constituent_conc.size(), 11);
  EXPECT_EQ(ms->first_nsm_constituent, 3);
  EXPECT_EQ(ms->constituent_type[3], 2);
  EXPECT_DOUBLE_EQ(ms->ov_constituent_mass[1][1], 100.0);
}

TEST(ConstituentSetup, SoilLayerOneHoldsTheLoad) {
  kavro::error_rec = kavro::error_record{};
  auto ms = std::make_unique<main_state>();
  ms->n_cells = 2;
  ms->dx = 10.0;
  ms->ov_contam_on = ms->ov_contam_transport_on = 1;
  ms->soil_contam_on = 1;
  ms->green_ampt_on = 1;
  ms->mixing_layer_depth_cm = 5.0;
  ms->n_soil_layers = 1;
  for (kavro::dvec* v : {&ms->ov_depth, &ms->porosity}) v->allocate(2);
  for (long j = 1; j <= 2; ++j) ms->porosity[j] = 0.45;
  ms->ov_mass_load_table.add_rows(1, 2);
  ms->ov_mass_load_table[1][1] = ms->ov_mass_load_table[1][2] = 10.0;  // mg/kg
  kavro::add_constituents(*ms, 1, 2, 0, 0);
  kavro::init_soil_constituent_mass(*ms);
  EXPECT_NEAR(ms->soil_mass[1][1][1], 72.875, 1e-9);
  EXPECT_NEAR(ms->ov_mass_load_table[1][2], 72.875, 1e-9);
  EXPECT_NEAR(ms->OV_LAND_MASS_INIT[1], 2 * 0.072875, 1e-12);
  EXPECT_NEAR(kavro::soil_dissolved_fraction(0.30, 0.45, 2.0), 0.0933126, 1e-7);
}

TEST(ConstituentKinetics, EdgeCases) {
  // Release of pending amounts against their own interval.
  struct release_case {
    double x, t, amount, expected;
  };
  for (const release_case& c : {release_case{300, 600, 8.0, 4.0}, release_case{600, 600.4, 8.0, 8.0},
                                release_case{10, 10, 3.0, 3.0}, release_case{0, 0, 2.0, 2.0}})
    EXPECT_DOUBLE_EQ(kavro::release_fraction(c.x, c.t, c.amount), c.expected) << c.x << " " << c.t;

  // 36 mm/h on a 10 m cell for 100 s at concentration 1 adds 0.1 g.
  auto ms = constituent_grid(1, 1, 10.0, 0.0);
  ms->precip_conc[1] = 1.0;
  kavro::size_constituent_work(*ms);
  ms->con_rain_depth[1] = 36.0 / 3.6e6 * 100.0;  // as the rain step books it
  kavro::precip_constituent_load(*ms, 1);
  EXPECT_NEAR(ms->ov_constituent_mass[1][1], 0.1, 1e-15);
  EXPECT_NEAR(ms->ov_precip_dmt[1], 0.1, 1e-15);  // booked as it enters the water
  EXPECT_NEAR(ms->ov_constituent_conc[1][1], 1.0, 1e-12);  // 1 mm of water at concentration 1

  // A decay sink larger than the cell mass empties the cell and its accumulator.
  auto pond = constituent_grid(1, 1, 10.0, 0.1);
  set_block(*pond, 1, 1, 1, 1, 2.0);  // 20 g
  pond->ov_decay_cell_mass[1][1] = 50.0;
  pond->decay_secs = 10.0;
  transport_once(*pond, 10.0);
  EXPECT_EQ(pond->ov_constituent_mass[1][1], 0.0);
  EXPECT_EQ(pond->ov_decay_cell_mass[1][1], 0.0);
  EXPECT_DOUBLE_EQ(pond->OV_MASS_DECAY[1], 0.02);
}

// The kinetics step books what it moves in its own step. Between the events
// of a long-term run no transport step follows it: a rain load or a dried
// surface's mass waiting for one was booked into the next event, whose
// block then lost more than it held (-5 % and -464 % on a drawn valley
// under Richards columns).
TEST(ConstituentKinetics, RainLoadAndDriedSurfacesAreBookedInTheirStep) {
  auto ms = constituent_grid(1, 2, 10.0, 0.0);
  ms->precip_conc[1] = 2.0;
  ms->rain_active = 0;
  ms->con_rain_waiting = 1;  // rain that ended inside the step
  kavro::size_constituent_work(*ms);
  ms->con_rain_depth[1] = 0.001;  // 1 mm on cell 1: 0.1 m3 at 2 g/m3
  ms->ov_depth[1] = 0.001;
  // Cell 2 dried by infiltration with 5 g on it.
  ms->ov_constituent_mass[1][2] = 5.0;
  ms->ov_infil_vol_con[2] = 0.2;
  ms->ov_kin_infil_next = ms->now;
  ms->ov_kin_table_next = ms->ov_kin_table2_next = ms->now + 1.0;
  const double before_in = ms->OV_PRECIP_MASS[1], before_out = ms->OV_INFIL_MASS[1];
  kavro::ov_constituent_kinetics_step(*ms);
  EXPECT_DOUBLE_EQ(ms->OV_PRECIP_MASS[1] - before_in, 0.0002);
  EXPECT_DOUBLE_EQ(ms->event_ov_precip_mass[1], 0.0002);
  EXPECT_DOUBLE_EQ(ms->OV_INFIL_MASS[1] - before_out, 0.005);
  EXPECT_DOUBLE_EQ(ms->event_ov_infil_mass[1], 0.005);
  EXPECT_EQ(ms->ov_constituent_mass[1][2], 0.0);
  EXPECT_EQ(ms->ov_precip_dmt[1], 0.0);
  EXPECT_EQ(ms->ov_infil_dmt[1], 0.0);
}

TEST(ConstituentTransport, PulseOnUniformFlowInOneDirection) {
  for (double disp : {0.0, 0.5}) {
    auto ms = constituent_grid(100, 1, 10.0, 0.05);
    for (long j = 1; j <= ms->n_cells; ++j) {
      ms->ov_qy[j] = 0.05;
      ms->ov_disp_table[1][j] = disp;
    }
    set_block(*ms, 21, 25, 1, 1, 100.0);
    const double m0 = surface_mass(*ms);
    ASSERT_DOUBLE_EQ(m0, 2500.0);
    const moments a = pulse_moments(*ms, true);
    for (int s = 0; s < 300; ++s) transport_once(*ms, 10.0);
    const moments b = pulse_moments(*ms, true);
    EXPECT_NEAR(surface_mass(*ms) / m0, 1.0, 1e-12);
    EXPECT_NEAR(b.mean - a.mean, 300.0, 300.0 * 1e-9);
    EXPECT_NEAR(a.var, 200.0, 1e-9);
    // Numerical spreading v dx t, plus 2 D t with dispersion (whose far
    // tail meets the closed upper edge).
    EXPECT_NEAR(b.var, 3200.0 + 2.0 * disp * 3000.0, disp == 0.0 ? 3200.0 * 1e-9 : 6200.0 * 1e-6) << disp;
    if (disp == 0.0) {
      EXPECT_NEAR(b.peak, 35.1639, 1e-4);
    }
  }
}

TEST(ConstituentTransport, PulseOnUniformFlowInTwoDirections) {
  auto ms = constituent_grid(60, 60, 10.0, 0.05);
  for (long j = 1; j <= ms->n_cells; ++j) {
    ms->ov_qx[j] = 0.04;
    ms->ov_qy[j] = 0.03;
  }
  set_block(*ms, 6, 9, 6, 9, 100.0);
  const double m0 = surface_mass(*ms);
  ASSERT_DOUBLE_EQ(m0, 8000.0);
  const moments ay = pulse_moments(*ms, true), ax = pulse_moments(*ms, false);
  // The routing alternates its order call by call, and the transport takes
  // the order of the routing's last call.
  int follows = 0;
  for (int s = 0; s < 150; ++s) {
    ms->ov_toggle = ms->ov_toggle == 1 ? 2 : 1;
    transport_once(*ms, 10.0);
    follows += ms->ov_contam_toggle == ms->ov_toggle;
  }
  EXPECT_EQ(follows, 150);
  const moments by = pulse_moments(*ms, true), bx = pulse_moments(*ms, false);
  EXPECT_NEAR(surface_mass(*ms) / m0, 1.0, 1e-12);
  EXPECT_NEAR(bx.mean - ax.mean, 120.0, 120.0 * 1e-9);
  EXPECT_NEAR(by.mean - ay.mean, 90.0, 90.0 * 1e-9);
  EXPECT_NEAR(ax.var, 125.0, 1e-9);
  EXPECT_NEAR(bx.var, 1325.0, 1325.0 * 1e-9);
  EXPECT_NEAR(by.var, 1025.0, 1025.0 * 1e-9);
  EXPECT_NEAR(bx.peak, 21.9131, 1e-4);
}

// The mass crosses each face at the rate its water did over the span. The
// ADE scheme leaves its span's mean flows in ov_qx/ov_qy, but with channel
// or overland lakes its last sub-step's: there the transport takes the mean
// flows from the span's face volumes. A pulse on a mean flow of 0.05 m3/s
// (last sub-step 0.2 m3/s) through 0.05 m of water on 10 m cells moves
// 0.1 m/s x 3,000 s in every case.
TEST(ConstituentTransport, MassMovesWithTheSpansMeanFaceFlows) {
  struct case_t {
    const char* what;
    int channel_lakes, overland_lakes;
    double last_q;  // the flow ov_qy holds (m3/s)
  };
  for (const case_t& c : {case_t{"no lakes: the routing's mean flows", 0, 0, 0.05},
                          case_t{"channel lakes: the span's volumes", 1, 0, 0.2},
                          case_t{"overland lakes: the span's volumes", 0, 1, 0.2}}) {
    auto ms = constituent_grid(100, 1, 10.0, 0.05);
    ms->overtype = 2;
    ms->ov_vol_x.allocate(ms->n_cells);
    ms->ov_vol_y.allocate(ms->n_cells);
    for (long j = 1; j <= ms->n_cells; ++j) {
      ms->ov_qy[j] = c.last_q;
      ms->ov_vol_y[j] = 0.05 * 10.0;
    }
    ms->overland_lake_on = c.overland_lakes;
    if (c.channel_lakes) {
      ms->lakes_on = 1;
      ms->n_lakes = 1;
      ms->lake_mask.allocate(ms->n_cells);
      ms->new_flooded_grid.allocate(ms->n_cells);
      kavro::alloc_dmat_zero(ms->lake_conc, 1, 1, "lake_conc");
      kavro::alloc_dmat_zero(ms->lake_ov_inflow_mass, 1, 1, "lake_ov_inflow_mass");
    }
    set_block(*ms, 21, 25, 1, 1, 100.0);
    const double m0 = surface_mass(*ms);
    const moments a = pulse_moments(*ms, true);
    for (int s = 0; s < 300; ++s) transport_once(*ms, 10.0);
    const moments b = pulse_moments(*ms, true);
    EXPECT_NEAR(surface_mass(*ms) / m0, 1.0, 1e-12) << c.what;
    EXPECT_NEAR(b.mean - a.mean, 300.0, 300.0 * 1e-9) << c.what;
  }
}

TEST(ConstituentTransport, DecayInAStillPondIsExactPerStep) {
  auto ms = constituent_grid(4, 4, 5.0, 0.1);
  const double k = 1.0 / kavro::seconds_per_day;
  for (long j = 1; j <= ms->n_cells; ++j) {
    ms->ov_decay_table[1][j] = k;
    ms->ov_constituent_conc[1][j] = 50000.0;
    ms->ov_constituent_mass[1][j] = 50000.0 * 0.1 * 25.0;
  }
  ms->ov_kin_table2_last = ms->now;
  const double dt = 60.0;
  for (int s = 0; s < 20; ++s) {
    const double before = surface_mass(*ms);
    ms->now += dt / kavro::seconds_per_day;
    ms->ov_kin_table2_next = ms->now;
    ms->next_ov_contam_time = ms->now;
    ms->ov_contam_interval_days = dt / kavro::seconds_per_day;
    kavro::ov_constituent_kinetics_step(*ms);
    kavro::ov_contam_transport_step(*ms);
    EXPECT_NEAR(surface_mass(*ms), before * (1.0 - k * dt), 1e-12 * before);
    EXPECT_NEAR(ms->OV_MASS_DECAY[1] * 1000.0 + surface_mass(*ms), 16 * 125000.0, 1e-6);
  }
}

// A direction whose span would move more than half of a cell's mass out
// of it is split into equal sub-steps. A tracer in the middle cell of a
// three-cell column with a through flow keeps (1 - r/n + r^2/(2 n^2))^n of
// its mass after n predictor-corrector passes (r = q x / (h dx^2), the
// upper cell deep and clean): one pass up to r = 0.5, ceil(r / 0.5) beyond.
TEST(ConstituentTransport, LongSpansSplitIntoCourantSubSteps) {
  struct case_t {
    double r;
    int passes;
  };
  for (const case_t& c : {case_t{0.25, 1}, case_t{0.5, 1}, case_t{0.8, 2}, case_t{3.0, 6}}) {
    const double dx = 10.0, area = 100.0, h = 0.01, x = 600.0;
    auto ms = constituent_grid(3, 1, dx, h);
    const double q = c.r * h * area / x;
    ms->ov_qy[1] = ms->ov_qy[2] = q;
    ms->ov_depth[1] = 10.0 * h;                  // after the span; it held q x more before
    ms->ov_depth[3] = h + q * x / area;          // the water it gained
    ms->ov_constituent_mass[1][1] = 0.0;
    set_block(*ms, 2, 2, 1, 1, 100.0);
    const double m2 = ms->ov_constituent_mass[1][2];
    transport_once(*ms, x);
    const double s = c.r / c.passes;
    const double kept = std::pow(1.0 - s + 0.5 * s * s, c.passes);
    EXPECT_NEAR(ms->ov_constituent_mass[1][2] / m2, kept, 1e-13) << c.r;
    EXPECT_NEAR(surface_mass(*ms) / m2, 1.0, 1e-13) << c.r;
    EXPECT_EQ(ms->event_ov_neg_mass[1], 0.0) << c.r;
  }
}

// Long spans on thin sheets of water: a clean front pushed through a tracer
// (the flow of a span is six times each cell's water) and rain water of even
// concentration on a plane whose depths follow its face flows in both
// directions. No mass is cut for going negative, the closed plane keeps its
// mass, and water of one concentration keeps it.
TEST(ConstituentTransport, LongSpansOnThinSheetsConserveMass) {
  struct case_t {
    const char* what;
    int rows, cols;
    bool front;
  };
  for (const case_t& c : {case_t{"clean front through a tracer", 20, 1, true},
                          case_t{"even rain water on a plane", 8, 7, false}})
  for (int order : {1, 2}) {
    const double dx = 10.0, area = 100.0, x = 600.0, f = x / area;
    auto ms = constituent_grid(c.rows, c.cols, dx, 0.01);
    ms->ov_toggle = order;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int r = 1; r <= c.rows; ++r)
      for (int k = 1; k <= c.cols; ++k) {
        const long j = ms->mask[r][k];
        ms->ov_qy[j] = r < c.rows ? (c.front ? 0.01 : 0.01 * u(gen)) : 0.0;
        ms->ov_qx[j] = k < c.cols ? 0.01 * u(gen) : 0.0;
        ms->ov_disp_table[1][j] = c.front ? 0.0 : 0.2;
      }
    // Depths after the span, and the water each cell held before it.
    std::vector<double> before(static_cast<size_t>(ms->n_cells) + 1);
    for (long j = 1; j <= ms->n_cells; ++j) {
      const double in = (ms->abovecon[j] ? ms->ov_qy[ms->abovecon[j]] : 0.0) +
                        (ms->leftcon[j] ? ms->ov_qx[ms->leftcon[j]] : 0.0);
      const double out = ms->ov_qy[j] + ms->ov_qx[j];
      ms->ov_depth[j] = c.front ? (j == 1 ? 0.01 : j == ms->n_cells ? 0.01 + f * in : 0.01) : 0.002 + f * in;
      before[j] = ms->ov_depth[j] - f * (in - out);
      ASSERT_GT(before[j], 0.0);
      const double conc = c.front ? (j > ms->n_cells / 2 ? 100.0 : 0.0) : 50.0;
      ms->ov_constituent_conc[1][j] = conc;
      ms->ov_constituent_mass[1][j] = conc * before[j] * area;
    }
    const double m0 = surface_mass(*ms);
    transport_once(*ms, x);
    EXPECT_EQ(ms->event_ov_neg_mass[1], 0.0) << c.what << " order " << order;
    EXPECT_NEAR(surface_mass(*ms) / m0, 1.0, 1e-12) << c.what << " order " << order;
    if (!c.front) {
      for (long j = 1; j <= ms->n_cells; ++j)
        EXPECT_NEAR(ms->ov_constituent_conc[1][j], 50.0, 50.0 * 1e-10) << "cell " << j << " order " << order;
    }
  }
}

// Water of one concentration stays at it where cells dry out or fill up
// within a span: a cell the routing empties passes on all its mass with its
// water; a cell the routing's first pass filled and its second drained is
// swept in that order, so it never seems to give water before it had any;
// and a cell dry at the start of the span has no concentration to disperse
// against until water reaches it. Where evaporation took water from a cell
// since the last step (its mass stays, the concentration carried is the last
// step's), the sweeps start from the concentration its water has now:
// dispersion between it and a neighbour whose water holds as much moves
// nothing. Cells numbered row by row; every face flow
// moves `moved` metres of water over the span (x: toward the right
// neighbour, y: toward the one below), and the routing's toggle reads 2
// after a call that swept the columns first.
TEST(ConstituentTransport, EvenWaterStaysEvenWhereCellsDryOrFillWithinASpan) {
  struct face {
    long cell;
    bool y;
    double moved;
  };
  struct case_t {
    const char* what;
    int rows, cols;
    std::vector<double> before;  // depth of each cell at the span's start (m)
    std::vector<face> faces;
    int routing_toggle;
    double dispersion;                // m2/s on every cell
    std::vector<double> carried = {};     // concentration each cell carries from the last step (default 50 g/m3)
    std::vector<double> evaporated = {};  // depth each cell lost since the last step (m), none by default
    double even_at = 50.0;                // the concentration of every cell's water
  };
  const std::vector<case_t> cases = {
      {"a cell drains to nothing into the next", 1, 3, {0.01, 0.01, 0.01}, {{1, false, 0.01}, {2, false, 0.003}},
       1, 0.0},
      {"filled across the columns, drained down the rows", 2, 2, {0.02, 0.0, 0.01, 0.01},
       {{1, false, 0.01}, {2, true, 0.005}}, 2, 0.0},
      {"filled down the rows, drained across the columns", 2, 2, {0.02, 0.01, 0.0, 0.01},
       {{1, true, 0.01}, {3, false, 0.005}}, 1, 0.0},
      {"the same, dispersing", 2, 2, {0.02, 0.0, 0.01, 0.01}, {{1, false, 0.01}, {2, true, 0.005}}, 2, 1.0},
      {"a dry cell between two wet ones fills from one of them", 1, 3, {0.01, 0.0, 0.01},
       {{1, false, 0.004}}, 1, 1.0},
      {"evaporation since the last step", 1, 2, {0.01, 0.008}, {}, 2, 1.0, {50.0, 62.5}, {0.002, 0.0}, 62.5},
  };
  const double dx = 10.0, area = dx * dx, x = 60.0, conc = 50.0;
  for (const case_t& c : cases) {
    auto ms = constituent_grid(c.rows, c.cols, dx, 0.0);
    ms->ov_toggle = c.routing_toggle;
    std::vector<double> after = c.before;
    after.insert(after.begin(), 0.0);  // cell numbers from 1
    for (size_t k = 0; k < c.evaporated.size(); ++k) after[k + 1] -= c.evaporated[k];
    for (const face& f : c.faces) {
      const long to = f.y ? ms->belowcon[f.cell] : ms->rightcon[f.cell];
      ASSERT_GT(to, 0) << c.what;
      (f.y ? ms->ov_qy : ms->ov_qx)[f.cell] = f.moved * area / x;
      after[static_cast<size_t>(f.cell)] -= f.moved;
      after[static_cast<size_t>(to)] += f.moved;
    }
    for (long j = 1; j <= ms->n_cells; ++j) {
      const double h0 = c.before[static_cast<size_t>(j - 1)];
      ms->ov_depth[j] = std::max(after[static_cast<size_t>(j)], 0.0);
      ms->ov_depth_old[j] = h0;
      const double carried = c.carried.empty() ? conc : c.carried[static_cast<size_t>(j - 1)];
      ms->ov_constituent_conc[1][j] = h0 > 0.0 ? carried : 0.0;
      ms->ov_constituent_mass[1][j] = carried * h0 * area;
      ms->ov_disp_table[1][j] = c.dispersion;
    }
    const double m0 = surface_mass(*ms);
    transport_once(*ms, x);
    EXPECT_EQ(ms->event_ov_neg_mass[1], 0.0) << c.what;
    EXPECT_NEAR(surface_mass(*ms), m0, m0 * 1e-12) << c.what;
    for (long j = 1; j <= ms->n_cells; ++j) {
      if (ms->ov_depth[j] > 0.0)
        EXPECT_NEAR(ms->ov_constituent_conc[1][j], c.even_at, c.even_at * 1e-10) << c.what << ", cell " << j;
      else
        EXPECT_NEAR(ms->ov_constituent_mass[1][j], 0.0, m0 * 1e-12) << c.what << ", dry cell " << j;
    }
  }
}

TEST(ConstituentTransport, SameBitsForOneAndFourThreads) {
  std::vector<std::vector<double>> results;
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    auto ms = constituent_grid(120, 80, 10.0, 0.05, 2);
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 1; i <= 2; ++i)
      for (long j = 1; j <= ms->n_cells; ++j) {
        ms->ov_qx[j] = 0.05 * u(gen);
        ms->ov_qy[j] = 0.05 * u(gen);
        ms->ov_disp_table[i][j] = u(gen);
        ms->ov_constituent_conc[i][j] = 100.0 * u(gen);
        ms->ov_constituent_mass[i][j] = ms->ov_constituent_conc[i][j] * 0.05 * 100.0;
        ms->ov_decay_cell_mass[i][j] = u(gen);
      }
    ms->decay_secs = 10.0;
    for (int s = 0; s < 50; ++s) transport_once(*ms, 10.0);
    std::vector<double> out;
    for (int i = 1; i <= 2; ++i) {
      for (long j = 1; j <= ms->n_cells; ++j) out.push_back(ms->ov_constituent_mass[i][j]);
      out.push_back(ms->OV_MASS_DECAY[i]);
      out.push_back(ms->event_ov_neg_mass[i]);
    }
    results.push_back(out);
  }
  omp_set_num_threads(omp_get_num_procs());
  ASSERT_EQ(results[0].size(), results[1].size());
  EXPECT_EQ(0, std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)));
}

}  // namespace

namespace {

// Point sources add their water since the last constituent step to the
// cell, or to the boundary outflow at a cell that holds its level; a
// source of no water moves no clock.
TEST(ConstituentPointSources, WaterGoesToTheCellOrTheHeldBoundary) {
  auto ms = constituent_grid(1, 3, 10.0, 0.1);
  ms->ov_contam_on = 1;
  ms->ov_point_source_on = 1;
  ms->ov_point_q.allocate(3);
  ms->time_tol = 1e-9;
  ms->now = 10.0;
  ms->last_ov_contam_time = 10.0 - 600.0 / 86400.0;
  ms->next_ov_contam_time = 10.0;
  ms->precip_period = 1.0 / 24.0;
  ms->precip_period_start = 10.0 - 1.0 / 24.0;
  ms->precip_period_end = 11.0;
  ms->next_infil_time = 11.0;
  ms->last_infil_time = 9.5;
  kavro::point_source_inflow_step(*ms);
  EXPECT_EQ(ms->precip_period_end, 11.0) << "no water, no clock moved";
  EXPECT_EQ(ms->vol_ov_point_sources_total, 0.0);

  ms->ov_boundary_on = 1;
  ms->boundary_type.allocate(3);
  ms->boundary_type[3] = 2;
  ms->ov_point_q[1] = 0.01;
  ms->ov_point_q[3] = 0.02;
  kavro::point_source_inflow_step(*ms);
  EXPECT_NEAR(ms->ov_depth[1], 0.1 + 0.01 * 600.0 / 100.0, 1e-12);
  EXPECT_DOUBLE_EQ(ms->ov_depth[3], 0.1);
  EXPECT_NEAR(ms->vol_ov_head_bound_out_total, 12.0, 1e-9);
  EXPECT_NEAR(ms->vol_ov_point_sources_total, 18.0, 1e-9);
  EXPECT_NEAR(ms->vol_ov_point_sources, 18.0, 1e-9);
  EXPECT_NEAR(ms->precip_period_end, 10.0 + 1.0 / 24.0, 1e-12);
  EXPECT_NEAR(ms->next_infil_time, 10.0 + 1.0 / 24.0, 1e-12);
}

}  // namespace
