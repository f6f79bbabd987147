// Whole runs of the small project of tests/data/run that ask for rain maps:
// grid files, ASCII and binary datasets, the map interval, refused map types
// and outputs that cannot be created, batch runs and thread counts. Then the
// maps of the other processes: sediment maps on the eroding plane and
// groundwater recharge maps on the shallow water table, in every style, and
// the summary's list of what was written.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "output/output_steps.h"
#include "test_support.h"
#include "whole_runs.h"

namespace kavro {
namespace {

using kavro_test::lines_of;

using kavro_test::read_file;

class MapRun : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"mask.asc", "elevation.asc", "p.prj"})
      std::filesystem::copy_file(kavro_test::data_dir() / "run" / name, dir / name);
    base = read_file(dir / "p.prj");
  }
  kavro_test::run_result run(const std::string& cards, const std::vector<std::string>& args = {"p.prj"}) {
    kavro_test::write_file(dir / "p.prj", base + cards);
    return kavro_test::run_program(kavro_test::kavro_binary(), args, dir.path());
  }
  kavro_test::scratch_dir dir;
  std::string base;
};

const char* const rain_rows = "-9999.9999 10.0000 10.0000 -9999.9999 \n10.0000 10.0000 10.0000 10.0000 \n"
                              "-9999.9999 10.0000 10.0000 -9999.9999 \n";
const char* const dry_rows = "-9999.9999 0.0000 0.0000 -9999.9999 \n0.0000 0.0000 0.0000 0.0000 \n"
                             "-9999.9999 0.0000 0.0000 -9999.9999 \n";
const char* const esri_header = "ncols \t4\nnrows \t3\nxllcenter    505.00\nyllcenter   1005.00\n"
                                "cellsize     10.00\nNODATA_value -9999.9999\n";

TEST_F(MapRun, GridFilesEveryMapInterval) {
  for (const char* folder : {"maps/", "maps"}) {
    std::filesystem::remove_all(dir / "maps");
    const auto r = run(std::string("DIS_RAIN          ") + folder + "\nMAP_FREQ          2\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto first = r.out.find("opening file ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(r.out.substr(first, 32), "opening file maps/rain.0001.asc\n");
    // Frames at 0, 2, 4, 6 and 8 min, and the run's last step writes the
    // one due at 10 min, its end.
    for (int k = 1; k <= 6; ++k) {
      const std::string name = "maps/rain.000" + std::to_string(k) + ".asc";
      EXPECT_EQ(read_file(dir / name), std::string(esri_header) + (k <= 3 ? rain_rows : dry_rows)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "maps/rain.0007.asc"));
  }
}

TEST_F(MapRun, AsciiDatasetFramesAndEnd) {
  const auto r = run("DIS_RAIN          rain.dat\nMAP_FREQ          2\nMAP_TYPE          1\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const auto lines = lines_of(read_file(dir / "rain.dat"));
  ASSERT_EQ(lines.size(), 158u);
  const std::vector<std::string> header = {"DATASET", "OBJTYPE grid2d", "BEGSCL", "OBJID 1012", "ND 12", "NC 12",
                                           "NAME rain"};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), header);
  // The last frame is the run's end, written by its last step.
  const char* times[] = {"0.166667", "2.166667", "4.166667", "6.166667", "8.166667", "10.000000"};
  const int status[] = {0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0};
  for (int f = 0; f < 6; ++f) {
    const size_t at = 7 + static_cast<size_t>(f) * 25;
    EXPECT_EQ(lines[at], std::string("TS 1 ") + times[f]);
    for (int c = 0; c < 12; ++c) {
      EXPECT_EQ(lines[at + 1 + c], std::to_string(status[c])) << f << " " << c;
      const bool wet = f < 3 && status[c] == 1;
      EXPECT_EQ(lines[at + 13 + c], wet ? "10.000000" : "0.000000") << f << " " << c;
    }
  }
  EXPECT_EQ(lines.back(), "ENDDS");
}

