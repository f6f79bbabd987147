// Dissolved constituents in channels and lakes, in process: a steady reach
// against the closed form of a chain of mixed nodes, mass conservation after
// every step through links, a lake and a structure, and the pools.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "channel_fixture.h"
#include "framework/main_state.h"
#include "transport/chan_constituents.h"
#include "transport/transport_steps.h"

namespace {

using kavro::main_state;

constexpr double step_s = 60.0;
constexpr double step_days = step_s / 86400.0;
constexpr double t0 = 2450000.0;

struct link_def {
  int ltype;
  int nodes;
  std::vector<int> up;
};

// A network of `links` (the last one the outlet) with `dx` m between nodes,
// flow area `area` m2 at every node, one contaminant.
std::unique_ptr<main_state> reach(const std::vector<link_def>& links, double dx, double area,
                                  double decay_per_s, double lake_volume = 0.0) {
  std::vector<kavro_test::link_spec> shapes;
  for (const link_def& d : links) shapes.push_back({d.ltype, d.nodes, dx, 100.0, 0.0, 2.0, 1.0, d.up});
  auto ms = kavro_test::sediment_network(shapes, {{0.002, 2.65, 1.0}}, 0.0625);
  ms->qp_vol.allocate(ms->max_nodes_per_link, ms->LINKS + 1);
  for (int l = 1; l <= ms->LINKS; ++l)
    for (int j = 1; j <= ms->nx[l]; ++j) ms->area[j][l] = ms->area_old[j][l] = area;
  if (ms->n_lakes > 0) {
    ms->lake_volume_last_chan.allocate(ms->n_lakes);
    for (int k = 1; k <= ms->n_lakes; ++k) ms->lake_volume[k] = ms->lake_volume_last_chan[k] = lake_volume;
  }
  ms->n_constituents = 1;
  ms->constituent_type.append(2, 1);
  ms->water_soil_partition_coef.append(2, 0.0);
  ms->chan_contam_on = 1;
  ms->contam_table_read = 1;
  ms->chan_contam_out_path.clear();
  ms->chan_decay_coef_uniform = decay_per_s * 86400.0;
  ms->chan_interval_days = step_days;
  ms->time_tol = 1e-8;
  ms->now = t0;
  kavro::alloc_chan_constituent_arrays(*ms);
  kavro::init_chan_constituent_mass(*ms);
  ms->chan_con_last = ms->chan_decay_last = ms->chan_decay_table_last = t0;
  ms->chan_con_next = ms->chan_decay_next = ms->chan_decay_table_next = t0 + step_days;
  return ms;
}

long row(const main_state& ms, long link, long node) { return link * ms.max_nodes_per_link + node; }

// One channel step of 60 s: q m3/s through every node, the outlet's
// volume, a point source of point_g g into node 1 of link 1, then the three
// channel constituent steps.
void channel_step(main_state& ms, long n, double point_g, double q = 1.0) {
  ms.now = t0 + static_cast<double>(n) * step_days;
  ms.next_chan_time = ms.now + step_days;
  for (long l = 1; l <= ms.LINKS; ++l)
    for (long k = 1; k <= ms.nx[l]; ++k) ms.qp_vol[k][l] = q * step_s;
  ms.chan_outlet_vol_con += q * step_s;
  ms.chan_point_inputs_on = 1;
  ms.chan_point_mass_flux[1][row(ms, 1, 1)] += point_g;
  kavro::chan_sed_contam_step(ms);
  kavro::chan_contam_decay_step(ms);
  kavro::chan_contam_transport_step(ms);
}

double node_mass_kg(const main_state& ms) {
  double m = 0.0;
  for (long l = 1; l <= ms.LINKS; ++l) {
    if (ms.ltype[l] & (32 | 64)) continue;
    for (long k = 1; k <= ms.nx[l]; ++k) m += ms.chan_node_mass[1][row(ms, l, k)];
  }
  for (long k = 1; k <= ms.n_lakes; ++k) m += ms.lake_mass[1][k];
  return m / 1000.0;
}

// A trapezoid link of 20 nodes 50 m apart holding 2 m2, 1 m3/s and 10 g/m3
// entering node 1: each step splits into sub-steps of 50 and 10 s. At steady
// state each node is a mixed volume of residence time 100 s, so node n holds
// 10 / (1 + k 100)^n; every step closes the balance.
TEST(ChannelConstituents, SteadyReachMatchesMixedNodeChainAndConserves) {
  struct case_t {
    double k;
    double first, outlet, tol;
  };
  for (const case_t& c : {case_t{1e-4, 10.0 / 1.01, 10.0 / std::pow(1.01, 20), 1e-6}, case_t{0.0, 10.0, 10.0, 1e-9}}) {
    auto ms = reach({{4, 20, {}}}, 50.0, 2.0, c.k);
    for (long n = 1; n <= 3000; ++n) {
      channel_step(*ms, n, 600.0);
      const double in = ms->chan_point_mass_total[1];
      const double out = ms->chan_out_mass_total[1] + ms->chan_decay_mass_total[1] + node_mass_kg(*ms);
      ASSERT_NEAR(out, in, 1e-12 * in) << "step " << n << " k " << c.k;
    }
    EXPECT_NEAR(ms->chan_node_conc[1][row(*ms, 1, 1)], c.first, c.tol * c.first) << "k " << c.k;
    EXPECT_NEAR(ms->chan_node_conc[1][row(*ms, 1, 20)], c.outlet, c.tol * c.outlet) << "k " << c.k;
  }
}

// Link 1 into a lake of 20,000 m3, out through a structure into the outlet
// link: the lake fills toward the inflow concentration without overshoot
// and nothing is lost or made on the way.
TEST(ChannelConstituents, LakeAndStructurePassMassWithoutLoss) {
  auto ms = reach({{4, 5, {}}, {32, 2, {1}}, {64, 2, {2}}, {4, 5, {3}}}, 50.0, 2.0, 0.0, 20000.0);
  double last = 0.0;
  for (long n = 1; n <= 600; ++n) {
    channel_step(*ms, n, 600.0);
    const double in = ms->chan_point_mass_total[1];
    const double out = ms->chan_out_mass_total[1] + node_mass_kg(*ms);
    ASSERT_NEAR(out, in, 1e-12 * in) << "step " << n;
    const double c = ms->lake_conc[1][1];
    ASSERT_GE(c, last - 1e-12) << "step " << n;
    ASSERT_LE(c, 10.0 + 1e-9) << "step " << n;
    last = c;
  }
  // Ten hours are 1.8 residence times of the lake (20,000 s).
  EXPECT_GT(last, 10.0 * (1.0 - std::exp(-600.0 * 60.0 / 20000.0)) * 0.9);
  EXPECT_NEAR(ms->chan_node_conc[1][row(*ms, 4, 5)], last, 0.05 * last);
  // Rain of 36 mm/h for an hour on 10,000 m2 of lake at 2 g/m3.
  ms->precip_conc.append(2, 0.0);
  ms->precip_conc[1] = 2.0;
  const double before = ms->lake_precip_mass_total[1];
  ms->lake_rain_vol[1] = 0.036 * 10000.0;
  channel_step(*ms, 601, 0.0);
  EXPECT_NEAR((ms->lake_precip_mass_total[1] - before) * 1000.0, 720.0, 1e-9);
}

// The pools of a node: a share of a pool gathered over a longer interval, a
// removal larger than the node's mass, and a node without water. The mass
// that left with water given to the land, or that a cell could not pay for
// the water the node drew, is paid from the node's mass at the start (before
// its flow carries it on, and at the outlet node before the outlet's pool,
// which may ask for all the node holds), the rest over the step.
TEST(ChannelConstituents, PoolsNeverDriveAMassNegative) {
  struct case_t {
    const char* what;
    double node_mass, lateral, lateral_secs, decay, outlet, dt;
    double applied, lateral_left, decay_left, outlet_left;
    double at_start;  // of `applied`, paid from the mass at the start
  };
  for (const case_t& c : {
           case_t{"half of a 600 s pool at 300 s", 0.0, 100.0, 600.0, 0.0, 0.0, 300.0, 50.0, 50.0, 0.0, 0.0, 0.0},
           case_t{"a pool within 0.5 s of the step is whole", 0.0, 100.0, 300.4, 0.0, 0.0, 300.0, 100.0, 0.0, 0.0,
                  0.0, 0.0},
           case_t{"a loss is limited to the mass", 10.0, -30.0, 60.0, 0.0, 0.0, 60.0, -10.0, -20.0, 0.0, 0.0, -10.0},
           case_t{"half a loss gathered over twice the step", 10.0, -8.0, 120.0, 0.0, 0.0, 60.0, -4.0, -4.0, 0.0, 0.0,
                  -4.0},
           case_t{"decay above the mass empties it and is dropped", 10.0, 0.0, 60.0, 30.0, 0.0, 60.0, -10.0, 0.0, 0.0,
                  0.0, 0.0},
           case_t{"the outlet node pays the land before an outlet pool above its mass", 10.0, -4.0, 60.0, 0.0, 30.0,
                  60.0, -10.0, 0.0, 0.0, 24.0, -4.0},
           case_t{"the outlet node's gain from the land comes after its outlet pool", 10.0, 5.0, 60.0, 0.0, 30.0, 60.0,
                  -5.0, 0.0, 0.0, 20.0, 0.0},
       }) {
    auto ms = reach({{4, 3, {}}}, 50.0, 2.0, 0.0);
    const bool outlet = c.outlet > 0.0;
    const long r = outlet ? row(*ms, 1, ms->nx[1]) : row(*ms, 1, 2);
    ms->chan_node_mass[1][r] = c.node_mass;
    ms->chan_qlat_mass[1][r] = c.lateral;
    ms->gst_mass_secs = c.lateral_secs;
    ms->chan_mass[1][r] = c.decay;
    ms->chan_decay_dt = c.dt;
    ms->chan_outlet_mass[1] = c.outlet;
    ms->chan_outlet_dt = c.dt;
    kavro::chan_pool_totals t;
    double at_start = 1.0;
    const double rate = kavro::chan_node_mass_balance(*ms, 1, r, c.dt, outlet, t, at_start);
    // A lateral loss is paid at the start, the rest over the step.
    EXPECT_NEAR(at_start, c.at_start, 1e-12) << c.what;
    EXPECT_NEAR(rate * c.dt + at_start, c.applied, 1e-12) << c.what;
    EXPECT_NEAR(ms->chan_qlat_mass[1][r], c.lateral_left, 1e-12) << c.what;
    EXPECT_NEAR(ms->chan_mass[1][r], c.decay_left, 1e-12) << c.what;
    EXPECT_NEAR(ms->chan_outlet_mass[1], c.outlet_left, 1e-12) << c.what;
    // What the land's books see: the lateral the node took, and no more.
    EXPECT_NEAR(t.lateral, c.lateral - c.lateral_left, 1e-12) << c.what;
    EXPECT_GE(c.node_mass + at_start, 0.0) << c.what;
    EXPECT_GE(c.node_mass + at_start + rate * c.dt, 0.0) << c.what;
  }
}

// Edge cases of a step: a dry node holds nothing, decay needs water at both
// ends of the step, no outlet water takes no outlet mass, and a step of no
// length routes nothing.
TEST(ChannelConstituents, DryNodesAndEmptyStepsMoveNothing) {
  auto ms = reach({{4, 4, {}}}, 50.0, 2.0, 1e-4);
  for (long n = 1; n <= 50; ++n) channel_step(*ms, n, 600.0);
  // Node 3 dries over the next step: nothing decays there and it ends empty.
  ms->area[3][1] = 0.0;
  const double pending_before = ms->chan_mass[1][row(*ms, 1, 3)];
  ms->now = t0 + 51 * step_days;
  ms->next_chan_time = ms->now + step_days;
  kavro::chan_contam_decay_step(*ms);
  EXPECT_EQ(ms->chan_mass[1][row(*ms, 1, 3)], pending_before);
  EXPECT_EQ(ms->chan_outlet_mass[1], 0.0);  // no outlet water since the last outlet sub-step
  kavro::chan_contam_transport_step(*ms);
  EXPECT_EQ(ms->chan_node_mass[1][row(*ms, 1, 3)], 0.0);
  EXPECT_EQ(ms->chan_node_conc[1][row(*ms, 1, 3)], 0.0);
  // A step of no length: every node keeps its mass.
  ms->area[3][1] = ms->area_old[3][1] = 2.0;
  const double before = ms->chan_node_mass[1][row(*ms, 1, 2)];
  ms->chan_con_last = ms->now;
  ms->chan_con_next = ms->now;
  kavro::chan_contam_transport_step(*ms);
  EXPECT_EQ(ms->chan_node_mass[1][row(*ms, 1, 2)], before);
}

// Sub-steps of the routing, seen through a node with no inflow draining into
// the outlet node: each converged sub-step of Courant ratio C divides its
// concentration by 1 + C, and the two nodes together keep their mass. The
// sub-step is cut to Courant 0.5, never below 0.1 s, and the last one is
// shortened to end at the step; the flow area then ends at its new value.
TEST(ChannelConstituents, SubStepsFollowTheCourantLimitAndEndAtTheStep) {
  struct case_t {
    const char* what;
    double courant, dt, area_new, factor;  // factor < 0: not checked
  };
  for (const case_t& c : {
           case_t{"Courant 2.5 at 10 s: five sub-steps of 2 s", 2.5, 10.0, 2.0, 1.0 / std::pow(1.5, 5)},
           case_t{"Courant 10 at 1 s: ten sub-steps of 0.1 s, not 20 of 0.05 s", 10.0, 1.0, 2.0, 1.0 / 1024.0},
           case_t{"Courant 0.75 at 10 s: 6.67 s then the last 3.33 s", 0.75, 10.0, 2.0, 1.0 / (1.5 * 1.25)},
           case_t{"Courant 0.4 at 10 s: one sub-step", 0.4, 10.0, 2.0, 1.0 / 1.4},
           case_t{"a growing flow area ends at its new value", 2.5, 10.0, 3.0, -1.0},
       }) {
    auto ms = reach({{4, 2, {}}}, 50.0, 2.0, 0.0);
    const double volume = 2.0 * 50.0;
    for (long k = 1; k <= 2; ++k) {
      const size_t r = static_cast<size_t>(row(*ms, 1, k));
      ms->area[k][1] = c.area_new;
      ms->qp_vol[k][1] = k == 1 ? c.courant * volume : 0.0;  // the outlet node passes nothing on
      ms->route_conc[r] = 10.0;
      ms->route_mass[r] = 10.0 * volume;
      ms->route_disp[r] = 0.0;
      ms->route_rate[r] = 0.0;
    }
    const size_t r1 = static_cast<size_t>(row(*ms, 1, 1)), r2 = static_cast<size_t>(row(*ms, 1, 2));
    kavro::route_chan_water_quality(*ms, 1, c.dt);
    if (c.factor > 0.0) {
      EXPECT_NEAR(ms->route_conc[r1], 10.0 * c.factor, 1e-5) << c.what;
    }
    EXPECT_NEAR(ms->route_mass[r1] + ms->route_mass[r2], 2.0 * 10.0 * volume, 1e-9) << c.what;
    EXPECT_NEAR(ms->area_adt[1][1], c.area_new, 1e-12) << c.what;
    EXPECT_NEAR(ms->area_adt[2][1], c.area_new, 1e-12) << c.what;
  }
}

// The routed mass of the two nodes of link 1 (g), each checked for a
// negative mass.
double two_node_mass(const main_state& ms, const char* what) {
  double held = 0.0;
  for (long k = 1; k <= 2; ++k) {
    const double m = ms.route_mass[static_cast<size_t>(row(ms, 1, k))];
    EXPECT_GE(m, 0.0) << what;
    held += m;
  }
  return held;
}

// A sub-step whose corrector has not settled after 100 passes leaves the
// next sub-step its own 100: at Courant 100 over 1 s the ten sub-steps of
// 0.1 s (the floor) do not settle in their hundred passes, and each spends
// them, not one after the first hundred are gone; each is then solved
// implicitly (node 1 keeps 1/11 of its concentration, from 1e5 g/m3, so it
// never drains so low that a sub-step settles), and the link keeps its mass.
// Without flow every sub-step settles in one pass.
TEST(ChannelConstituents, EachSubStepGetsItsOwnHundredCorrectorPasses) {
  struct case_t {
    const char* what;
    double courant;
    long least, most;  // passes; a last sliver of round-off may add a sub-step of one pass
  };
  for (const case_t& c : {case_t{"unsettled sub-steps", 100.0, 1010, 6101}, case_t{"still water", 0.0, 1, 1}}) {
    auto ms = reach({{4, 2, {}}}, 50.0, 2.0, 0.0);
    const double volume = 2.0 * 50.0, conc = 1e5;
    for (long k = 1; k <= 2; ++k) {
      const size_t r = static_cast<size_t>(row(*ms, 1, k));
      ms->qp_vol[k][1] = k == 1 ? c.courant * volume : 0.0;  // the outlet node passes nothing on
      ms->route_conc[r] = k == 1 ? conc : 0.0;
      ms->route_mass[r] = ms->route_conc[r] * volume;
    }
    kavro::route_chan_water_quality(*ms, 1, 1.0);
    EXPECT_GE(ms->route_passes, c.least) << c.what;
    EXPECT_LE(ms->route_passes, c.most) << c.what;
    const double held = two_node_mass(*ms, c.what);
    EXPECT_NEAR(held, conc * volume, 1e-12 * conc * volume) << c.what;
    if (c.courant > 0.0) {
      const double left = conc / std::pow(11.0, 10);
      EXPECT_NEAR(ms->route_conc[static_cast<size_t>(row(*ms, 1, 1))], left, 1e-6 * left) << c.what;
    }
  }
}

// A sub-step whose corrector has not settled in 100 passes is no implicit
// update: its estimate can hold a negative mass, which the node's floor
// turns into mass made. It is taken again from its start, at half the step
// and at the shortest sub-step solved implicitly link by link, so the link
// keeps exactly the mass it held. Before, the unsettled estimate was
// accepted and only the next sub-step halved: the link below, dispersing too
// strongly to settle at 0.5 s, ended with 2,000 g of its 1,000, and with
// 7.7e24 g at twice the dispersion. Flow at Courant 1 (sub-steps of 0.5 s),
// 10 g/m3 in node 1, none in node 2.
TEST(ChannelConstituents, AnUnsettledSubStepIsTakenAgainAndMakesNoMass) {
  struct case_t {
    const char* what;
    double disp;  // m2/s
  };
  for (const case_t& c :
       {case_t{"dispersion that settles", 10.0}, case_t{"dispersion too strong to settle", 1e4},
        case_t{"settling only at the shortest sub-step", 2e4},
        case_t{"settling only when solved implicitly at the shortest sub-step", 1e5},
        case_t{"dispersing further", 1e6}}) {
    auto ms = reach({{4, 2, {}}}, 50.0, 2.0, 0.0);
    const double volume = 2.0 * 50.0;
    for (long k = 1; k <= 2; ++k) {
      const size_t r = static_cast<size_t>(row(*ms, 1, k));
      ms->qp_vol[k][1] = k == 1 ? volume : 0.0;
      ms->route_conc[r] = k == 1 ? 10.0 : 0.0;
      ms->route_mass[r] = ms->route_conc[r] * volume;
      ms->route_disp[r] = c.disp;
      ms->route_rate[r] = 0.0;
    }
    kavro::route_chan_water_quality(*ms, 1, 1.0);
    const double held = two_node_mass(*ms, c.what);
    EXPECT_NEAR(held, 10.0 * volume, 1e-9) << c.what;
  }
}

// A sub-step that has not settled in 100 passes is taken again at half the
// step, and the lake's own source counts for every sub-step that ran: a lake
// fed only by its 5 g/s source gains 5 g in a step of 1 s. The link above
// disperses too strongly to settle at first and gives the lake no water.
TEST(ChannelConstituents, UnsettledSubStepGivesTheLakeItsWholeSource) {
  auto ms = reach({{4, 2, {}}, {32, 2, {1}}}, 50.0, 2.0, 0.0, 20000.0);
  const double volume = 2.0 * 50.0;
  for (long k = 1; k <= 2; ++k) {
    const size_t r = static_cast<size_t>(row(*ms, 1, k));
    ms->qp_vol[k][1] = k == 1 ? volume : 0.0;  // Courant 1: sub-steps of 0.5 s
    ms->route_conc[r] = k == 1 ? 10.0 : 0.0;
    ms->route_mass[r] = ms->route_conc[r] * volume;
    ms->route_disp[r] = 1e4;
    ms->route_rate[r] = 0.0;
  }
  ms->route_lake_conc[1] = ms->route_lake_mass[1] = 0.0;
  ms->route_lake_in[1] = ms->route_lake_out[1] = 0.0;
  ms->route_lake_rate[1] = 5.0;
  kavro::route_chan_water_quality(*ms, 1, 1.0);
  ASSERT_GT(ms->route_passes, 100);  // the first sub-step did not settle
  EXPECT_EQ(ms->route_lake_in[1], 0.0);
  EXPECT_NEAR(ms->route_lake_mass[1], 5.0, 1e-12);
}

// A node that holds 1e-4 m3 at both ends of a step of 60 s passes on the
// 9.4 m3 of land water at 10 g/m3 that it takes in (94 g): at the shortest
// sub-step of 0.1 s its throughflow is still 157 times what it holds, and the
// corrector's passes do not settle. The step's books close: the lateral mass
// and what the network held are what it holds and what left at the outlet,
// and no node holds a negative mass; so where the node's link passes its
// water through a lake of 20,000 m3 or a structure to a link of 3 nodes.
// Before, estimates floored at zero made 0.31 g (nearly dry first or middle
// node, or above the structure), and 3,585 g at the outlet node or above the
// lake, where a pass whose estimate was floored passed as settled.
TEST(ChannelConstituents, ANearlyDryNodeWithLargeThroughflowMakesNoMass) {
  struct case_t {
    const char* what;
    long dry;   // the nearly dry node of link 1's three
    int below;  // the kind of link 2 between link 1 and link 3, or 0: link 1 alone
  };
  for (const case_t& c :
       {case_t{"the first node", 1, 0}, case_t{"a middle node", 2, 0}, case_t{"the outlet node", 3, 0},
        case_t{"the last node above a lake", 3, 32}, case_t{"the last node above a structure", 3, 64}}) {
    auto ms = c.below ? reach({{4, 3, {}}, {c.below, 2, {1}}, {4, 3, {2}}}, 50.0, 2.0, 0.0, 20000.0)
                      : reach({{4, 3, {}}}, 50.0, 2.0, 0.0);
    const double full = 2.0 * 50.0, through = 9.4, gain = 94.0;
    for (long l = 1; l <= ms->LINKS; ++l) {
      for (long k = 1; k <= ms->nx[l]; ++k) {
        const long r = row(*ms, l, k);
        const bool dry = l == 1 && k == c.dry;
        if (dry) ms->area[k][l] = ms->area_old[k][l] = 1e-4 / 50.0;
        ms->qp_vol[k][l] = l > 1 || k >= c.dry ? through : 0.0;
        ms->chan_node_conc[1][r] = 5.0;
        ms->chan_node_mass[1][r] = 5.0 * (dry ? 1e-4 : full);
      }
    }
    const double held = node_mass_kg(*ms) * 1000.0;
    ms->chan_qlat_mass[1][row(*ms, 1, c.dry)] = gain;
    ms->now = t0 + step_days;
    ms->next_chan_time = ms->now + step_days;
    kavro::chan_contam_transport_step(*ms);
    for (long l = 1; l <= ms->LINKS; ++l)
      for (long k = 1; k <= ms->nx[l]; ++k)
        EXPECT_GE(ms->chan_node_mass[1][row(*ms, l, k)], 0.0) << c.what << " link " << l << " node " << k;
    EXPECT_NEAR(ms->chan_ov_mass_total[1] * 1000.0, gain, 1e-9) << c.what;
    const double left = ms->chan_out_mass_total[1] * 1000.0;
    EXPECT_GT(left, 0.0) << c.what;
    EXPECT_NEAR(node_mass_kg(*ms) * 1000.0 + left, held + gain, 1e-9 * (held + gain)) << c.what;
  }
}

// Groundwater exchange without a water table: qriv is a flow per metre of
// channel, so a node of 50 m losing 1e-4 m2/s at 10 g/m3 books
// 1e-4 x 10 x 60 x 50 = 3 g in a step of 60 s, and the node gives it up.
TEST(ChannelConstituents, GroundwaterExchangeCountsTheNodeLength) {
  auto ms = reach({{4, 3, {}}}, 50.0, 2.0, 0.0);
  ms->stream_loss_on = 1;
  ms->water_table_on = 0;
  ms->qriv.allocate(ms->max_nodes_per_link, ms->LINKS + 1);
  ms->qriv[2][1] = -1e-4;
  const long r = row(*ms, 1, 2);
  ms->chan_node_conc[1][r] = 10.0;
  ms->chan_node_mass[1][r] = 10.0 * 2.0 * 50.0;
  ms->chan_decay_gw_last = t0;
  ms->chan_decay_gw_next = t0 + step_days;
  ms->now = t0 + step_days;
  ms->next_chan_time = ms->now + step_days;
  kavro::chan_contam_decay_step(*ms);
  // The step length comes from day numbers near 2.45e6: 1e-6 relative.
  EXPECT_NEAR(ms->chan_gw_mass[1][r], -3.0, 3e-6);
  kavro::chan_contam_transport_step(*ms);
  EXPECT_NEAR(ms->chan_node_mass[1][r], 1000.0 - 3.0, 3e-6);
  EXPECT_NEAR(ms->chan_gw_mass_total[1] * 1000.0, -3.0, 3e-6);
}

// A node's losses run at a steady rate through the step while its own water
// carries its mass on: the middle node of three, holding 1,000 g at
// 10 g/m3 between clean nodes with its volume passing through in the step
// of 60 s, can give the aquifer or decay at most what its water leaves it.
// Pools it can pay are booked whole; pools beyond that empty it, and each is
// booked short by its share of what the node could not pay, so the books
// close against the mass it held. Before, the node was floored at zero with
// the pools booked whole: 184 g made from a loss of 1,000 g to the aquifer
// (or to decay, or to both).
TEST(ChannelConstituents, ANodesLossesTakeNoMoreThanItsWaterLeavesIt) {
  struct case_t {
    const char* what;
    double gw, decay;  // the node's pools (g): a loss to the aquifer, decay
    bool paid;         // the node pays them whole
  };
  for (const case_t& c : {case_t{"a loss to the aquifer it can pay", 100.0, 0.0, true},
                          case_t{"a loss to the aquifer beyond what its water leaves it", 1000.0, 0.0, false},
                          case_t{"decay beyond what its water leaves it", 0.0, 1000.0, false},
                          case_t{"both beyond what its water leaves it", 600.0, 400.0, false}}) {
    auto ms = reach({{4, 3, {}}}, 50.0, 2.0, 0.0);
    const double volume = 2.0 * 50.0;
    const long r = row(*ms, 1, 2);
    for (long k = 1; k <= 3; ++k) ms->qp_vol[k][1] = volume;
    ms->chan_node_conc[1][r] = 10.0;
    ms->chan_node_mass[1][r] = 10.0 * volume;
    ms->stream_loss_on = 1;
    ms->chan_gw_mass[1][r] = -c.gw;
    ms->chan_gw_con_dt = step_s;
    ms->chan_mass[1][r] = c.decay;
    ms->chan_decay_dt = step_s;
    ms->now = t0 + step_days;
    ms->next_chan_time = ms->now + step_days;
    kavro::chan_contam_transport_step(*ms);
    for (long k = 1; k <= 3; ++k)
      EXPECT_GE(ms->chan_node_mass[1][row(*ms, 1, k)], 0.0) << c.what << " node " << k;
    const double to_aquifer = -ms->chan_gw_mass_total[1] * 1000.0,
                 decayed = ms->chan_decay_mass_total[1] * 1000.0;
    const double left = ms->chan_out_mass_total[1] * 1000.0;
    EXPECT_GT(left, 0.0) << c.what;
    EXPECT_NEAR(node_mass_kg(*ms) * 1000.0 + left + to_aquifer + decayed, 10.0 * volume, 1e-9 * volume)
        << c.what;
    if (c.paid) {
      EXPECT_NEAR(to_aquifer, c.gw, 1e-9) << c.what;
      EXPECT_NEAR(decayed, c.decay, 1e-9) << c.what;
    } else {
      EXPECT_LT(to_aquifer + decayed, 0.9 * (c.gw + c.decay)) << c.what;
      EXPECT_NEAR(to_aquifer * c.decay, decayed * c.gw, 1e-9 * volume * volume) << c.what;
      EXPECT_NEAR(ms->chan_node_mass[1][r], 0.0, 1e-9) << c.what;
    }
  }
}

// A lake that is the outlet link discharges its own water: each step of
// 60 m3 takes 60 x the lake's concentration out of the lake and books it as
// outlet mass, so a lake of 20,000 m3 fed clean water loses 0.3 % a step.
TEST(ChannelConstituents, OutletLakeDischargesItsOwnMass) {
  auto ms = reach({{4, 3, {}}, {32, 2, {1}}}, 50.0, 2.0, 0.0, 20000.0);
  ms->lake_conc[1][1] = 5.0;
  ms->lake_mass[1][1] = 5.0 * 20000.0;
  for (long n = 1; n <= 100; ++n) {
    channel_step(*ms, n, 0.0);
    ASSERT_NEAR(ms->chan_out_mass_total[1] * 1000.0 + ms->lake_mass[1][1], 100000.0, 1e-12 * 100000.0) << "step " << n;
    ASSERT_NEAR(ms->lake_conc[1][1], 5.0 * std::pow(1.0 - 60.0 / 20000.0, static_cast<double>(n)), 1e-9) << "step " << n;
  }
  EXPECT_GT(ms->chan_out_mass_total[1], 0.1);
}

}  // namespace
