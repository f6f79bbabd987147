// What the tests of a run cut in two share: the plane's processes, their
// cards and end files, the set-up of the straight run C, the first part A
// and the continuation B, and readers of their rows and summaries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_support.h"

namespace kavro_test {

namespace fs = std::filesystem;

// One process of the table: its cards and the end files its hotstarts leave
// beside the overland and channel ones.
struct process_row {
  const char* label;
  const char* cards;
  std::vector<std::string> companions = {};
  int gw_step_s = 0;  // with an aquifer: its step (s); heads from WATER_TABLE, written by WRITE_GW_HOTSTART
  const char* series_card = nullptr;  // an outlet series of the process, each run writing its own
  std::vector<int> explicit_threads{};  // thread counts also run under the explicit overland solver
  const char* gw_boundfile = "bnd.asc";  // with an aquifer: its boundary types
};

inline const char* const soil_maps = "CONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\n";

inline const char* const redist_cards = "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\n";
// Columns of three layers, 10, 20 and 20 cm, of one Brooks-Corey soil.
inline const char* const richards_cards =
    "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nSOIL_TYPE_MAP soil.map\nSOIL_LAYER_INPUT_FILE soil.tbl\n";

// An aquifer 0.6 m below the ground over a bottom 8 m down, its lowest row
// held 3 m below the ground.
inline std::string groundwater_cards(int step_s, const std::string& boundfile = "bnd.asc") {
  return "GW_SIMULATION\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE " + boundfile +
         "\nGW_UNIF_HYCOND 36\nGW_UNIF_POROSITY 0.3\nAQUIFER_DELTA_Z 0.5\nGW_TIMESTEP " + std::to_string(step_s) +
         "\n";
}

inline const process_row green_ampt_row{"GREEN_AMPT", "GREEN_AMPT\n", {".sm", ".sm.gaf", ".sm.sst"}};

// Every process whose state a cut run must carry.
inline const std::vector<process_row>& process_rows() {
  static const std::vector<process_row> rows{
      // The redistribution's state is carried under either overland solver.
      {"INF_REDIST", redist_cards, {".sm", ".sm.sst"}, 0, nullptr, {2}},
      {"INF_LAYERED_SOIL", "INF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n", {".sm", ".sm.sst"}},
      {"INF_RICHARDS", richards_cards, {".sm", ".sm.sst"}},
      // The cut at 30 min falls on a groundwater step of 60 s, between two
      // of 420 s.
      {"INF_REDIST, GW_SIMULATION on a step", redist_cards, {".sm", ".sm.sst"}, 60},
      {"INF_REDIST, GW_SIMULATION between steps", redist_cards, {".sm", ".sm.sst"}, 420},
      // A soil-moisture zone 1 m deep over the table 0.6 m down: the aquifer
      // stores a change of its table with the soil's porosity, not its own,
      // and the summary keeps the difference beside the volume its heads
      // hold; the continued run carries it on (before, B counted only the
      // difference it stored itself: "GW volume start" 51,831.1 against A's
      // end 51,826.6, "GW volume end" 51,817.8 against C's 51,813.3; under
      // Richards columns 87,929.0 against C's 87,991.1).
      {"INF_REDIST, GW_SIMULATION with the table in the soil zone",
       "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\nSOIL_MOIST_DEPTH 1\n",
       {".sm", ".sm.sst"},
       60},
      // The channel cells are river cells whose bed passes 5 m/h: the
      // stream and the aquifer trade water at the cut. What the nodes paid
      // since the aquifer's last step reaches the continued run's aquifer,
      // and each node's exchange reaches its average (before, A's last
      // exchange was lost, all 30 of B's rows differed, 0.16886148 against
      // C's 0.16885554 at the first, and the gw-to-river totals of A and B
      // came to 141.14 m3 where C's reads 141.03).
      {"INF_REDIST, GW_SIMULATION with a river",
       "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\nK_RIVER 5\n",
       {".sm", ".sm.sst"},
       60,
       nullptr,
       {},
       "bnd_river.asc"},
      {"INF_LAYERED_SOIL, GW_SIMULATION",
       "INF_LAYERED_SOIL\nMAPPING_TABLE layered.cmt\n",
       {".sm", ".sm.sst"},
       420},
      // A well pumping 0.2 l/s from the aquifer.
      {"INF_REDIST, GW_SIMULATION with a well",
       "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\nMAPPING_TABLE wells.cmt\nUSE_WELLS\n",
       {".sm", ".sm.sst"},
       420},
      // A well whose rate rises from 0.1 to 0.7 l/s over the hour: the
      // continued run's clock counts on from the first run's origin, so its
      // times, and the rates read at them, are the straight run's numbers
      // (before, the clock stood a rounding away and the heads differed).
      {"INF_REDIST, GW_SIMULATION with a well pumping a series",
       "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\nTIME_SERIES_FILE pump.ts\nMAPPING_TABLE "
       "pump.cmt\nUSE_WELLS\n",
       {".sm", ".sm.sst"},
       60},
      // The same rates as a RELATIVE series: it counts from the first run's
      // origin, as the clock does (before, from the continued run's start,
      // 30 min late).
      {"INF_REDIST, GW_SIMULATION with a well pumping a RELATIVE series",
       "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\nTIME_SERIES_FILE pumprel.ts\nMAPPING_TABLE "
       "pump.cmt\n"
       "USE_WELLS\n",
       {".sm", ".sm.sst"},
       60},
      {"INF_RICHARDS, GW_SIMULATION", richards_cards, {".sm", ".sm.sst"}, 60},
      // The lumped models step hourly: the cut falls within an hour whose
      // outflow the channels are still receiving.
      {"SACRAMENTO", "GREEN_AMPT\nSACRAMENTO sac.txt\n", {".sm", ".sm.gaf", ".sm.sst"}},
      {"CONCEPTUAL_GW",
       "GREEN_AMPT\nCONCEPTUAL_GW cgw.txt\nLINKS links.asc\n",
       {".sm", ".sm.gaf", ".sm.sst"}},
      // Over a soil that keeps what infiltrates, the model's recharge is what
      // left the soil's bottom, summed cell by cell at its hour: the first
      // run's end leaves it unbooked, so that the continued run's sum is the
      // straight run's (before, A's end added its part, B the rest, and the
      // recharge sums parted in the last digit).
      {"CONCEPTUAL_GW over INF_REDIST",
       "INF_REDIST\nPORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\nCONCEPTUAL_GW cgw.txt\nLINKS links.asc\n",
       {".sm", ".sm.sst"}},
      {"CONCEPTUAL_GW over INF_RICHARDS",
       "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nSOIL_TYPE_MAP soil.map\nSOIL_LAYER_INPUT_FILE "
       "soil.tbl\nCONCEPTUAL_GW cgw.txt\nLINKS links.asc\n",
       {".sm", ".sm.sst"}},
      // Two size classes erode and reach the channel; the sediment on the
      // cells and in the channel goes beside the overland hotstart.
      {"SOIL_EROSION 1",
       "GREEN_AMPT\nMAPPING_TABLE sed2.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\n",
       {".sm", ".sm.gaf", ".sm.sst", ".hot.tst"},
       0,
       "OUTLET_SED_FLUX"},
      // A canopy of 2 mm on every cell: the water it holds at the cut goes
      // beside the overland depths (before, a run cut within the rain began
      // with an empty canopy and intercepted that water again).
      {"interception",
       "GREEN_AMPT\nSTORAGE_CAPACITY icap.asc\nINTERCEPTION_COEFF icoef.asc\n",
       {".sm", ".sm.gaf", ".sm.sst"}},
      // A rain tracer of 5 kg per m3 on the cells and in the channel; its
      // masses go beside the overland hotstart. It decays in the channel
      // (2/day), so the outlet's concentration tells the water's age there
      // and moves through the run (rain of one concentration keeps the land
      // at it).
      {"a contaminant",
       "GREEN_AMPT\nMAPPING_TABLE tracer.cmt\nOV_CON_TRANS\nCHAN_CON_TRANS\nCHAN_DECAY_COEF 2\n"
       "IN_HYD_LOCATION outlet.loc\nOUT_HYD_LOCATION hyd.out\n",
       {".sm", ".sm.gaf", ".sm.sst", ".hot.tst"},
       0,
       "OUT_CON_LOCATION"},
      // A point source at channel node 3 of 0.02 m3/s, whose discharge and
      // tracer change at 9:10, before the cut, and at 9:45, after it: B reads
      // the file on to where A stood, so the change in force at its start is
      // A's and the next one comes when it comes in C (before, B ran on at
      // the file's first discharge and never met its changes, and all its
      // 30 rows differed).
      {"a channel point source",
       "GREEN_AMPT\nMAPPING_TABLE tracer.cmt\nOV_CON_TRANS\nCHAN_CON_TRANS\nCHAN_POINT_INPUT points.txt\n"
       "IN_HYD_LOCATION outlet.loc\nOUT_HYD_LOCATION hyd.out\n",
       {".sm", ".sm.gaf", ".sm.sst", ".hot.tst"},
       0,
       "OUT_CON_LOCATION"},
      // The rain tracer of 2 g/m3 also sits at 10 mg/kg in the soil, half of
      // it sorbed (Kd 2 l/kg), and rides on the two eroding classes: the
      // attached masses on the cells, on the bed and at the channel nodes go
      // beside the overland hotstart (before, B's 30 outlet concentrations
      // all differed from C's).
      {"SEDIMENT_CONTAM",
       "GREEN_AMPT\nMAPPING_TABLE attached.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX "
       "sed.otl\nOV_CON_TRANS\nSOIL_CON_TRANS\n"
       "SEDIMENT_CONTAM\nCHAN_CON_TRANS\nMIXING_LAYER_DEPTH 0.01\nIN_HYD_LOCATION "
       "outlet.loc\nOUT_HYD_LOCATION hyd.out\n",
       {".sm", ".sm.gaf", ".sm.sst", ".hot.tst"},
       0,
       "OUT_CON_LOCATION"},
      {"SEDIMENT_CONTAM without soil transport",
       "GREEN_AMPT\nMAPPING_TABLE attached.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX "
       "sed.otl\nOV_CON_TRANS\n"
       "SEDIMENT_CONTAM\nCHAN_CON_TRANS\nMIXING_LAYER_DEPTH 0.01\nIN_HYD_LOCATION "
       "outlet.loc\nOUT_HYD_LOCATION hyd.out\n",
       {".sm", ".sm.gaf", ".sm.sst", ".hot.tst"},
       0,
       "OUT_CON_LOCATION"},
      // An overland lake in a pit half a metre deep (row 3, column 2) that
      // the rain fills and spills from: its level, volume and cells go
      // beside the overland hotstart (before: B started the lake empty,
      // 0.32 m3 at its end where C holds 32.18, and 27 of its 30 rows
      // differed).
      {"an overland lake",
       "GREEN_AMPT\nELEVATION pit.asc\nOVERLAND_LAKE_MAP pit_lake.asc\nOVERLAND_LAKE_FILE pit_lake.txt\n",
       {".sm", ".sm.gaf", ".sm.sst", ".hot.olk"}},
      // A wetland of four cells (rows 3 and 4, columns 2 and 3) starting
      // with 20 mm of standing water: the continued run's first event keeps
      // the water the hotstart gives them (before, it set them back to
      // 20 mm: 28 of B's 30 rows differed and B's balance read 27.74 %).
      {"a wetland", "GREEN_AMPT\nMAPPING_TABLE wetland.cmt\n", {".sm", ".sm.gaf", ".sm.sst"}},
      // A storage unit of 100 m2 on the slope (row 4, column 2) that takes
      // half its cell's water each step, holds 20 mm before its outlet
      // releases and loses 2 cm/h to the soil: the water it holds at the cut
      // goes beside the overland hotstart with its clock.
      {"a storage unit", "GREEN_AMPT\nMAPPING_TABLE bmp.cmt\nOV_BMP\n", {".sm", ".sm.gaf", ".sm.sst"}},
      // A grate on the slope (row 4, column 2) and one at an inner node of
      // its pipe, which runs 140 m to an outlet into channel node 10: the
      // water in the pipes and on its way out goes beside the channel
      // hotstart. The drains take the same network and hold no water, but
      // what they passed waits for the channel routing.
      {"a storm sewer", "GREEN_AMPT\nSTORM_SEWER sewer.txt\n", {".sm", ".sm.gaf", ".sm.sst", ".pst"}},
      {"a storm drain", "GREEN_AMPT\nSTORM_DRAIN sewer.txt\n", {".sm", ".sm.gaf", ".sm.sst", ".pst"}},
      // Plain Green-Ampt under both overland solvers and thread counts.
      {green_ampt_row.label, green_ampt_row.cards, green_ampt_row.companions, 0, nullptr, {1, 4}},
  };
  return rows;
}

// The row of the table with `label`; nullptr when there is none.
inline const process_row* row_labelled(const std::string& label) {
  const std::vector<process_row>& rows = process_rows();
  const auto found =
      std::find_if(rows.begin(), rows.end(), [&](const process_row& r) { return r.label == label; });
  return found == rows.end() ? nullptr : &*found;
}

inline std::string common_cards(const process_row& row, const std::string& overtype, int threads) {
  const std::string aquifer = row.gw_step_s > 0 ? groundwater_cards(row.gw_step_s, row.gw_boundfile) : "";
  return std::string(row.cards) + soil_maps + aquifer + "OVERTYPE " + overtype + "\nNUM_THREADS " +
         std::to_string(threads) + "\n";
}

// The plane project of run `name` with its own summary, outlet file and
// hotstarts, plus `cards`.
inline void write_project(const scratch_dir& dir, const process_row& row, const std::string& name,
                   const std::string& base, const std::string& cards) {
  std::string p =
      without_card(without_card(without_card(base, "RAIN_INTENSITY"), "RAIN_DURATION"), "START_TIME");
  p = without_card(without_card(without_card(p, "TOT_TIME"), "SUMMARY"), "OUTLET_HYDRO");
  p += cards;
  p += "SUMMARY " + name + "_summary.txt\nOUTLET_HYDRO " + name + "_outlet.txt\n";
  if (row.series_card) p += std::string(row.series_card) + " " + name + "_series.txt\n";
  p += "WRITE_OV_HOTSTART " + name + ".hot\nWRITE_CHAN_HOTSTART " + name + "\nWRITE_SM_HOTSTART " + name +
       ".sm\n";
  if (row.gw_step_s > 0)
    p += "WRITE_GW_HOTSTART " + name + ".gwh\nWATER_TABLE " + (name == "b" ? "a.gwh" : "wt.asc") + "\n";
  write_file(dir / (name + ".prj"), p);
}

inline void set_up(const scratch_dir& dir, const process_row& row, const std::string& overtype, int threads) {
  for (const char* folder : {"channel_runs/plane", "continuation", "sediment_runs"})
    for (const auto& e : fs::directory_iterator(data_dir() / folder))
      fs::copy_file(e.path(), dir / e.path().filename().string(), fs::copy_options::overwrite_existing);
  const std::string base = read_file(dir / "p.prj") + common_cards(row, overtype, threads);
  write_project(dir, row, "c", base, "TOT_TIME 60\nSTART_TIME 9 0\nRAIN_INTENSITY 50\nRAIN_DURATION 25\n");
  write_project(dir, row, "a", base, "TOT_TIME 30\nSTART_TIME 9 0\nRAIN_INTENSITY 50\nRAIN_DURATION 25\n");
  write_project(
      dir, row, "b", base,
      "TOT_TIME 30\nSTART_TIME 9 30\nPRECIP_FILE dry.dat\nOV_INIT_DEPTH a.hot\nREAD_CHAN_HOTSTART a\n"
      "READ_SM_HOTSTART a.sm\n");
}

inline void run_must_succeed(const scratch_dir& dir, const std::vector<std::string>& args) {
  const run_result r = run_program(kavro_binary(), args, dir.path());
  ASSERT_EQ(r.exit_code, 0) << args.back() << "\n" << r.out << r.err;
}

// The three runs of a cut, in the order each needs the last's files: C
// straight, A to the cut, B from A's hotstarts. Stops at the first that fails.
inline void run_straight_and_cut(const scratch_dir& dir) {
  for (const char* run : {"c.prj", "a.prj", "b.prj"}) {
    run_must_succeed(dir, {run});
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The flow column of outlet rows first..last (1-based) of a hydrograph.
inline std::vector<std::string> flows(const std::string& text, size_t first, size_t last) {
  std::vector<std::string> out;
  const std::vector<std::string> rows = lines_of(text);
  for (size_t i = first; i <= last && i <= rows.size(); ++i) {
    const std::string& row = rows[i - 1];
    const size_t start = row.find_first_not_of(' ', row.find_first_of(' ', row.find_first_not_of(' ')));
    out.push_back(start == std::string::npos ? std::string() : row.substr(start));
  }
  return out;
}

// Every end file of a run: the overland and channel hotstarts and the soil's.
inline std::vector<std::string> end_files(const process_row& row) {
  std::vector<std::string> out{".hot", ".hot.ovs", ".hot.clk", ".dht", ".qht"};
  out.insert(out.end(), row.companions.begin(), row.companions.end());
  if (row.gw_step_s > 0) out.insert(out.end(), {".gwh", ".gwh.gws"});
  return out;
}

// Every figure after `label` in a summary (a run of dots or a percent sign
// before the number is passed over).
inline std::vector<double> every_figure(const std::string& text, const std::string& label) {
  std::vector<double> out;
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    size_t from = at + label.size();
    while (from < text.size() && (text[from] == ' ' || text[from] == '.' || text[from] == '%')) ++from;
    out.push_back(std::strtod(text.c_str() + from, nullptr));
  }
  return out;
}

// The figure of every sediment balance line of a summary (each class's
// overland balance, the channels' wash load, sand and overall), in percent:
// the word before "percent" on the line.
inline std::vector<double> sediment_balance_errors(const std::string& summary) {
  std::vector<double> out;
  for (const std::string& line : lines_of(summary)) {
    if (line.find("Mass balance error for sediment") == std::string::npos &&
        line.find("Mass conservation error for wash load") == std::string::npos &&
        line.find("Mass conservation error for sand load") == std::string::npos &&
        line.find("Overall channel sediment mass cons. error") == std::string::npos)
      continue;
    const std::string head = line.substr(0, line.find("percent"));
    const size_t end = head.find_last_not_of(' ');
    const size_t start = end == std::string::npos ? 0 : head.find_last_of(' ', end) + 1;
    out.push_back(end == std::string::npos ? NAN : std::strtod(head.c_str() + start, nullptr));
  }
  return out;
}

// The nodes of a new_bed_elevations.txt whose bed moved: each row holds the
// link, the node, the bed now and the bed before.
inline int moved_bed_nodes(const std::string& beds) {
  int moved = 0;
  for (const std::string& line : lines_of(beds)) {
    long link = 0, node = 0;
    double now = 0.0, before = 0.0;
    if (std::sscanf(line.c_str(), "%ld %ld %lf %lf", &link, &node, &now, &before) == 4 && now != before) ++moved;
  }
  return moved;
}

// The valley of 96 x 96 cells of 10 m (9,216 active cells, above the
// count at which the per-cell loops share out their cells): a plane falling
// to the last column, whose channel runs down that column to a lake over a
// pond of four cells beside it, drained by a broad-crested weir at the
// outlet; uniform soil maps, soil and cell index maps of one id.
inline void write_valley(const scratch_dir& dir) {
  constexpr int n = 96;
  const auto ground = [](int r, int c) {
    if (c == n - 1 && r >= n - 3) return 99.70;  // the lake's pond
    return 100.0 + 0.05 * (n - c) + 0.01 * (n - r);
  };
  const auto metres = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return std::string(text);
  };
  const std::string header = "north: 960\nsouth: 0\neast: 960\nwest: 0\nrows: 96\ncols: 96\n";
  const auto map = [&](const char* name, const std::function<std::string(int, int)>& value) {
    std::string text = header;
    for (int r = 1; r <= n; ++r) {
      for (int c = 1; c <= n; ++c) text += value(r, c) + (c < n ? " " : "\n");
    }
    write_file(dir / name, text);
  };
  map("elevation.asc", [&](int r, int c) { return metres(ground(r, c)); });
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"mask.asc", "1"}, {"k.asc", "0.2"}, {"cap.asc", "5.0"}, {"por.asc", "0.45"}, {"moi.asc", "0.2"},
           {"pi.asc", "0.25"}, {"rs.asc", "0.05"}, {"soil.idx", "1"}, {"cells.idx", "1"}})
    map(name, [value = std::string(value)](int, int) { return value; });
  // Link 1: a node under each cell of the last column, 0.5 m below it, and
  // its end node; the lake over the pond; the weir.
  std::string chan = "KAVRO_CHAN\nALPHA 1\nBETA 1\nTHETA 1\nLINKS 3\nMAXNODES 97\nCONNECT 1 2 0\nCONNECT 2 3 1 1\n"
                     "CONNECT 3 0 1 2\nLINK 1\nDX 10\nNODES 97\nTRAPEZOID\nMANNINGS_N 0.035\n";
  for (int node = 1; node <= n + 1; ++node) {
    chan += "NODE " + std::to_string(node) + "\n";
    if (node == 1) chan += "XSEC\nBOTTOM_WIDTH 2\nBANKFULL_DEPTH 1\nSIDE_SLOPE 1\n";
    chan += "ELEV " + metres(node <= n ? ground(node, n) - 0.5 : ground(n, n) - 0.505) + "\n";
  }
  chan += "LINK 2\nLAKE\nMINWSE 99.5\nINITWSE 99.9\nMAXWSE 101.5\nNUMPTS 4\n93 95 94 95 95 95 96 95\n"
          "LINK 3\nSTRUCTURE\nNUMSTRUCTS 1\nSTRUCTTYPE weir_broad\nCREST_LENGTH 10.0\nCREST_LOW_ELEV 100.0\n"
          "DISCHARGE_COEFF_FORWARD 1.7\n";
  write_file(dir / "chan.txt", chan);
  std::string cells = "GRIDSTREAMFILE\nSTREAMCELLS 96\n";
  for (int r = 1; r <= n; ++r)
    cells += "CELLIJ " + std::to_string(r) + " 96\nNUMNODES 1\nLINKNODE 1 " + std::to_string(r) + " 1.0\n";
  write_file(dir / "chan.gst", cells);
  write_file(dir / "outlet.loc", "1\n1 96\n");
  write_file(dir / "dry.gag",
             "EVENT \"dry\"\nNRGAG 1\nNRPDS 2\nCOORD 480.0 480.0\nGAGES 2010 7 1 9 20 0.0\nGAGES 2010 7 1 11 0 0.0\n");
  fs::copy_file(data_dir() / "continuation" / "attached.cmt", dir / "attached.cmt");
}

// Every file C wrote beside its hotstarts (its maps and companions, c.*
// but its project and weather), B wrote alike, byte for byte; six at least.
inline void expect_every_c_file_written_alike_by_b(const scratch_dir& dir) {
  int compared = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("c.", 0) != 0 || name == "c.prj" || name == "c.vrx") continue;
    ASSERT_TRUE(fs::exists(dir / ("b" + name.substr(1)))) << name;
    EXPECT_EQ(read_file(dir / ("b" + name.substr(1))), read_file(e.path())) << name;
    ++compared;
  }
  EXPECT_GE(compared, 6);
}

// The line that follows field `name` in the companion `file` ("" where the
// field is absent or ends the file), and the numbers on it.
inline std::string companion_line(const fs::path& file, const std::string& name) {
  const std::vector<std::string> lines = lines_of(read_file(file));
  const auto at = std::find(lines.begin(), lines.end(), name);
  return at == lines.end() || at + 1 == lines.end() ? std::string() : *(at + 1);
}
inline std::vector<double> companion_values(const fs::path& file, const std::string& name) {
  std::istringstream line(companion_line(file, name));
  std::vector<double> out;
  for (double v = 0.0; line >> v;) out.push_back(v);
  return out;
}

}  // namespace kavro_test