TEST_F(MapRun, BinaryDatasetLayout) {
  const auto r = run("DIS_RAIN          rain.bin\nMAP_FREQ          2\nMAP_TYPE          2\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string bin = read_file(dir / "rain.bin");
  ASSERT_EQ(bin.size(), 908u);  // header 100, six frames of 134 (the end's last), end 4
  std::int32_t words[15];
  std::memcpy(words, bin.data(), sizeof words);
  const std::int32_t want[15] = {3000, 100, 4, 110, 8, 120, 2, 130, 160, 1012, 170, 12, 180, 12, 190};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(words[i], want[i]) << i;
  EXPECT_EQ(bin.substr(60, 40), std::string("rain") + std::string(36, '\0'));
  std::int32_t end = 0;
  std::memcpy(&end, bin.data() + bin.size() - 4, 4);
  EXPECT_EQ(end, 210);
  // Frame 2 at 2.1667 min: every active cell rains 10 mm/h.
  double time = 0, value[12];
  std::memcpy(&time, bin.data() + 100 + 134 + 6, 8);
  std::memcpy(value, bin.data() + 100 + 134 + 14 + 24, sizeof value);
  EXPECT_NEAR(time, 13 * 10 / 60.0, 1e-12);
  EXPECT_EQ(value[0], 0.0);
  EXPECT_EQ(value[1], 10.0);
}

TEST_F(MapRun, EveryStepAMapStepButStepZero) {
  const auto r = run("TIMESTEP          60\nDIS_RAIN          rain.dat\nMAP_FREQ          1\nMAP_TYPE          1\n");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> frames;
  for (const std::string& line : lines_of(read_file(dir / "rain.dat")))
    if (line.rfind("TS ", 0) == 0) frames.push_back(line);
  // TIMESTEP comes after the fixture's own card and wins.
  const std::vector<std::string> want = {"TS 1 1.000000", "TS 1 2.000000", "TS 1 3.000000", "TS 1 4.000000",
                                         "TS 1 5.000000", "TS 1 6.000000", "TS 1 7.000000", "TS 1 8.000000",
                                         "TS 1 9.000000", "TS 1 10.000000"};
  EXPECT_EQ(frames, want);
}

TEST_F(MapRun, RefusedTypesAndOutputsThatCannotBeCreated) {
  struct refusal {
    const char* cards;
    int exit_code;
    const char* message;
  };
  kavro_test::write_file(dir / "plain", "a file, not a folder\n");
  const refusal cases[] = {
      {"DIS_RAIN          rain.dat\nMAP_TYPE          3\n", 1, "Error: MAP_TYPE 3 writes no maps"},
      {"DIS_RAIN          rain.dat\nMAP_TYPE          7\n", 1, "MAP_TYPE 0 (one grid file per map), 1 (ASCII datasets) or 2 (binary datasets)"},
      {"MAP_TYPE          3\n", 0, ""},
      // Outputs that cannot be created stop the run before its time loop.
      {"DIS_RAIN          plain/rain.dat\nMAP_TYPE          1\n", 1,
       "Error: card DIS_RAIN (line 20) names the output file plain/rain.dat, which cannot be created"},
      {"DIS_RAIN          plain\nMAP_TYPE          0\n", 1,
       "Error: card DIS_RAIN (line 20) names the output folder plain, which cannot be created"},
  };
  for (const refusal& c : cases) {
    const auto r = run(c.cards);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.cards << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.cards << r.out;
    if (c.exit_code == 1) {
      EXPECT_EQ(r.out.find("Running...."), std::string::npos) << c.cards << r.out;
    }
  }
}

TEST_F(MapRun, BatchRunsAndThreadCountsWriteTheSameMaps) {
  const auto grid = run("DIS_RAIN          maps\nMAP_FREQ          2\n", {"-b2", "p.prj"});
  ASSERT_EQ(grid.exit_code, 0) << grid.out;
  for (int k = 1; k <= 5; ++k) {
    const std::string tail = "_rain.000" + std::to_string(k) + ".asc";
    const std::string first = read_file(dir / ("maps/0000" + tail));
    EXPECT_FALSE(first.empty()) << tail;
    EXPECT_EQ(first, read_file(dir / ("maps/0001" + tail))) << tail;
  }
  const auto batch = run("DIS_RAIN          rain.dat\nMAP_FREQ          2\nMAP_TYPE          1\n", {"-b2", "p.prj"});
  ASSERT_EQ(batch.exit_code, 0) << batch.out;
  const std::string first = read_file(dir / "0000_rain.dat");
  EXPECT_EQ(lines_of(first).size(), 158u);
  EXPECT_EQ(first, read_file(dir / "0001_rain.dat"));
  const auto threads = run("DIS_RAIN          rain.dat\nMAP_FREQ          2\nMAP_TYPE          1\nNUM_THREADS       4\n");
  ASSERT_EQ(threads.exit_code, 0) << threads.out;
  EXPECT_EQ(read_file(dir / "rain.dat"), first);
}


// The summary's list of the maps of a run, from its heading to the next one.
std::string map_list(const std::string& summary) {
  const auto at = summary.find(" THE FOLLOWING OUTPUT MAPS WERE WRITTEN");
  if (at == std::string::npos) return "";
  const auto line_end = summary.find('\n', at) + 1;
  return summary.substr(line_end, summary.find("\n THE FOLLOWING", line_end) - line_end);
}

// A run of the project of tests/data/run without a map card lists no map.
TEST_F(MapRun, ARunWithoutMapsListsNone) {
  const auto r = run("");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(map_list(read_file(dir / "summary.txt")), "No output maps were written.\n");
}

// The values of the frames of an ASCII dataset, one vector per frame.
std::vector<std::vector<double>> dataset_frames(const std::string& text) {
  std::vector<std::vector<double>> frames;
  const std::vector<std::string> lines = lines_of(text);
  long cells = 0;
  for (const std::string& line : lines)
    if (line.rfind("ND ", 0) == 0) cells = std::stol(line.substr(3));
  for (size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].rfind("TS ", 0) != 0) continue;
    std::vector<double> v;
    for (long c = 0; c < cells && k + 1 + cells + c < lines.size(); ++c)
      v.push_back(std::stod(lines[k + 1 + cells + c]));
    frames.push_back(v);
  }
  return frames;
}

