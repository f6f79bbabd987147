// The split of a channel node's or lake's total contaminant mass between the
// water and the suspended fine sediment: the dissolved share is
// 1 / (1 + Kd c 1e-6) for Kd in L/kg and c in mg/L.
#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "framework/error_record.h"
#include "transport/chan_constituents.h"
#include "transport/transport_steps.h"

namespace {

using namespace kavro_test;

// A link of three nodes into a lake link and on through a structure to the
// outlet, one fine and one sand class, one contaminant of partition Kd.
std::unique_ptr<kavro::main_state> attached_network(double kd) {
  kavro::error_rec = kavro::error_record{};
  auto ms = sediment_network({{4, 3, 10.0, 100.0, 0.01, 2.0, 1.0, {}},
                              {32, 2, 10.0, 99.0, 0.0, 2.0, 1.0, {1}},
                              {64, 2, 10.0, 99.0, 0.0, 2.0, 1.0, {2}},
                              {4, 3, 10.0, 98.0, 0.01, 2.0, 1.0, {3}}},
                             {{0.002, 2.65, 0.5}, {0.5, 2.65, 0.5}}, 0.0625);
  ms->n_constituents = 1;
  ms->constituent_type.append(2, 1);
  ms->water_soil_partition_coef.append(2, kd);
  ms->chan_contam_on = ms->sed_contam_on = 1;
  ms->chan_contam_out_path.clear();
  kavro::alloc_chan_constituent_arrays(*ms);
  return ms;
}

TEST(ChannelSorbedSplit, DissolvedShareFollowsKdAndSuspendedLoad) {
  auto ms = attached_network(1000.0);
  ASSERT_EQ(ms->n_fine_classes, 1);
  const int fine = ms->ov_sed->sed_class[1];
  struct case_t {
    const char* what;
    int node;
    double area, sed_mg_l, dissolved;
  };
  const case_t cases[] = {
      {"1,000 mg/L at Kd 1,000 L/kg keeps half dissolved", 1, 2.0, 1000.0, 0.5},
      {"no suspended sediment keeps it all dissolved", 2, 2.0, 0.0, 1.0},
      {"a node without water is not split", 3, 0.0, 1000.0, 0.25},
  };
  for (const case_t& c : cases) {
    const long r = node_row(*ms, 1, c.node);
    ms->area[c.node][1] = c.area;
    ms->chan_sed_conc[r][fine] = ms->chan_sed_conc[r][0] = c.sed_mg_l;
    ms->ch_wash_vol[c.node][1][1] = c.sed_mg_l * c.area * 10.0 / ms->sed_particle_density[fine];
    ms->chan_tot_node_mass[1][r] = 100.0;
    ms->chan_node_fraction_dissolved[1][r] = 0.25;
  }
  kavro::chan_node_sorbed_split(*ms, 1);
  for (const case_t& c : cases) {
    const long r = node_row(*ms, 1, c.node);
    EXPECT_NEAR(ms->chan_node_fraction_dissolved[1][r], c.dissolved, 1e-12) << c.what;
    if (c.area > 0.0 && c.sed_mg_l > 0.0) {
      // The attached mass per m3 of sediment times the sediment volume is
      // the attached share of the total.
      EXPECT_NEAR(ms->chan_sed_contam_node_conc[1][r][fine] * ms->ch_wash_vol[c.node][1][1],
                  (1.0 - c.dissolved) * 100.0, 1e-9)
          << c.what;
    }
  }
}

TEST(ChannelSorbedSplit, LakeWithHalfItsMassOnSediment) {
  auto ms = attached_network(2000.0);
  ms->SS_conc_lake[1][1] = 500.0;
  ms->SS_vol_lake[1][1] = 1.0;
  ms->lake_tot_mass[1][1] = 80.0;
  kavro::lake_sorbed_split(*ms, 1);
  EXPECT_NEAR(ms->lake_fraction_dissolved[1][1], 0.5, 1e-12);
  EXPECT_NEAR(ms->lake_sed_contam_conc[1][1][ms->ov_sed->sed_class[1]], 40.0, 1e-12);
}

// Attached mass moves with the suspended sediment down a three-node outlet
// link and out: what the nodes hold (attached, dissolved or pending) plus
// what left at the outlet stays the mass they started with.
TEST(ChannelSorbedSplit, AttachedTransportKeepsTheTotal) {
  auto ms = attached_network(1000.0);
  const int fine = ms->ov_sed->sed_class[1];
  // Only link 4 (the outlet link) carries water and sediment.
  for (int k = 1; k <= 3; ++k) {
    const long r = node_row(*ms, 4, k);
    ms->area[k][4] = ms->area_old[k][4] = 2.0;
    ms->chan_sed_conc[r][fine] = ms->chan_sed_conc[r][0] = 1000.0;
    ms->ch_wash_vol[k][4][1] = 1000.0 * 20.0 / ms->sed_particle_density[fine];
    ms->chan_tot_node_mass[1][r] = 100.0 * k;
    ms->qsmax[r][1] = 1e-5;
  }
  ms->now = 2450000.0;
  ms->chan_con_last = ms->now - 60.0 / 86400.0;
  ms->chan_con_next = ms->now;
  ms->time_tol = 1e-8;
  auto held = [&] {
    double m = 0.0;
    for (int k = 1; k <= 3; ++k) {
      const long r = node_row(*ms, 4, k);
      m += ms->chan_tot_node_mass[1][r] + ms->chan_node_mass[1][r] + ms->chan_node_sed_source_mass[1][r];
    }
    return m;
  };
  const double start = held();
  for (int step = 0; step < 5; ++step) {
    kavro::chan_sed_contam_step(*ms);
    EXPECT_NEAR(held() + ms->chan_sed_contam_out_total[1] * 1000.0, start, 1e-12 * start) << "step " << step;
    // The dissolved share returns to the total before the next split.
    for (int k = 1; k <= 3; ++k) {
      const long r = node_row(*ms, 4, k);
      ms->chan_tot_node_mass[1][r] += ms->chan_node_mass[1][r] + ms->chan_node_sed_source_mass[1][r];
      ms->chan_node_mass[1][r] = ms->chan_node_sed_source_mass[1][r] = 0.0;
    }
  }
  EXPECT_GT(ms->chan_sed_contam_out_total[1], 0.0);
}

}  // namespace
