// The split of a channel node's or lake's total contaminant mass between the
// water and the suspended fine sediment: the dissolved share is
// 1 / (1 + Kd c 1e-6) for Kd in L/kg and c in mg/L.
#include <gtest/gtest.h>

#include "channel/channel_sediment.h"
#include "channel_fixture.h"
#include "framework/error_record.h"
#include "transport/chan_constituents.h"
#include "transport/sed_attached_contam.h"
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

// The fine sediment a cell gives to the channel takes its attached mass
// along: the suspended volume at the cell's attached concentration, out of
// the cell's attached store, and the settled volume at the sorbed
// concentration of the top soil's fine share, out of the soil store; neither
// store gives more than it holds, and sand carries none. What leaves the
// cells is what the nodes receive, and the channel's attached step books it
// as lateral inflow.
TEST(ChannelSorbedSplit, LateralSedimentCarriesItsAttachedMassIntoTheChannel) {
  auto ms = attached_network(1000.0);
  const int fine = ms->ov_sed->sed_class[1], sand = ms->ov_sed->sed_class[2];
  const int cells = ms->n_cells, classes = ms->sed_control.n_sed_classes;
  kavro::alloc_dmat_zero(ms->sed_contam_susp_mass, 1, cells, "sed_contam_susp_mass");
  kavro::alloc_d3d_zero(ms->sed_contam_class_conc, 1, cells, classes, "sed_contam_class_conc");
  // Cell 1 gives all to node 1 of link 1, cell 2 half to node 2; cell 2
  // holds less attached mass than its sediment would carry.
  ms->n_gst_cells = 2;
  ms->gst_ncellsingrid.allocate(2);
  for (kavro::imat* m : {&ms->gst_link, &ms->gst_node, &ms->gst_gnum}) kavro::alloc_imat_zero(*m, 2, 1, "gst");
  kavro::alloc_dmat_zero(ms->gst_pct, 2, 1, "gst_pct");
  const double share[] = {1.0, 0.5}, held[] = {50.0, 0.4};
  for (int g = 1; g <= 2; ++g) {
    ms->gst_ncellsingrid[g] = 1;
    ms->gst_link[g][1] = 1;
    ms->gst_node[g][1] = g;
    ms->gst_gnum[g][1] = g;
    ms->gst_pct[g][1] = share[g - 1];
    ms->qlat[g][1] = 0.01;
    ms->ov_depth[g] = 0.05;
    ms->ov_sed->vol_sed[g][fine][2] = 0.002;  // suspended (m3)
    ms->ov_sed->vol_sed[g][fine][3] = 0.001;  // deposited (m3)
    ms->ov_sed->vol_sed[g][sand][2] = 0.004;
    ms->sed_contam_susp_mass[1][g] = held[g - 1];
    ms->sed_contam_class_conc[1][g][fine] = 2000.0;  // g per m3 of sediment
    ms->sed_contam_class_conc[1][g][sand] = 2000.0;  // never read: sand carries none
  }
  ms->sed_contam_susp_mass[1][3] = 7.0;  // a cell that gives nothing
  // The top soil: a 1 cm mixing layer of porosity 0.4 under the 10 m cells
  // holds 0.6 m3 of solids, half of it fine; 30 g of which 80 % sorbed give
  // 30 x 0.8 / 0.3 = 80 g per m3 of fine soil. Cell 2's store has only
  // 0.015 g left since the last soil step.
  ms->soil_contam_on = 1;
  ms->mixing_layer_depth_cm = 1.0;
  ms->porosity.allocate(cells);
  kavro::alloc_dmat_zero(ms->sed_contam_deposited_mass, 1, cells, "sed_contam_deposited_mass");
  ms->soil_mass.append_planes(1, 0.0, cells, 1);
  ms->soil_frac_dissolved_all.append_planes(1, 0.0, cells, 1);
  for (int k = 1; k <= cells; ++k) {
    ms->porosity[k] = 0.4;
    ms->soil_mass[1][k][1] = 30.0;
    ms->soil_frac_dissolved_all[1][k][1] = 0.2;
  }
  ms->sed_contam_deposited_mass[1][2] = -29.985;
  ms->ov_sed->vol_sed[3][fine][3] = 0.001;  // cell 3 gives nothing: its soil stays
  auto on_cells = [&] {
    double m = 0.0;
    for (int k = 1; k <= cells; ++k)
      m += ms->sed_contam_susp_mass[1][k] + ms->soil_mass[1][k][1] + ms->sed_contam_deposited_mass[1][k];
    return m;
  };
  const double start = on_cells();
  ASSERT_TRUE(kavro::chan_sediment_step(*ms, 60.0));
  const long r1 = node_row(*ms, 1, 1), r2 = node_row(*ms, 1, 2);
  struct given_t {
    const char* what;
    long row;
    int cell;
    double suspended, settled;  // attached mass given with each part (g)
  };
  const given_t given[] = {
      {"all of cell 1: 0.002 m3 x 2,000 g/m3 and 0.001 m3 x 80 g/m3", r1, 1, 4.0, 0.08},
      {"half of cell 2, capped by both its stores", r2, 2, 0.4, 0.015},
  };
  for (const given_t& g : given) {
    EXPECT_NEAR(ms->chan_qlat_sed_mass[1][g.row][fine], g.suspended + g.settled, 1e-12) << g.what;
    EXPECT_NEAR(ms->chan_qlat_sed_mass[1][g.row][0], g.suspended + g.settled, 1e-12) << g.what;
    EXPECT_NEAR(ms->sed_contam_susp_mass[1][g.cell], held[g.cell - 1] - g.suspended, 1e-12) << g.what;
    EXPECT_EQ(ms->chan_qlat_sed_mass[1][g.row][sand], 0.0) << g.what;
  }
  EXPECT_NEAR(ms->sed_contam_deposited_mass[1][1], -0.08, 1e-12);
  EXPECT_NEAR(kavro::soil_store_left(*ms, 1, 2), 0.0, 1e-12) << "the soil store gives no more than it holds";
  EXPECT_EQ(ms->sed_contam_deposited_mass[1][3], 0.0);
  const double to_nodes = ms->chan_qlat_sed_mass[1][r1][fine] + ms->chan_qlat_sed_mass[1][r2][fine];
  EXPECT_NEAR(on_cells() + to_nodes, start, 1e-12 * start);
  // The channel's attached step takes the lateral mass into the nodes.
  ms->now = 2450000.0;
  ms->chan_con_last = ms->now - 60.0 / 86400.0;
  ms->chan_con_next = ms->now;
  ms->time_tol = 1e-8;
  kavro::chan_sed_contam_step(*ms);
  EXPECT_NEAR(ms->chan_sed_contam_in_total[1] * 1000.0, to_nodes, 1e-12);
  EXPECT_EQ(ms->chan_qlat_sed_mass[1][r1][fine], 0.0);
  EXPECT_EQ(ms->chan_qlat_sed_mass[1][r1][0], 0.0);
}

}  // namespace