// The numbers of an ESRI ASCII grid below its six header lines.
std::vector<double> grid_values(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i < 6 && std::getline(in, line); ++i) {
  }
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// The 12 x 5 plane of 20 m cells eroding under 30 mm/h for 40 min into its
// channel (tests/data/channel_runs/plane with the two-class sediment table),
// 120 min in 5 s steps, maps every 30 min: each map card writes a frame at
// every map step, 4 in all, into its dataset or its folder; the flux and net
// volume frames show the cells that eroded.
const char* const sediment_map_cards =
    "MAPPING_TABLE sed2.cmt\nSOIL_EROSION 1\nSAND_SIZE 0.0625\nOUTLET_SED_FLUX sed.otl\nMAP_FREQ 30\n"
    "MAX_SED_FLUX msf\nNET_SED_VOLUME nsv\nVOL_SED_SUSP vss\nDEPTH dep\n";

void write_sediment_plane(const kavro_test::scratch_dir& dir, const std::string& cards) {
  for (const char* folder : {"channel_runs/plane", "sediment_runs"})
    for (const auto& e : std::filesystem::directory_iterator(kavro_test::data_dir() / folder))
      std::filesystem::copy_file(e.path(), dir / e.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
  kavro_test::write_file(dir / "p.prj", read_file(dir / "p.prj") + cards);
}

TEST(OtherMaps, SedimentMapsEveryMapStepInEveryStyle) {
  const std::map<std::string, std::string> stems = {
      {"msf", "max_sed_flux"}, {"nsv", "net_sed_volume"}, {"vss", "vol_sed_susp"}, {"dep", "depth"}};
  const std::string listed = "     overland flow depth.\n     sediment flux.\n"
                             "     net volume of erosion/deposition.\n     suspended sediment volume.\n";
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE("MAP_TYPE " + std::to_string(type));
    kavro_test::scratch_dir dir;
    write_sediment_plane(dir, std::string(sediment_map_cards) + "MAP_TYPE " + std::to_string(type) + "\n");
    const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string summary = read_file(dir / "summary.txt");
    if (type == 0) {
      EXPECT_EQ(map_list(summary), "ESRI ASCII grids, one file per map step, of:\n" + listed);
      for (const auto& [folder, stem] : stems) {
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir / folder)) {
          EXPECT_EQ(e.path().filename().string().rfind(stem + ".000", 0), 0u) << e.path();
          ++files;
        }
        // Four frames every MAP_FREQ, and the fifth at the run's end.
        EXPECT_EQ(files, 5) << folder;
        const std::string last = read_file(dir / folder / (stem + ".0005.asc"));
        EXPECT_EQ(last.rfind("ncols \t5\nnrows \t12\n", 0), 0u) << last;
        EXPECT_EQ(grid_values(last).size(), 60u) << folder;
      }
      // Frame 2 at 30.08 min, the storm at its height: every cell sends sediment.
      const std::vector<double> flux = grid_values(read_file(dir / "msf/max_sed_flux.0002.asc"));
      EXPECT_GT(*std::min_element(flux.begin(), flux.begin() + 4), 0.0);
      const std::vector<double> net = grid_values(read_file(dir / "nsv/net_sed_volume.0004.asc"));
      EXPECT_LT(*std::min_element(net.begin(), net.end()), 0.0) << "the cells that eroded";
    } else if (type == 1) {
      EXPECT_EQ(map_list(summary), "ASCII datasets of:\n" + listed);
      for (const auto& [file, stem] : stems) {
        const std::string text = read_file(dir / file);
        EXPECT_EQ(dataset_frames(text).size(), 5u) << file;
        EXPECT_EQ(lines_of(text).back(), "ENDDS") << file;
      }
      const auto flux = dataset_frames(read_file(dir / "msf"));
      EXPECT_GT(*std::max_element(flux[1].begin(), flux[1].end()), 0.0);
      const auto net = dataset_frames(read_file(dir / "nsv"));
      EXPECT_LT(*std::min_element(net[3].begin(), net[3].end()), 0.0);
    } else {
      EXPECT_EQ(map_list(summary), "Binary datasets of:\n" + listed);
      // Header 100 bytes, five frames of 14 + 10 per cell, end 4.
      for (const auto& [file, stem] : stems) EXPECT_EQ(read_file(dir / file).size(), 100u + 5 * 614 + 4) << file;
    }
  }
}

