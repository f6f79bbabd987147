// The drain network's routing and booking on small grids, and both
// networks' outlets into a closed channel: every inlet reaches its outlet in
// the step it is taken, each volume is booked once, and what the channel
// gains is what the pipes say they gave it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "channel/channel_routing.h"
#include "channel/channel_steps.h"
#include "channel/cross_sections.h"
#include "channel/pipe_networks.h"
#include "pipe_test_support.h"

namespace kavro_test {
namespace {

using kavro::main_state;

constexpr double day = 86400.0;

std::string one_pipe_link(int link, int ground_cell_up, int ground_cell_down) {
  return "SLINK " + std::to_string(link) + " 1\nNODE 1 100 98 0 0 1 " + std::to_string(ground_cell_up) +
         "\nNODE 2 100 97 0 0 1 " + std::to_string(ground_cell_down) + "\nPIPE 1 1 0.3 0.3 0.01 0.013 100\n";
}

TEST(DrainNetwork, ChainsDeliverEveryInletToTheOutletInTheStepItIsTaken) {
  scratch_dir dir;
  auto ms = pipe_grid(1, 4, 10.0, {1, 1, 1, 1}, {100, 100, 100, 100});
  const std::string drains =
      "SJUNC 1 100 98 1 1 1 1 0.6 0.5\nSJUNC 2 100 98 1 1 1 2 0.6 0.5\nSJUNC 3 100 98 1 1 1 3 0.6 0.5\n"
      "SJUNC 4 100 97 1 888 1 4 0 0\n"
      "CONNECT 1 1 2\nCONNECT 2 2 4\nCONNECT 3 3 4\n" +
      one_pipe_link(1, 1, 2) + one_pipe_link(2, 2, 4) + one_pipe_link(3, 3, 4);
  ASSERT_EQ(load_drains(*ms, dir, drains), 0);
  for (int c = 1; c <= 3; ++c) ms->ov_depth[c] = 0.05;
  const double before = surface_water(*ms);
  double taken = 0.0;
  kavro::drain_network& d = *ms->drain;
  ASSERT_EQ(kavro::drain_flows(d, 10.0, *ms, taken), 0);
  const double weir = 0.0333140;  // one grate at 0.05 m
  EXPECT_NEAR(d.junc_flow[4], 3 * weir, 3e-6);
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(d.junc_flow[j], 0.0) << j;
  EXPECT_NEAR(taken, 10.0 * d.junc_flow[4], 1e-12);
  EXPECT_NEAR(ms->ov_depth[4], taken / 100.0, 1e-15);
  EXPECT_NEAR(surface_water(*ms), before, 1e-12);
  EXPECT_NEAR(d.junc_ov_vol[4], taken, 1e-12);
}

// On cells 60 % built over the water stands on the open 40 %: a grate takes
// exactly what it reports from that water, and the 888 outlet raises the
// open share of its cell by what it releases (before, both moved water over
// the whole cell: the grate cell kept 2.5 times what it gave, and the outlet
// cell rose by 40 % of what it received). Under the explicit scheme the
// whole cell is open.
TEST(DrainNetwork, GratesAndOutletsMoveTheWaterOfTheOpenShare) {
  for (const int overtype : {2, 1}) {
    SCOPED_TRACE(overtype);
    scratch_dir dir;
    auto ms = pipe_grid(1, 2, 10.0, {1, 1}, {100, 100});
    ASSERT_EQ(load_drains(*ms, dir,
                          "SJUNC 1 100 98 1 1 1 1 0.6 0.5\nSJUNC 2 100 97 1 888 1 2 0 0\nCONNECT 1 1 2\n" +
                              one_pipe_link(1, 1, 2)),
              0);
    ms->overtype = overtype;
    ms->ovr_flow_block_on = 1;
    ms->ovr_flow_block.allocate(2);
    ms->ovr_flow_block[1] = ms->ovr_flow_block[2] = 0.6;
    const double open = overtype == 1 ? 1.0 : 0.4;
    ms->ov_depth[1] = 0.05;
    double taken = 0.0;
    ASSERT_EQ(kavro::drain_flows(*ms->drain, 10.0, *ms, taken), 0);
    EXPECT_GT(taken, 0.1);
    EXPECT_NEAR((0.05 - ms->ov_depth[1]) * 100.0 * open, taken, 1e-12);
    EXPECT_NEAR(ms->ov_depth[2] * 100.0 * open, taken, 1e-12);
  }
}

TEST(DrainNetwork, ThresholdsOfJunctionAndNodeCellsAndNodeInletsReachTheOutlet) {
  scratch_dir dir;
  auto ms = pipe_grid(1, 3, 10.0, {1, 1, 1}, {100, 100, 100});
  const std::string drains =
      "SJUNC 1 100 98 1 1 1 1 0.6 0.5\nSJUNC 2 100 96 1 888 1 3 0 0\nCONNECT 1 1 2\n"
      "SLINK 1 2\nNODE 1 100 98 0 0 1 1\nNODE 2 100 97 0 1 1 2 0.6 0.5\nNODE 3 100 96 0 0 1 3\n"
      "PIPE 1 1 0.3 0.3 0.01 0.013 100\nPIPE 2 1 0.3 0.3 0.01 0.013 100\n";
  ASSERT_EQ(load_drains(*ms, dir, drains), 0);
  ms->ov_depth[1] = 1e-9;  // a junction needs more than 1e-8 m
  ms->ov_depth[2] = 1e-9;  // a node more than 1e-16 m
  double taken = 0.0;
  kavro::drain_network& d = *ms->drain;
  ASSERT_EQ(kavro::drain_flows(d, 10.0, *ms, taken), 0);
  EXPECT_EQ(ms->ov_depth[1], 1e-9);
  // The node's grate takes weir flow at 1e-9 m and passes it to the outlet.
  const double weir = 3.0 * 3 * 0.6 * 3.28 * std::pow(1e-9 * 3.28, 1.5) * 0.02832;
  EXPECT_NEAR(d.Q_node[2][1], weir, 1e-12 * weir);
  EXPECT_EQ(d.junc_flow[1], 0.0);
  EXPECT_DOUBLE_EQ(d.junc_flow[2], d.Q_node[2][1]);
  EXPECT_DOUBLE_EQ(taken, 10.0 * weir);
  EXPECT_NEAR(ms->ov_depth[2], 1e-9 - taken / 100.0, 1e-24);
  EXPECT_NEAR(ms->ov_depth[3], taken / 100.0, 1e-24);
}

// The drain clock of one step of dt s ending now.
void drain_clock(main_state& ms, double dt) {
  ms.now = 2455000.0;
  ms.drain_interval_days = ms.precip_period = dt / day;
  ms.next_drain_time = ms.now;
  ms.last_drain_time = ms.now - dt / day;
}

// The sewer and the channel both due now, every dt seconds.
void superlink_and_channel_clock(main_state& ms, double dt) {
  ms.superlink_active = 1;
  ms.superlink_interval_days = ms.chan_interval_days = dt / day;
  ms.chan_interval = dt;
  ms.next_superlink_time = ms.next_chan_time = ms.now;
  ms.last_superlink_time = ms.last_chan_time = ms.now - dt / day;
}

TEST(DrainNetwork, AnOutletOntoItsOwnInletsCellBooksTheWaterTakenAndReturnedApart) {
  scratch_dir dir;
  auto ms = pipe_grid(1, 2, 10.0, {1, 1}, {100, 100});
  const std::string drains =
      "SJUNC 1 100 98 1 1 1 1 0.6 0.5\nSJUNC 2 100 97 1 888 1 1 0 0\nCONNECT 1 1 2\n" + one_pipe_link(1, 1, 1);
  ASSERT_EQ(load_drains(*ms, dir, drains), 0);
  ms->ov_depth[1] = 0.05;
  drain_clock(*ms, 10.0);
  kavro::tile_drain_step(*ms);
  const kavro::drain_network& d = *ms->drain;
  EXPECT_NEAR(d.ov_to_drain_vol, 0.333140, 2e-5);
  EXPECT_DOUBLE_EQ(d.drain_to_ov_vol, d.ov_to_drain_vol);
  EXPECT_DOUBLE_EQ(d.ov_to_drain_total, d.ov_to_drain_vol);
  EXPECT_DOUBLE_EQ(d.drain_to_ov_total, d.drain_to_ov_vol);
  EXPECT_NEAR(ms->ov_depth[1], 0.05, 1e-15);
  EXPECT_EQ(d.cell_vol[1], 0.0);
}

TEST(DrainNetwork, ADrainGrateNeverReleasesWaterAndTakesWhateverItsGroundOrHead) {
  // The drains pass their water on within the step and hold none: with
  // HIGH_HEAD_RELEASE, a head written above the ground, or the ground below
  // sea level, the grate takes its weir flow and the outlet returns it.
  const struct {
    double ground, head;
  } rows[] = {{100.0, 0.0}, {100.0, 100.5}, {-3.0, 0.0}, {0.0, 0.0}};
  for (const auto& r : rows) {
    scratch_dir dir;
    auto ms = pipe_grid(1, 2, 10.0, {1, 1}, {r.ground, r.ground});
    const std::string g = std::to_string(r.ground), inv = std::to_string(r.ground - 2.0);
    const std::string drains = "SJUNC 1 " + g + " " + inv + " 1.5 2 1 1 0.6 0.5\nSJUNC 2 " + g + " " +
                               std::to_string(r.ground - 3.0) + " 1 888 1 2 0 0\nCONNECT 1 1 2\nSLINK 1 1\nNODE 1 " +
                               g + " " + inv + " 0 0 1 1\nNODE 2 " + g + " " + std::to_string(r.ground - 3.0) +
                               " 0 0 1 2\nPIPE 1 1 0.3 0.3 0.01 0.013 100\n";
    ASSERT_EQ(load_drains(*ms, dir, drains), 0) << r.ground;
    ms->high_head_release_on = 1;
    ms->ov_depth[1] = 0.05;
    ms->drain->junc_head[1] = r.head;
    drain_clock(*ms, 10.0);
    const double before = surface_water(*ms);
    kavro::tile_drain_step(*ms);
    const kavro::drain_network& d = *ms->drain;
    const double two_weirs = 2 * 0.333140;  // two grates at 0.05 m for 10 s
    EXPECT_NEAR(d.ov_to_drain_vol, two_weirs, 4e-5) << r.ground << " " << r.head;
    EXPECT_DOUBLE_EQ(d.drain_to_ov_vol, d.ov_to_drain_vol) << r.ground << " " << r.head;
    EXPECT_NEAR(ms->ov_depth[1], 0.05 - d.ov_to_drain_vol / 100.0, 1e-15) << r.ground << " " << r.head;
    EXPECT_NEAR(surface_water(*ms), before, 1e-12) << r.ground << " " << r.head;
  }
}

// A flat trapezoid link of `nodes` nodes 20 m apart, 0.3 m deep, whose
// outlet gives nothing: a closed channel.
void closed_channel(main_state& ms, int nodes) {
  const int L = 1;
  ms.LINKS = L;
  ms.MAXNODES = nodes + 1;
  ms.max_nodes_per_link = nodes + 2;
  ms.link_dim = L + 1;
  ms.node_link_dim = (L + 1) * (nodes + 2);
  for (kavro::ivec* v : {&ms.ltype, &ms.ldex, &ms.nx, &ms.nx1, &ms.og_nx1, &ms.dslink, &ms.ndep}) v->allocate(L + 1);
  ms.link_inv_n.allocate(L + 1);
  ms.chan_dx.allocate(L + 1);
  ms.uslinks.allocate(L + 1, 3);
  for (kavro::dmat* m : {&ms.bottom, &ms.sslope, &ms.bel, &ms.yp, &ms.qp, &ms.area, &ms.conv, &ms.dconv, &ms.topw,
                         &ms.chan_depth, &ms.qlat, &ms.bankfull_dep, &ms.area_old})
    m->allocate(ms.max_nodes_per_link, L + 1);
  ms.table_num.allocate(ms.max_nodes_per_link, L + 1);
  ms.ltype[1] = 4;
  ms.ldex[1] = 1;
  ms.nx[1] = ms.og_nx1[1] = nodes;
  ms.nx1[1] = nodes + 1;
  ms.link_inv_n[1] = 1.0 / 0.03;
  ms.chan_dx[1] = 20.0;
  for (int j = 1; j <= nodes; ++j) {
    ms.bottom[j][1] = 3.0;
    ms.sslope[j][1] = 2.0;
    ms.bankfull_dep[j][1] = 1.5;
    ms.bel[j][1] = 90.0;
    ms.yp[j][1] = 90.3;
    ms.chan_depth[j][1] = 0.3;
  }
  ms.max_courant_number = 0.04;
  ms.channel_on = 1;
  ms.chan_active = 1;
  kavro::ex_section(ms, 2, ms.area);
}

double channel_water(const main_state& ms) {
  double v = 0.0;
  for (int j = 1; j <= ms.nx[1]; ++j) v += ms.area[j][1] * ms.chan_dx[1];
  return v;
}

TEST(PipeOutlets, WhatBothNetworksPourIntoAClosedChannelIsWhatTheyBook) {
  for (int release : {0, 1}) {
    scratch_dir dir;
    auto ms = pipe_grid(1, 3, 10.0, {1, 1, 1}, {100, 100, 100});
    closed_channel(*ms, 10);
    ms->high_head_release_on = release;
    const std::string pipes =
        "SJUNC 1 100 97 1.0 1 1 1 0.6 0.5\nSJUNC 2 95 96.5 1.0 999 1 5 0 0\nCONNECT 1 1 2\n"
        "SLINK 1 1\nNODE 1 100 97 0 0 1 1\nNODE 2 95 96.5 0 0 1 1\nPIPE 1 1 0.3 0.3 0.01 0.013 50\n";
    const std::string drains =
        "SJUNC 1 100 97 1.0 1 1 2 0.6 0.5\nSJUNC 2 95 96 1.0 999 1 8 0 0\nCONNECT 1 1 2\n" + one_pipe_link(1, 2, 2);
    ASSERT_EQ(load_superlink(*ms, dir, pipes), 0);
    ASSERT_EQ(load_drains(*ms, dir, drains), 0);
    ms->ov_depth[1] = ms->ov_depth[2] = 0.1;
    const double dt = 10.0;
    drain_clock(*ms, dt);
    superlink_and_channel_clock(*ms, dt);
    const double v0 = channel_water(*ms);
    double outflow = 0.0;
    for (int k = 0; k < 60; ++k) {
      kavro::tile_drain_step(*ms);
      kavro::superlink_step(*ms);
      kavro::chan_route_step(*ms);
      ASSERT_EQ(kavro::error_rec.code, 0) << k;
      outflow += ms->chan_outflow_vol;
      const double gain = channel_water(*ms) - v0;
      const double booked =
          ms->vol_lat_into_chan_total + ms->vol_superlink_to_channel_total + ms->drain->drain_to_chan_total - outflow;
      ASSERT_NEAR(gain, booked, 1e-9 * std::max(1.0, booked)) << "step " << k << ", release " << release;
      ms->now += dt / day;
    }
    EXPECT_GT(ms->vol_superlink_to_channel_total, 1.0) << release;
    EXPECT_GT(ms->drain->drain_to_chan_total, 1.0) << release;
    EXPECT_EQ(ms->vol_superlink_to_channel, ms->vol_superlink_to_channel_total);
    EXPECT_EQ(ms->drain->drain_to_chan_vol, ms->drain->drain_to_chan_total);
  }
}

TEST(PipeOutlets, WaterRunningBackFromAChannelOutletIsDrawnFromTheNodeAsFarAsItHoldsWater) {
  // The pipe climbs 1.5 m from the pit's junction to its 999 outlet, whose
  // end runs back into it. The back flow is drawn from the channel node
  // while it holds water and booked as less passed to the channels, so
  // that the channel's books close; from a dry node nothing is drawn, the
  // pipe's last inner node gives back what it holds above its floor depth
  // (nothing while the pipe is dry), and the rest, a sub-step running back
  // for more being solved shorter, is water the solver made.
  for (const double channel_depth : {0.3, 0.0}) {
    scratch_dir dir;
    auto ms = pipe_grid(1, 3, 10.0, {1, 1, 1}, {100, 100, 100});
    closed_channel(*ms, 10);
    for (int j = 1; j <= 10; ++j) ms->chan_depth[j][1] = channel_depth, ms->yp[j][1] = 90.0 + channel_depth;
    kavro::ex_section(*ms, 2, ms->area);
    const std::string pipes =
        "SJUNC 1 100 95 1.0 1 1 1 0.6 0.5\nSJUNC 2 98 96.5 1.0 999 1 5 0 0\nCONNECT 1 1 2\n"
        "SLINK 1 1\nNODE 1 100 95 0 0 1 1\nNODE 2 98 96.5 0 0 1 1\nPIPE 1 1 0.3 0.3 -0.03 0.013 50\n";
    ASSERT_EQ(load_superlink(*ms, dir, pipes), 0);
    ms->ov_depth[1] = 0.1;
    const double dt = 10.0;
    ms->now = 2455000.0;
    ms->runoff_active = 1;
    superlink_and_channel_clock(*ms, dt);
    const double v0 = channel_water(*ms);
    double outflow = 0.0;
    for (int k = 0; k < 2; ++k) {
      kavro::superlink_step(*ms);
      kavro::chan_route_step(*ms);
      ASSERT_EQ(kavro::error_rec.code, 0) << k;
      outflow += ms->chan_outflow_vol;
      const double gain = channel_water(*ms) - v0;
      const double booked = ms->vol_lat_into_chan_total + ms->vol_superlink_to_channel_total - outflow;
      ASSERT_NEAR(gain, booked, 1e-9 * std::max(1.0, std::fabs(booked))) << "step " << k << ", " << channel_depth;
      ASSERT_GE(channel_water(*ms), -1e-12) << k;
      ms->now += dt / day;
    }
    // The first steps, before the pit's water reaches the outlet.
    if (channel_depth > 0.0) {
      EXPECT_LT(ms->vol_superlink_to_channel_total, -1e-6);  // the channel gave water to the pipe
      EXPECT_EQ(ms->vol_superlink_made_total, 0.0);
    } else {
      EXPECT_NEAR(channel_water(*ms), 0.0, 1e-12);
      // Sub-steps that would draw over a millilitre more than the pipe
      // holds are solved shorter (whole, they made 2.1e-5 m3): the crumbs
      // left are booked as made.
      EXPECT_GT(ms->vol_superlink_made_total, 0.0);
      EXPECT_LT(ms->vol_superlink_made_total, 2e-6);
    }
  }
}

}  // namespace
}  // namespace kavro_test