// The sediment datasets of one project run alone on 1 and 4 threads and as
// a batch of two: the same bytes (the grid files hold the same values).
TEST(OtherMaps, SedimentMapsAlikeForThreadsAndBatchRuns) {
  const std::string cards = std::string(sediment_map_cards) + "MAP_TYPE 1\n";
  kavro_test::three_ways runs;
  ASSERT_NO_FATAL_FAILURE(kavro_test::run_three_ways(runs, [&](const kavro_test::scratch_dir& d, const std::string& more) {
    write_sediment_plane(d, cards + more);
  }));
  kavro_test::expect_same_files(runs.one.path(), runs.many.path(), {"msf", "nsv", "vss", "dep"});
  for (const char* name : {"msf", "nsv", "vss"}) {
    const std::string one = read_file(runs.one / name);
    EXPECT_EQ(dataset_frames(one).size(), 5u) << name;
    EXPECT_EQ(read_file(runs.batch / (std::string("0000_") + name)), one) << name;
  }
  kavro_test::expect_batch_runs_alike(runs.batch.path(), 4);
}

// The shallow water table of tests/data/groundwater_runs/shallow (12 x 10
// cells of 20 m, the table 0.3 m under the ground) under 20 mm/h for 60 min,
// 120 min in 30 s steps, maps every 30 min. The incremental recharge frames
// add up to the last cumulative frame cell by cell; the cumulative grids go
// to their folder.
void write_shallow_table(const kavro_test::scratch_dir& dir, const std::string& cards) {
  const auto data = kavro_test::data_dir() / "groundwater_runs" / "shallow";
  for (const auto& e : std::filesystem::directory_iterator(data))
    std::filesystem::copy_file(e.path(), dir / e.path().filename().string());
  std::string p = read_file(data / "shallow.prj");
  p = kavro_test::without_card(p, "PRECIP_FILE");
  p = kavro_test::with_card(p, "TOT_TIME", "120");
  p = kavro_test::with_card(p, "TIMESTEP", "30");
  kavro_test::write_file(dir / "shallow.prj", p + "RAIN_INTENSITY 20\nRAIN_DURATION 60\nMAP_FREQ 30\n" + cards);
}

TEST(OtherMaps, IncrementalRechargeAddsUpToTheCumulative) {
  {
    kavro_test::scratch_dir dir;
    write_shallow_table(dir, "MAP_TYPE 1\nGW_RECHARGE_CUM cum.dat\nGW_RECHARGE_INC inc.dat\n");
    const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"shallow.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto cum = dataset_frames(read_file(dir / "cum.dat"));
    const auto inc = dataset_frames(read_file(dir / "inc.dat"));
    // Frames at 0, 30, 60 and 90 min, and the end's at 120.
    ASSERT_EQ(cum.size(), 5u);
    ASSERT_EQ(inc.size(), 5u);
    double total = 0.0;
    for (size_t c = 0; c < cum[4].size(); ++c) {
      double sum = 0.0;
      for (const auto& frame : inc) sum += frame[c];
      EXPECT_NEAR(sum, cum[4][c], 3e-6) << "cell " << c + 1;
      total += cum[4][c];
    }
    EXPECT_GT(total, 0.01) << "the rain recharged the table";
    EXPECT_NE(map_list(read_file(dir / "summary.txt")).find("     groundwater recharge incremental.\n"),
              std::string::npos);
  }
  kavro_test::scratch_dir dir;
  // A folder of the card's name already there, and the depth maps beside.
  std::filesystem::create_directory(dir / "cum");
  write_shallow_table(dir, "MAP_TYPE 0\nGW_RECHARGE_CUM cum\nGW_RECHARGE_INC inc\n");
  const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"shallow.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (int k = 1; k <= 5; ++k) {
    const std::string n = ".000" + std::to_string(k) + ".asc";
    EXPECT_EQ(grid_values(read_file(dir / "cum" / ("gwrechargecum" + n))).size(), 120u) << k;
    EXPECT_EQ(grid_values(read_file(dir / "inc" / ("gwrechargeinc" + n))).size(), 120u) << k;
    EXPECT_FALSE(std::filesystem::exists(dir / ("gwrechargecum" + n))) << "nothing in the working folder";
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "cum/gwrechargecum.0006.asc"));
}

// The summary's lists of outputs and processes come from what the run did:
// each map or series card has one row in the table of outputs, and a run
// lists the rows it wrote, under the format's true name, never from the
// switches. Whole runs in the test process, the table read at the end:
// exactly the given cards, and exactly their lines in the summary.
TEST(OutputTable, ARunListsExactlyTheOutputsItsCardsWrote) {
  struct table_case {
    const char* what;
    const char* folder;   // fixture under tests/data
    const char* project;  // its project file
    std::string cards;    // added to the project
    std::vector<std::string> written;  // the cards of the rows the run wrote
    std::string maps;     // the summary's map list
    std::string series;   // and its list of series files
    std::vector<std::string> processes;  // lines among the processes simulated
  };
  const std::string outlet = "     hydrograph at the catchment outlet.\n";
  const table_case cases[] = {
      {"no map card", "run", "p.prj", "", {"OUTLET_HYDRO"}, "No output maps were written.\n", outlet, {}},
      {"grid files", "run", "p.prj", "DEPTH dep\nDISCHARGE dis\nMAP_TYPE 0\nMAP_FREQ 1\n",
       {"DEPTH", "DISCHARGE", "OUTLET_HYDRO"},
       "ESRI ASCII grids, one file per map step, of:\n     overland flow depth.\n     discharge.\n", outlet, {}},
      {"binary dataset", "run", "p.prj", "DIS_RAIN rain.dat\nMAP_TYPE 2\nMAP_FREQ 1\n", {"DIS_RAIN", "OUTLET_HYDRO"},
       "Binary datasets of:\n     distributed rainfall rate.\n", outlet, {}},
      {"channel series", "channel_runs/plane", "p.prj",
       "TOT_TIME 20\nDEPTH dep.dat\nMAP_TYPE 1\nMAP_FREQ 10\nCHAN_DEPTH cd.dat\nCHAN_DISCHARGE cq.dat\n"
       "IN_HYD_LOCATION outlet.loc\nOUT_HYD_LOCATION hyd.out\n",
       {"DEPTH", "OUTLET_HYDRO", "OUT_HYD_LOCATION", "CHAN_DEPTH", "CHAN_DISCHARGE"},
       "ASCII datasets of:\n     overland flow depth.\n",
       outlet + "     hydrographs at selected locations.\n     channel depth (link/node dataset).\n"
                "     channel discharge (link/node dataset).\n",
       {"Explicit diffusive-wave channel routing."}},
      {"storm sewer", "pipe_runs/sewer", "p.prj", "", {"OUTLET_HYDRO"}, "No output maps were written.\n", outlet,
       {"Storm sewer and tile drain networks."}},
      {"long-term run with snow, groundwater and evapotranspiration", "snow_box", "box.prj",
       "WATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE gwb.asc\nGW_SIMULATION\nGW_UNIF_HYCOND 3600\n"
       "GW_UNIF_POROSITY 0.2\nGW_TIMESTEP 600\nGW_LSOR_DIR 1\nSINGLE_UNSAT_SAT 0\n",
       {"SNOW_SWE_FILE", "OUTLET_HYDRO"}, "ESRI ASCII grids, one file per map step, of:\n     snow water equivalent.\n",
       outlet,
       {"Saturated groundwater flow.", "Evapotranspiration from hydrometeorological data.",
        "Snow accumulation and melt."}},
  };
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.what);
    kavro_test::scratch_dir dir;
    for (const auto& e : std::filesystem::directory_iterator(kavro_test::data_dir() / c.folder))
      std::filesystem::copy_file(e.path(), dir / e.path().filename().string());
    std::string summary_name = "summary.txt";
    if (std::string(c.folder) == "snow_box") {
      // Its one rain event a day after the weather starts; an aquifer 5 m
      // down on a bottom 10 m down, no boundary cells.
      summary_name = "s.txt";
      kavro_test::write_file(dir / "r.gag", "EVENT\nNRGAG 1\nNRPDS 2\nCOORD 545.0 2045.0\nGAGES 2008 3 22 00 00 1.0\n"
                                            "GAGES 2008 3 22 01 00 0.0\n");
      for (const auto& [name, v] : std::vector<std::pair<std::string, double>>{{"wt.asc", 95}, {"bot.asc", 90}, {"gwb.asc", 0}}) {
        std::string g = "north: 2090\nsouth: 2000\neast: 590\nwest: 500\nrows: 3\ncols: 3\n";
        for (int r = 0; r < 3; ++r) g += std::to_string(v) + " " + std::to_string(v) + " " + std::to_string(v) + "\n";
        kavro_test::write_file(dir / name, g);
      }
    }
    kavro_test::write_file(dir / "outlet.loc", "1\n1 12\n");
    kavro_test::write_file(dir / c.project, read_file(dir / c.project) + c.cards);
    std::vector<std::string> written;
    kavro::run_plan plan = kavro::default_run_plan();
    plan.final_summary = [&](main_state& ms) {
      for (const written_output& w : written_outputs(ms)) written.emplace_back(w.card);
      kavro::default_run_plan().final_summary(ms);
    };
    const auto old_cwd = std::filesystem::current_path();
    const int old_threads = omp_get_max_threads();
    std::filesystem::current_path(dir.path());
    testing::internal::CaptureStdout();
    const run_outcome out = run_simulation_with(plan, c.project, nullptr, "");
    const std::string console = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(old_cwd);
    omp_set_num_threads(old_threads);
    ASSERT_FALSE(out.stopped_on_error) << console;
    EXPECT_EQ(written, c.written);
    const std::string summary = read_file(dir / summary_name);
    EXPECT_EQ(map_list(summary), c.maps) << summary;
    const auto at = summary.rfind(" THE FOLLOWING ASCII OUTPUT FILES");
    ASSERT_NE(at, std::string::npos) << summary;
    const auto from = summary.find('\n', at) + 1;
    EXPECT_EQ(summary.substr(from, summary.find("\n\n", from) + 1 - from), c.series) << summary;
    for (const std::string& line : c.processes) EXPECT_NE(summary.find("\n" + line + "\n"), std::string::npos) << line;
    EXPECT_EQ(summary.find("GRASS output"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavro
