// Whole runs of the kavro program on bad input, as a user meets them: the
// small hillslope of tests/data/hillslope with one thing wrong. No bad input
// may crash or hang the program, write over a file the run reads, or end
// with exit 0 after an error message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "framework/run_driver.h"
#include "input/card_value_checks.h"
#include "input/file_name_clash.h"
#include "test_support.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::data_dir;
using kavro_test::kavro_binary;
using kavro_test::read_file;
using kavro_test::run_program;
using kavro_test::run_result;
using kavro_test::scratch_dir;
using kavro_test::write_file;

fs::path sample_dir() { return data_dir() / "hillslope"; }

// A copy of the hillslope in `dir` with `extra` lines added to its
// project file.
void copy_sample(const scratch_dir& dir, const std::string& extra = "") {
  for (const char* name : {"sample.prj", "mask.asc", "elevation.asc"}) fs::copy_file(sample_dir() / name, dir / name);
  write_file(dir / "sample.prj", read_file(dir / "sample.prj") + extra);
}

// Runs kavro in `dir` with one thread; a run that hangs is ended after 10 s
// (by a signal).
run_result run_kavro(const scratch_dir& dir, const std::vector<std::string>& args = {"sample.prj"}) {
  std::vector<std::string> all = {"10", kavro_binary().string()};
  all.insert(all.end(), args.begin(), args.end());
  return run_program("/usr/bin/timeout", all, dir.path(), "", {"OMP_NUM_THREADS=1"});
}

TEST(BadInputRuns, TheSampleRunsCleanly) {
  scratch_dir dir;
  copy_sample(dir);
  const run_result r = run_kavro(dir);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Warning: card"), std::string::npos) << r.out;
}

// Every output card that names the mask or the project file stops the run
// before anything is written: both files stay as they were. The channel
// hotstarts, the nutrient hydrographs and the nutrient link/node outputs add
// their own suffixes to the name, so they write beside the file, never over
// it.
TEST(BadInputRuns, NoOutputCardWritesOverAnInput) {
  const std::string mask = read_file(sample_dir() / "mask.asc");
  // The nutrient outputs need the nutrient model.
  const std::string project = read_file(sample_dir() / "sample.prj") + "NUTRIENTS\n";
  for (const project_card card : output_file_cards()) {
    const std::string label = card_label(card);
    const bool suffixed =
        label.starts_with("OUT_HYD_") || label.starts_with("OUT_ST_") || label == "EXPLIC_BACKWATER" ||
        label == "WRITE_CHAN_HOTSTART";
    for (const char* victim : {"mask.asc", "sample.prj"}) {
      SCOPED_TRACE(label + " " + victim);
      scratch_dir dir;
      copy_sample(dir);
      const std::string line = label + " " + victim + "\n";
      write_file(dir / "sample.prj", project + line);
      const run_result r = run_kavro(dir);
      if (!suffixed) {
        EXPECT_EQ(r.exit_code, 1) << r.out;
        // The map cards of grid files (the default MAP_TYPE 0) name a folder.
        const std::string start = "Error: card " + label + " (line 22) names the output ";
        EXPECT_TRUE(r.out.find(start + "file " + victim) != std::string::npos ||
                    r.out.find(start + "folder " + victim) != std::string::npos)
            << r.out;
      }
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code;
      EXPECT_EQ(read_file(dir / "mask.asc"), mask);
      EXPECT_EQ(read_file(dir / "sample.prj"), project + line);
    }
  }
  // The channel hotstart is opened for writing before the one read is read:
  // one name for both is refused.
  scratch_dir dir;
  copy_sample(dir, "READ_CHAN_HOTSTART h\nWRITE_CHAN_HOTSTART h\n");
  const run_result r = run_kavro(dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("card WRITE_CHAN_HOTSTART (line 22) names the output file h.dht, which card "
                       "READ_CHAN_HOTSTART (line 21) names as an input"),
            std::string::npos)
      << r.out;
}

TEST(BadInputRuns, TwoOutputsOnOneFileWriteNothing) {
  scratch_dir dir;
  copy_sample(dir, "OUTLET_HYDRO summary.txt\n");
  run_result r = run_kavro(dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Error: card SUMMARY (line 19) and card OUTLET_HYDRO (line 21) name the same output file "
                       "summary.txt"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir / "summary.txt"));
  EXPECT_FALSE(fs::exists(dir / "maskmap"));

  // The mask copy every run writes counts as an output.
  scratch_dir dir2;
  copy_sample(dir2, "OUTLET_HYDRO maskmap\n");
  r = run_kavro(dir2);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("the mask copy that every run writes name the same output file maskmap"), std::string::npos)
      << r.out;

  // A hotstart's companion file is one of the run's outputs too.
  scratch_dir dir3;
  copy_sample(dir3, "WRITE_OV_HOTSTART h.asc\nOUTLET_HYDRO h.asc.ovs\n");
  r = run_kavro(dir3);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("name the same output file h.asc.ovs"), std::string::npos) << r.out;

  // A nutrient species map dataset and its hydrograph both write x.mass and
  // x.conc; the stream link/node files of OUT_ST_* x would write them too.
  for (const char* other : {"OUT_HYD_NO3 x\n", "OUT_ST_NH4 x\n"}) {
    SCOPED_TRACE(other);
    scratch_dir dir4;
    copy_sample(dir4, std::string("NUTRIENTS\nMAP_TYPE 1\nOUT_OV_NO3 x\n") + other);
    r = run_kavro(dir4);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("name the same output file x.mass"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("name the same output file x.conc"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir4 / "x.mass"));
    EXPECT_FALSE(fs::exists(dir4 / "x.conc"));
    EXPECT_FALSE(fs::exists(dir4 / "maskmap"));
  }
  // With maps as grid files the overland maps go into the folder x, beside
  // the hydrograph files x.mass and x.conc: no clash.
  scratch_dir dir5;
  copy_sample(dir5, "NUTRIENTS\nMAP_TYPE 0\nOUT_OV_NO3 x\nOUT_HYD_NO3 x\n");
  r = run_kavro(dir5);
  EXPECT_EQ(r.out.find("name the same output file"), std::string::npos) << r.out;
}

// The segment fluxes, the snow maps, the suspended-sediment series and the
// lateral sediment file are outputs too: one over the outlet hydrograph is
// two outputs on one file, and the hydrograph is left as it was.
TEST(BadInputRuns, EveryOutputCardMeetsTheOtherOutputs) {
  for (const char* card :
       {"Q7_SEGMENT_FLUXES", "SNOW_SWE_FILE", "SNOW_SD_FILE", "SNOW_TEMP", "OUT_TSS_LOC", "FYSSI"}) {
    SCOPED_TRACE(card);
    scratch_dir dir;
    // Snow maps written as grid files would fill a folder of that name.
    // The sediment series of the listed channel nodes needs its list.
    copy_sample(dir, "MAP_TYPE 1\n" + std::string(card) + " outlet_hydro.txt\n" +
                         (std::string(card) == "OUT_TSS_LOC" ? "IN_SED_LOC s.loc\n" : ""));
    write_file(dir / "outlet_hydro.txt", "an earlier run's hydrograph\n");
    const run_result r = run_kavro(dir);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(
        r.out.find("Error: card OUTLET_HYDRO (line 20) and card " + std::string(card) +
                   " (line 22) name the same output file outlet_hydro.txt; the run stops before any file is "
                   "written."),
        std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir / "outlet_hydro.txt"), "an earlier run's hydrograph\n");
  }
}

// A hotstart written at the end over the hotstart the run started from, and
// a batch run whose prefixed outputs never meet the inputs, run.
TEST(BadInputRuns, OutputsWrittenAfterTheirInputRun) {
  scratch_dir dir;
  copy_sample(dir, "OV_INIT_DEPTH h.asc\nWRITE_OV_HOTSTART h.asc\n");
  std::string depths = read_file(dir / "mask.asc");
  write_file(dir / "h.asc", depths);
  run_result r = run_kavro(dir);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("the overland solver starts afresh"), std::string::npos) << r.out;
  // The solver state written beside the depths is read back by the next run
  // over the same pair of files, which starts where the first one ended.
  ASSERT_TRUE(fs::exists(dir / "h.asc.ovs"));
  write_file(dir / "sample.prj", kavro_test::with_card(read_file(dir / "sample.prj"), "START_TIME", "2 0"));
  r = run_kavro(dir);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("reading overland solver state from file: h.asc.ovs"), std::string::npos) << r.out;

  scratch_dir batch;
  copy_sample(batch, "OUTLET_HYDRO mask.asc\n");
  r = run_kavro(batch, {"-b1", "sample.prj"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(fs::exists(batch / "0000_mask.asc"));
  EXPECT_EQ(read_file(batch / "mask.asc"), read_file(sample_dir() / "mask.asc"));
}

// The refusal table: one bad thing per run, the exit status and the key
// words of the message. No row may print "Error" and exit 0.
TEST(BadInputRuns, RefusalTable) {
  struct refusal {
    const char* label;
    std::string extra;                // lines added to the project
    std::vector<std::string> args;    // command line (empty: the project)
    std::vector<std::pair<std::string, std::string>> files;  // files written first
    int exit_code;
    std::vector<std::string> words;
  };
  const std::string pairs = "REPLACE_PARAMS params.txt\nREPLACE_VALS values.txt\n";
  // 0.3 on every cell: a soil map for each Green-Ampt parameter.
  std::string soil_map = "north: 4100.00\nsouth: 4000.00\neast: 2120.00\nwest: 2000.00\nrows: 5\ncols: 6\n";
  for (int row = 0; row < 5; ++row) soil_map += "0.3 0.3 0.3 0.3 0.3 0.3\n";
  // A map of `value` on every cell but row 2, column 3, which holds `odd`.
  const auto cell_map = [](const std::string& value, const std::string& odd = "") {
    std::string m = "north: 4100.00\nsouth: 4000.00\neast: 2120.00\nwest: 2000.00\nrows: 5\ncols: 6\n";
    for (int row = 1; row <= 5; ++row)
      for (int col = 1; col <= 6; ++col)
        m += (row == 2 && col == 3 && !odd.empty() ? odd : value) + (col == 6 ? "\n" : " ");
    return m;
  };
  const std::vector<refusal> table = {
      {"TIMESTEP nan",
       "TIMESTEP nan\n",
       {},
       {},
       1,
       {"card TIMESTEP on line 21", "nan is not a finite number"}},
      {"TIMESTEP inf", "TIMESTEP inf\n", {}, {}, 1, {"card TIMESTEP on line 21", "inf"}},
      {"TIMESTEP 0", "TIMESTEP 0\n", {}, {}, 1, {"TIMESTEP", "above 0"}},
      {"TIMESTEP -5", "TIMESTEP -5\n", {}, {}, 1, {"TIMESTEP", "-5"}},
      // The loop steps at ST_TIME_STEP; the rain and the other processes of
      // TIMESTEP never met a step (exit 0 with no rain at all).
      {"TIMESTEP 60 over ST_TIME_STEP 7",
       "TIMESTEP 60\nST_TIME_STEP 7\n",
       {},
       {},
       1,
       {"Error: card TIMESTEP (60 s) must be a whole number of the steps of card ST_TIME_STEP (7 s)"}},
      {"HYD_FREQ nan", "HYD_FREQ nan\n", {}, {}, 1, {"card HYD_FREQ on line 21"}},
      {"HYD_FREQ 1e308", "HYD_FREQ 1e308\n", {}, {}, 1, {"HYD_FREQ", "1e+308"}},
      {"MAP_FREQ 2147483647", "MAP_FREQ 2147483647\n", {}, {}, 1, {"MAP_FREQ", "time steps"}},
      {"GRIDSIZE 0", "GRIDSIZE 0\n", {}, {}, 1, {"GRIDSIZE"}},
      {"RAIN_DURATION beyond int",
       "RAIN_DURATION 99999999999\n",
       {},
       {},
       1,
       {"RAIN_DURATION", "99999999999"}},
      {"RAIN_DURATION -99999999999", "RAIN_DURATION -99999999999\n", {}, {}, 1, {"RAIN_DURATION"}},
      {"RAIN_DURATION -5", "RAIN_DURATION -5\n", {}, {}, 1, {"RAIN_DURATION", "negative"}},
      {"RAIN_INTENSITY -1", "RAIN_INTENSITY -1\n", {}, {}, 1, {"RAIN_INTENSITY", "negative"}},
      {"MANNING_N -0.1", "MANNING_N -0.1\n", {}, {}, 1, {"MANNING_N", "negative"}},
      {"TOT_TIME -1", "TOT_TIME -1\n", {}, {}, 1, {"TOT_TIME", "negative"}},
      {"TOT_TIME 0", "TOT_TIME 0\n", {}, {}, 1, {"no end", "TOT_TIME"}},
      {"TOT_TIME 12p", "TOT_TIME 12p\n", {}, {}, 1, {"card TOT_TIME on line 21", "\"12p\" is not a number"}},
      {"TOT_TIME 6h", "TOT_TIME 6h\n", {}, {}, 1, {"card TOT_TIME on line 21", "\"6h\" is not a number"}},
      {"TOT_TIME 1e12",
       "TOT_TIME 1e12\n",
       {},
       {},
       1,
       {"card TOT_TIME on line 21", "1e12 is beyond the range"}},
      {"TOT_TIME 6.5",
       "TOT_TIME 6.5\n",
       {},
       {},
       1,
       {"card TOT_TIME on line 21", "6.5 is not a whole number"}},
      {"TOT_TIME 120.0", "TOT_TIME 120.0\n", {}, {}, 0, {}},
      // A card is given its values, no more and no fewer.
      {"TOT_TIME 2 h",
       "TOT_TIME 2 h\n",
       {},
       {},
       1,
       {"card TOT_TIME on line 21 of the project file sample.prj takes 1 value; \"h\" follows it"}},
      {"MANNING_N 0.05 0.07",
       "MANNING_N 0.05 0.07\n",
       {},
       {},
       1,
       {"card MANNING_N on line 21 of the project file sample.prj takes 1 value; \"0.07\" follows it"}},
      {"END_TIME without its minute",
       "TOT_TIME 0\nEND_TIME 2001 3 1 1\n",
       {},
       {},
       1,
       {"card END_TIME on line 22 of the project file sample.prj takes 5 values; 4 are given"}},
      {"START_DATE with a value too many",
       "START_DATE 2001 3 1 4\n",
       {},
       {},
       1,
       {"card START_DATE on line 21 of the project file sample.prj takes 3 values; \"4\" follows them"}},
      {"END_TIME before the start",
       "TOT_TIME 0\nEND_TIME 2001 2 28 23 0\n",
       {},
       {},
       1,
       {"card END_TIME gives 2001 2 28 23:00, not after the start 2001 3 1 0:00"}},
      {"END_TIME at the start",
       "TOT_TIME 0\nEND_TIME 2001 3 1 0 0\n",
       {},
       {},
       1,
       {"card END_TIME gives 2001 3 1 0:00, not after the start 2001 3 1 0:00"}},
      {"END_TIME an hour after the start", "TOT_TIME 0\nEND_TIME 2001 3 1 1 0\n", {}, {}, 0, {}},
      // Green-Ampt soil maps without the initial moisture would start every
      // cell dry.
      {"GREEN_AMPT without MOISTURE",
       "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY k.asc\nPOROSITY k.asc\n",
       {},
       {{"k.asc", soil_map}},
       1,
       {"Error: The infiltration method GREEN_AMPT needs the initial soil moisture MOISTURE"}},
      {"GREEN_AMPT with MOISTURE",
       "GREEN_AMPT\nCONDUCTIVITY k.asc\nCAPILLARY k.asc\nPOROSITY k.asc\nMOISTURE k.asc\n",
       {},
       {{"k.asc", soil_map}},
       0,
       {}},
      // "north:4100.00" is read as "north: 4100.00".
      {"an elevation header without blanks",
       "ELEVATION e2.asc\n",
       {},
       {{"e2.asc", "north:4100.00\nsouth:4000.00\neast:2120.00\nwest:2000.00\nrows:5\ncols:6\n" +
                       std::string("10 10 10 10 10 10\n10 10 9 9 9 10\n10 9 8 8 9 10\n10 9 8 7 9 10\n"
                                   "10 10 10 6 10 10\n")}},
       0,
       {}},
      {"OUTROW 1e308", "OUTROW 1e308\n", {}, {}, 1, {"card OUTROW on line 21", "1e308 is beyond the range"}},
      {"START_TIME nan 0",
       "START_TIME nan 0\n",
       {},
       {},
       1,
       {"card START_TIME on line 21", "nan is not a whole"}},
      {"END_TIME nan", "END_TIME nan\n", {}, {}, 1, {"card END_TIME on line 21", "nan is not a whole"}},
      {"HYD_FREQ word",
       "HYD_FREQ \xC3\xA9\xE2\x9C\x93\n",
       {},
       {},
       1,
       {"card HYD_FREQ on line 21", "\"\xC3\xA9\xE2\x9C\x93\" is not a number"}},
      {"GRIDSIZE 20m", "GRIDSIZE 20m\n", {}, {}, 1, {"card GRIDSIZE on line 21", "\"20m\""}},
      {"RETENTION -1", "RETENTION -1\n", {}, {}, 1, {"card RETENTION", "-1 mm", "must not be negative"}},
      {"RETEN_DEPTH -2.5", "RETEN_DEPTH -2.5\n", {}, {}, 1, {"card RETEN_DEPTH", "-2.5 mm"}},
      {"RETEN_DEPTH map of negative depths",
       "RETEN_DEPTH ret.asc\n",
       {},
       {{"ret.asc", "north: 4100.00\nsouth: 4000.00\neast: 2120.00\nwest: 2000.00\nrows: 5\ncols: 6\n" +
                        std::string("2 2 2 2 2 2\n2 2 -3 2 2 2\n2 2 2 2 2 2\n2 2 2 2 2 2\n2 2 2 2 2 2\n")}},
       1,
       {"the retention depth -3 mm of cell", "(row 2, column 3), from ret.asc, is negative"}},
      // The canopy's store and the share of rain it catches: a coefficient
      // of 1.5 ran 18 hours and stopped blaming the rain for a negative
      // depth; -0.5 put more rain on the ground than fell, with exit 0.
      {"INTERCEPTION coefficient 1.5",
       "INTERCEPTION\nSTORAGE_CAPACITY cap.asc\nINTERCEPTION_COEFF coef.asc\n",
       {},
       {{"cap.asc", cell_map("1")}, {"coef.asc", cell_map("0.4", "1.5")}},
       1,
       {"Error: the interception coefficient 1.5 of cell",
        "(row 2, column 3), from coef.asc, is not a share"}},
      {"INTERCEPTION coefficient -0.5",
       "INTERCEPTION\nSTORAGE_CAPACITY cap.asc\nINTERCEPTION_COEFF coef.asc\n",
       {},
       {{"cap.asc", cell_map("1")}, {"coef.asc", cell_map("0.4", "-0.5")}},
       1,
       {"Error: the interception coefficient -0.5 of cell"}},
      {"INTERCEPTION storage -2",
       "INTERCEPTION\nSTORAGE_CAPACITY cap.asc\nINTERCEPTION_COEFF coef.asc\n",
       {},
       {{"cap.asc", cell_map("1", "-2")}, {"coef.asc", cell_map("0.4")}},
       1,
       {"Error: the interception storage -2 mm of cell", "(row 2, column 3), from cap.asc"}},
      {"INTERCEPTION at its bounds",
       "INTERCEPTION\nSTORAGE_CAPACITY cap.asc\nINTERCEPTION_COEFF coef.asc\n",
       {},
       {{"cap.asc", cell_map("1", "0")}, {"coef.asc", cell_map("0", "1")}},
       0,
       {}},
      // A negative CFGI_K grew the frozen-ground index to NaN; a negative
      // CFGI_INDEX froze every cell; SINGLE_UNSAT_SAT 1.5 filled the soil
      // above the water table beyond its pores (932,912 m3 lifted).
      {"CFGI_K -50", "CFGI_K -50\n", {}, {}, 1, {"Error: card CFGI_K gives -50"}},
      {"CFGI_INDEX -5", "CFGI_INDEX -5\n", {}, {}, 1, {"Error: card CFGI_INDEX gives -5"}},
      {"SINGLE_UNSAT_SAT 1.5",
       "SINGLE_UNSAT_SAT 1.5\n",
       {},
       {},
       1,
       {"Error: card SINGLE_UNSAT_SAT gives 1.5"}},
      {"SINGLE_UNSAT_SAT -0.5", "SINGLE_UNSAT_SAT -0.5\n", {}, {}, 1, {"SINGLE_UNSAT_SAT gives -0.5"}},
      {"SINGLE_UNSAT_SAT 1", "SINGLE_UNSAT_SAT 1\n", {}, {}, 0, {}},
      // No air is colder than absolute zero: SNOW_PXTEMP -300 turned every
      // flake of a run into rain (the 12.0 m3 of snow of tests/data/snow_lake).
      {"SNOW_PXTEMP -300",
       "SNOW_PXTEMP -300\n",
       {},
       {},
       1,
       {"Error: card SNOW_PXTEMP gives -300 C, below absolute zero (-273.15 C)"}},
      {"SNOW_TEMP_BASE -274",
       "SNOW_TEMP_BASE -274\n",
       {},
       {},
       1,
       {"Error: card SNOW_TEMP_BASE gives -274 C"}},
      {"SNOW_PXTEMP -273.15", "SNOW_PXTEMP -273.15\n", {}, {}, 0, {}},
      // A nutrient concentration, organic-carbon fraction or dispersion
      // below 0 started the water with negative mass: OV_INIT_NO3 -5 under
      // 5 cm on a plane of 960 m3 began with -4.80 kg, booked as -4.80 kg
      // infiltrated, exit 0.
      {"OV_INIT_NO3 -5",
       "NUTRIENTS\nOV_INIT_NO3 -5\n",
       {},
       {},
       1,
       {"Error: card OV_INIT_NO3 gives -5; an initial concentration (g/m3) cannot be negative."}},
      {"ST_INIT_DO -0.5", "NUTRIENTS\nST_INIT_DO -0.5\n", {}, {}, 1, {"Error: card ST_INIT_DO gives -0.5"}},
      {"OV_DOC_FOC -2", "NUTRIENTS\nOV_DOC_FOC -2\n", {}, {}, 1, {"Error: card OV_DOC_FOC gives -2"}},
      {"OV_DISPERSION -1",
       "NUTRIENTS\nOV_DISPERSION -1\n",
       {},
       {},
       1,
       {"Error: card OV_DISPERSION gives -1"}},
      // The next constituent kinetics sub-step lay at or before the present
      // and was never reached: a drawn valley's tracer decayed 0.07 kg with
      // the factor 1 and nothing with 0 or -1, exit 0.
      {"KINETICS_TIMESTEP_FACTOR 0",
       "KINETICS_TIMESTEP_FACTOR 0\n",
       {},
       {},
       1,
       {"Error: card KINETICS_TIMESTEP_FACTOR gives 0; the constituent kinetics sub-steps fall on the "
        "model's "
        "steps only a whole number of constituent intervals apart"}},
      {"KINETICS_TIMESTEP_FACTOR -1",
       "KINETICS_TIMESTEP_FACTOR -1\n",
       {},
       {},
       1,
       {"Error: card KINETICS_TIMESTEP_FACTOR gives -1"}},
      // A fraction of an interval put the next sub-step between the model's
      // steps: decay stopped the same way (0.00 kg at 1.5 and 0.3).
      {"KINETICS_TIMESTEP_FACTOR 1.5",
       "KINETICS_TIMESTEP_FACTOR 1.5\n",
       {},
       {},
       1,
       {"Error: card KINETICS_TIMESTEP_FACTOR gives 1.5"}},
      {"KINETICS_TIMESTEP_FACTOR 0.3",
       "KINETICS_TIMESTEP_FACTOR 0.3\n",
       {},
       {},
       1,
       {"Error: card KINETICS_TIMESTEP_FACTOR gives 0.3"}},
      {"KINETICS_TIMESTEP_FACTOR 2", "KINETICS_TIMESTEP_FACTOR 2\n", {}, {}, 0, {}},
      // A negative value of a nutrient table started the water with negative
      // mass: NSM_N's NO3 of -5 under 5 cm on a plane of 960 m3 began with
      // -4.80 kg, booked as -4.80 kg infiltrated, exit 0.
      {"NSM_N with a negative NO3",
       "NUTRIENTS\nAQ_ENV aq.env\nMAPPING_TABLE nt.cmt\nOV_INIT_NO3\n",
       {},
       {{"aq.env", "AQUATIC_ENV_NSM10\nOV_MAP aq.asc\nNUM_IDS 1\nID v\n1\nDEFAULT\n"},
        {"aq.asc", cell_map("1")},
        {"nt.cmt",
         "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP aq.asc All\nNSM_N All\nNUM_IDS 1\nID NO2 NO3 NH4 ON\n     1All" +
             std::string(77, ' ') + "0 -5 0 0\n"}},
       1,
       {"Error: table NSM_N of the mapping table file nt.cmt, ID 1 (row 1), column 2: the NO3 concentration "
        "-5 is "
        "below 0."}},
      // A negative concentration in rain rained negative mass: PRECIP_CONC
      // 0 -40 0 0 of NSM_N booked -0.01 kg of nitrate rained onto a plane,
      // and a contaminant's PRECIP_CONC -40 the same way, exit 0.
      {"NSM_N with a negative rain NO3",
       "NUTRIENTS\nAQ_ENV aq.env\nMAPPING_TABLE nt.cmt\nOV_INIT_NO3\n",
       {},
       {{"aq.env", "AQUATIC_ENV_NSM10\nOV_MAP aq.asc\nNUM_IDS 1\nID v\n1\nDEFAULT\n"},
        {"aq.asc", cell_map("1")},
        {"nt.cmt",
         "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP aq.asc All\nNSM_N All\nNUM_IDS 1\nPRECIP_CONC 0 -40 0 0\nID NO2 "
         "NO3 "
         "NH4 ON\n     1All" +
             std::string(77, ' ') + "0 5 0 0\n"}},
       1,
       {"Error: table NSM_N of the mapping table file nt.cmt, line 5, column 2 of the PRECIP_CONC line: the "
        "concentration in rain -40 is below 0."}},
      {"CONTAMINANT_TRANSPORT with a negative rain concentration",
       "MAPPING_TABLE ct.cmt\nOV_CON_TRANS\n",
       {},
       {{"c.asc", cell_map("1")},
        {"ct.cmt",
         "KAVRO_INDEX_MAP_TABLES\nINDEX_MAP c.asc \"Cells\"\nCONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"Tracer\" "
         "\"Cells\" \"tracer\"\nPRECIP_CONC -40\nPARTITION 0\nNUM_IDS 1\nID header\n1" +
             std::string(85, ' ') + "0 1 0 0 0 5 0 0\n"}},
       1,
       {"Error: table CONTAMINANT_TRANSPORT of the mapping table file ct.cmt, line 6, column 1 of the "
        "PRECIP_CONC "
        "line: the concentration in rain -40 is below 0."}},
      // The same from a map: its cells of -3 g/m3 started the water with
      // 4.64 kg of nitrate where 4.80 kg stood on the other cells, exit 0.
      {"OV_INIT_NO3 from a map with cells below 0",
       "NUTRIENTS\nAQ_ENV aq.env\nOV_INIT_NO3 no3.asc\n",
       {},
       {{"aq.env", "AQUATIC_ENV_NSM10\nOV_MAP aq.asc\nNUM_IDS 1\nID v\n1\nDEFAULT\n"},
        {"aq.asc", cell_map("1")},
        {"no3.asc", cell_map("-3")}},
       1,
       {"Error: the initial concentration -3 g/m3 of cell 1 (row 1, column 2), from no3.asc (OV_INIT_NO3), "
        "is "
        "below 0"}},
      {"nutrient initial values of 0",
       "NUTRIENTS\nAQ_ENV aq.env\nOV_INIT_NO3 0\nST_INIT_DO 0\nOV_DISPERSION 0\n",
       {},
       {{"aq.env", "AQUATIC_ENV_NSM10\nOV_MAP aq.asc\nNUM_IDS 1\nID v\n1\nDEFAULT\n"},
        {"aq.asc", cell_map("1")}},
       0,
       {}},
      // The share of the water above the bank one channel step may spill: -0.5
      // drew a flooded strip's cells below dry and stopped at 5 minutes
      // blaming the overland scheme; 0 or no value spilled nothing.
      {"OVERBANK_MAX_DV -0.5",
       "OVERBANK_MAX_DV -0.5\n",
       {},
       {},
       1,
       {"Error: card OVERBANK_MAX_DV gives -0.5"}},
      {"OVERBANK_MAX_DV 0", "OVERBANK_MAX_DV 0\n", {}, {}, 1, {"Error: card OVERBANK_MAX_DV gives 0"}},
      {"OVERBANK_MAX_DV without a value", "OVERBANK_MAX_DV\n", {}, {}, 1, {"card OVERBANK_MAX_DV gives 0"}},
      {"OVERBANK_MAX_DV 1.5", "OVERBANK_MAX_DV 1.5\n", {}, {}, 1, {"card OVERBANK_MAX_DV gives 1.5"}},
      {"OVERBANK_MAX_DV 1", "OVERBANK_MAX_DV 1\n", {}, {}, 0, {}},
      {"MANNING_N 1e308", "MANNING_N 1e308\n", {}, {}, 1, {"card MANNING_N gives 1e+308"}},
      // A comma is no decimal mark and no separator.
      {"MANNING_N 0.1,5",
       "MANNING_N 0.1,5\n",
       {},
       {},
       1,
       {"card MANNING_N on line 21", "the value \"0.1,5\" is not a number"}},
      {"MANNING_N 0,5",
       "MANNING_N 0,5\n",
       {},
       {},
       1,
       {"card MANNING_N on line 21", "the value \"0,5\" is not a number"}},
      {"a decimal comma in the elevation map",
       "ELEVATION e2.asc\n",
       {},
       {{"e2.asc", "north: 4100.00\nsouth: 4000.00\neast: 2120.00\nwest: 2000.00\nrows: 5\ncols: 6\n" +
                       std::string("10 10 10 10 10 10\n10 10 9 9 9 10\n10 9 8,5 8 9 10\n10 9 8 7 9 10\n"
                                   "10 10 10 6 10 10\n")}},
       1,
       {"Error: map e2.asc, row 3, column 3: the value \"8,5\" is not a number"}},
      {"a value too many in an elevation row",
       "ELEVATION e2.asc\n",
       {},
       {{"e2.asc", "north: 4100.00\nsouth: 4000.00\neast: 2120.00\nwest: 2000.00\nrows: 5\ncols: 6\n" +
                       std::string("10 10 10 10 10 10\n100.0 10 10 9 9 9 10\n10 9 8 8 9 10\n10 9 8 7 9 10\n"
                                   "10 10 10 6 10 10\n")}},
       1,
       {"Error: map e2.asc, row 2: the row holds 7 values; the map has 6 columns"}},
      // A raster's no-data value inside the mask ran as a pit 10 km deep
      // that held 100.67 m3 of the 220 m3 of rain (3.66 m3 without it).
      {"a no-data elevation inside the mask",
       "ELEVATION e2.asc\n",
       {},
       {{"e2.asc", cell_map("105", "-9999")}},
       1,
       {"Error: the ground elevation -9999 m of cell 7 (row 2, column 3), from e2.asc (ELEVATION), is -9999 "
        "m "
        "or below, the no-data value of an elevation raster; 1 cells are."}},
      {"a no-data elevation outside the mask",
       "ELEVATION e2.asc\n",
       {},
       {{"e2.asc",
         "north: 4100.00\nsouth: 4000.00\neast: 2120.00\nwest: 2000.00\nrows: 5\ncols: 6\n" +
             std::string("-9999 108 107 107 108 -9999\n107 106 105 105 106 107\n105 104 103 103 104 105\n"
                         "-9999 103 102 102 103 -9999\n-9999 -9999 100 100 -9999 -9999\n")}},
       0,
       {}},
      {"ground below the sea", "ELEVATION e2.asc\n", {}, {{"e2.asc", cell_map("-420", "-430")}}, 0, {}},
      // A file whose name no card gave: before, "Error: Unable to open output
      // flood stream stage file.\n  (File: )".
      {"FLOOD_STREAM without its name",
       "FLOOD_STREAM\n",
       {},
       {},
       1,
       {"Error: card FLOOD_STREAM (line 21) names no file: the run needs the name of its output flood stream "
        "stage file.\n"}},
      {"READ_CHAN_HOTSTART without its name",
       "READ_CHAN_HOTSTART \"\"\n",
       {},
       {},
       1,
       {"Error: card READ_CHAN_HOTSTART (line 21) names no file: the run needs the name of its channel depth "
        "file.\n"}},
      // Before: "Error: Time series file not found []" and "Error: unable to
      // open the replace parameter file ." with no card; a folder was "not in
      // the folder kavro was started from".
      {"TIME_SERIES_FILE without its name",
       "TIME_SERIES_FILE\n",
       {},
       {},
       1,
       {"Error: card TIME_SERIES_FILE (line 21) names no file: the run needs the name of its time series "
        "file.\n"}},
      {"REPLACE_PARAMS without its name",
       "REPLACE_PARAMS\n",
       {},
       {},
       1,
       {"Error: card REPLACE_PARAMS (line 21) names no file: the run needs the name of its replacement "
        "parameter "
        "file.\n"}},
      {"REPLACE_VALS naming a missing file",
       "REPLACE_VALS vals.txt\n",
       {},
       {},
       1,
       {"Card REPLACE_VALS (line 21) names the file vals.txt, which is not in the folder kavro was started "
        "from"}},
      {"ELEV_SERIES_FILE naming a folder",
       "ELEV_SERIES_FILE maps\n",
       {},
       {{"maps/x.txt", ""}},
       1,
       {"Card ELEV_SERIES_FILE (line 21) names maps, which is a folder or a device, not a file.\n"}},
      // Before: "Unable to open Mapping Table file: " (the name empty) and
      // "Unable to open Mapping Table file: tables.cmt", with no card.
      {"MAPPING_TABLE without its name",
       "MAPPING_TABLE\n",
       {},
       {},
       1,
       {"Error: card MAPPING_TABLE (line 21) names no file: the run needs the name of its mapping table "
        "file.\n"}},
      {"ST_MAPPING_TABLE naming a missing file",
       "ST_MAPPING_TABLE tables.smt\n",
       {},
       {},
       1,
       {"Card ST_MAPPING_TABLE (line 21) names the file tables.smt, which is not in the folder kavro was "
        "started "
        "from",
        "Unable to open Mapping Table file: tables.smt\n"}},
      // Before: "Can't open input dike mask file named: " (the name empty)
      // and "Can't open points.txt to read channel point source input file"
      // with no card; an empty point-source file gave only "Check the format
      // of the data file.", naming no file.
      {"DIKE_MAP without its name",
       "DIKE_MAP\n",
       {},
       {},
       1,
       {"Error: card DIKE_MAP (line 21) names no file: the run needs the name of its embankment map.\n"}},
      // Before: the card was passed over and the run ended with status 0.
      {"CHAN_POINT_INPUT without its name",
       "CHAN_POINT_INPUT\n",
       {},
       {},
       1,
       {"Error: card CHAN_POINT_INPUT (line 21) names no file: the run needs the name of its channel point "
        "source file.\n"}},
      {"CHAN_POINT_INPUT naming a missing file",
       "CHAN_POINT_INPUT points.txt\n",
       {},
       {},
       1,
       {"Card CHAN_POINT_INPUT (line 21) names the file points.txt, which is not in the folder kavro was "
        "started "
        "from",
        "Can't open points.txt to read channel point source input file \n"}},
      {"CHAN_POINT_INPUT naming an empty file",
       "CHAN_POINT_INPUT points.txt\n",
       {},
       {{"points.txt", ""}},
       1,
       {"The channel point source file points.txt (card CHAN_POINT_INPUT (line 21)) ends after line 0.\n"}},
      // A channel hotstart names the start of its two files: before, "Error:
      // Unable to open channel depth file.\n  (File: old.dht)" with no card.
      {"READ_CHAN_HOTSTART naming a missing file",
       "READ_CHAN_HOTSTART old\n",
       {},
       {},
       1,
       {"Card READ_CHAN_HOTSTART (line 21) names the file old.dht, which is not in the folder kavro was "
        "started "
        "from"}},
      {"EXPLIC_HOTSTART naming a missing file",
       "EXPLIC_HOTSTART old\n",
       {},
       {{"old.dht", ""}},
       1,
       {"Card EXPLIC_HOTSTART (line 21) names the file old.qht, which is not in the folder kavro was started "
        "from"}},
      // Before: "Error: Unable to open Q7 inflow file.\n  (File: maps)" only.
      {"Q7_INPUT naming a folder",
       "Q7_INPUT maps\n",
       {},
       {{"maps/x.txt", ""}},
       1,
       {"The Q7 inflow file maps is named by card Q7_INPUT (line 21).\n",
        "Error: Unable to open Q7 inflow file.\n  (File: maps)\n"}},
      // Before: "Error: unable to open the aquatic environment file ." (the
      // name empty) with no card.
      {"NUTRIENTS without AQ_ENV",
       "NUTRIENTS\n",
       {},
       {},
       1,
       {"Error: card AQ_ENV is missing from the project file: the run needs the name of its aquatic "
        "environment "
        "file.\n"}},
      // Before: "Unexpected end of file in file: empty.asc" alone, naming no
      // card and no line.
      {"ELEVATION naming an empty file",
       "ELEVATION empty.asc\n",
       {},
       {{"empty.asc", ""}},
       1,
       {"Unexpected end of file in file: empty.asc\nError: map empty.asc ends on line 1, before its header "
        "gives "
        "north.\n",
        "The map empty.asc is named by card ELEVATION (line 21).\n"}},
      {"WATERSHED_MASK naming an empty file",
       "WATERSHED_MASK empty.asc\n",
       {},
       {{"empty.asc", ""}},
       1,
       {"The map empty.asc is named by card WATERSHED_MASK (line 21).\n"}},
      // Before: the whole run, then "Error: Unable to open files to write the
      // PQM hydrograph file. Write aborted."
      {"PQM_HYDRO without its name",
       "PQM_HYDRO\n",
       {},
       {},
       1,
       {"Error: card PQM_HYDRO names no file: it needs the name of the file the run writes at its end.\n"}},
      {"INTERCEPTION_COEFF without STORAGE_CAPACITY",
       "INTERCEPTION_COEFF coef.asc\n",
       {},
       {{"coef.asc", cell_map("0.4")}},
       1,
       {"Error: card STORAGE_CAPACITY is missing from the project file: the run needs the name of its "
        "interception storage file.\n"}},
      {"IN_HYD_LOCATION without OUT_HYD_LOCATION",
       "IN_HYD_LOCATION h.loc\n",
       {},
       {{"h.loc", "1\n1 1\n"}},
       1,
       {"Error: card OUT_HYD_LOCATION is missing from the project file: the run needs the name of its series "
        "file.\n"}},
      // A card of a process the run leaves out is never opened.
      {"CONDUCTIVITY without its name in a run without infiltration", "CONDUCTIVITY\n", {}, {}, 0, {}},
      {"TIMESTEP 1e308", "TIMESTEP 1e308\n", {}, {}, 1, {"card TIMESTEP gives 1e+308 s", "120 minutes"}},
      {"TIMESTEP beyond END_TIME",
       "TIMESTEP 7200\nTOT_TIME 0\nEND_TIME 2001 3 1 1 0\n",
       {},
       {},
       1,
       {"card TIMESTEP gives 7200 s", "3600 s from START_DATE to END_TIME"}},
      {"OUTROW 2147483647", "OUTROW 2147483647\n", {}, {}, 1, {"OUTROW 2147483647", "rows 1 to 5"}},
      // A whole value written as a real is that number for the check and the card alike.
      {"OUTROW 0.5e1", "OUTROW 0.5e1\n", {}, {}, 0, {"outlet is in grid cell: 21"}},
      {"START_DATE 2001 3 1e1", "START_DATE 2001 3 1e1\n", {}, {}, 0, {" 3/10/2001 00:01:00 "}},
      {"OUTROW 4.5", "OUTROW 4.5\n", {}, {}, 1, {"card OUTROW on line 21", "4.5 is not a whole number"}},
      {"OUTROW 2147483648", "OUTROW 2147483648\n", {}, {}, 1, {"card OUTROW on line 21", "beyond the range"}},
      {"OUTCOL 0", "OUTCOL 0\n", {}, {}, 1, {"OUTCOL 0", "columns 1 to 6"}},
      {"ROWS 0", "ROWS 0\n", {}, {}, 1, {"ROWS"}},
      {"START_DATE 2001 13 45", "START_DATE 2001 13 45\n", {}, {}, 1, {"START_DATE", "month 13"}},
      {"START_DATE 2001 2 29", "START_DATE 2001 2 29\n", {}, {}, 1, {"START_DATE", "day 29", "days 1 to 28"}},
      {"START_TIME 2147483647 0", "START_TIME 2147483647 0\n", {}, {}, 1, {"START_TIME", "hour 2147483647"}},
      {"START_TIME 0 60", "START_TIME 0 60\n", {}, {}, 1, {"START_TIME", "minute 60"}},
      {"END_TIME 2001 3 1 24 0", "END_TIME 2001 3 1 24 0\n", {}, {}, 1, {"END_TIME", "hour 24"}},
      {"NUM_THREADS 0", "NUM_THREADS 0\n", {}, {}, 1, {"unable to set the thread level to 0"}},
      {"mask header 30000 x 30000",
       "ROWS 30000\nCOLS 30000\nOUTROW 5\n",
       {},
       {},
       1,
       {"watershed mask mask.asc", "5 rows and 6 columns", "ROWS 30000 and COLS 30000"}},
      {"missing time series",
       "TIME_SERIES_FILE none.ts\n",
       {},
       {},
       1,
       // One line names the card, its line and the file; the reader adds none.
       {"Card TIME_SERIES_FILE (line 21) names the file none.ts, which is not in the folder kavro was "
        "started from"}},
      {"missing replacement list",
       "REPLACE_PARAMS none.txt\n",
       {},
       {},
       1,
       {"Card REPLACE_PARAMS (line 21) names the file none.txt, which is not in the folder kavro was started "
        "from"}},
      {"format too wide",
       pairs,
       {},
       {{"params.txt", "1\n[K] \"%999999999d\"\n"}, {"values.txt", "1\n"}},
       1,
       {"Improperly formatted line in the replacement parameter file params.txt, line 2\n", "at most 100"}},
      {"improper pair line",
       pairs,
       {},
       {{"params.txt", "1\n\nK %d\n"}, {"values.txt", "1\n"}},
       1,
       {"Improperly formatted line in the replacement parameter file params.txt, line 3\n"}},
      {"short pair list",
       pairs,
       {},
       {{"params.txt", "3\n[K] \"%d\"\n"}, {"values.txt", "1\n"}},
       1,
       {"unexpected end of parameter list file"}},
      {"unmatched key",
       pairs + "MANNING_N [Q]\n",
       {},
       {{"params.txt", "1\n[K] \"%d\"\n"}, {"values.txt", "1\n"}},
       1,
       {"unable to match replace pair"}},
      {"batch run without its value line",
       pairs + "TOT_TIME [K]\n",
       {"-b3", "sample.prj"},
       {{"params.txt", "1\n[K] \"%d\"\n"}, {"values.txt", "60\n120\n"}},
       1,
       {"value file values.txt has no line 3 for run 0002"}},
      {"-b-1", "", {"-b-1", "sample.prj"}, {}, 1, {"Usage: kavro"}},
      {"-b99999999999", "", {"-b99999999999", "sample.prj"}, {}, 1, {"Usage: kavro"}},
      {"a batch of a project that does not open",
       "",
       {"-b1000000", "nope.prj"},
       {},
       1,
       {"the batch stops at run 0000 of 1000000: its project file nope.prj cannot be opened"}},
      {"-m2147483647", "", {"-m2147483647", "mc.in"}, {}, 1, {"Usage: kavro"}},
      {"-m99999999999", "", {"-m99999999999", "mc.in"}, {}, 1, {"Usage: kavro"}},
      {"unknown option", "", {"-q"}, {}, 1, {"Usage: kavro"}},
      {"extra argument", "", {"sample.prj", "other"}, {}, 1, {"Usage: kavro"}},
      {"--help", "", {"--help"}, {}, 0, {"Usage: kavro"}},
      // An analyzer's report is an output of the run like those of the cards.
      {"an analyzer report over the elevation map",
       "ANALYZERS a.txt\n",
       {},
       {{"a.txt", "# deep nodes\n2DS depth s > 0.5 fcd elevation.asc\n"}},
       1,
       {"Error: line 2 of the analyzer file a.txt (card ANALYZERS (line 21)) names the output file "
        "elevation.asc, "
        "which card ELEVATION (line 4) names as an input; the run stops before any file is written."}},
      {"an analyzer report over its own definitions",
       "ANALYZERS a.txt\n",
       {},
       {{"a.txt", "2DS flow tS >= 0.1 fs 600 a.txt\n"}},
       1,
       {"line 1 of the analyzer file a.txt (card ANALYZERS (line 21)) names the output file a.txt, which "
        "card "
        "ANALYZERS (line 21) names as an input"}},
      {"an analyzer report over the summary",
       "ANALYZERS a.txt\n",
       {},
       {{"a.txt", "2DS depth s > 0.5 fcd summary.txt\n"}},
       1,
       {"Error: card SUMMARY (line 19) and line 1 of the analyzer file a.txt (card ANALYZERS (line 21)) name "
        "the "
        "same output file summary.txt"}},
      {"two analyzer reports in one file",
       "ANALYZERS a.txt\n",
       {},
       {{"a.txt", "2DS depth s > 0.5 fcd x.txt\n2DS flow s > 0.1 fcd x.txt\n"}},
       1,
       {"Error: line 1 of the analyzer file a.txt (card ANALYZERS (line 21)) and line 2 of the analyzer file "
        "a.txt "
        "(card ANALYZERS (line 21)) name the same output file x.txt"}},
  };
  for (const refusal& row : table) {
    SCOPED_TRACE(row.label);
    scratch_dir dir;
    copy_sample(dir, row.extra);
    for (const auto& [name, text] : row.files) write_file(dir / name, text);
    const run_result r = row.args.empty() ? run_kavro(dir) : run_kavro(dir, row.args);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out;
    for (const std::string& w : row.words) EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
    // A file that cannot be opened is named once, by the line that names its card.
    EXPECT_EQ(r.out.find("Error getting new filename"), std::string::npos) << r.out;
    // A refusal names the file, or the card that lacks its name.
    EXPECT_EQ(r.out.find("(File: )"), std::string::npos) << r.out;
    // The run reads its files; it never writes over them.
    for (const auto& [name, text] : row.files) EXPECT_EQ(read_file(dir / name), text) << name;
    EXPECT_EQ(read_file(dir / "elevation.asc"), read_file(sample_dir() / "elevation.asc"));
    if (r.exit_code == 0) {
      EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    }
  }
}

// A shorter step of the run (ST_TIME_STEP) that divides TIMESTEP gives
// the storm the run gives at TIMESTEP alone, and the run closes.
TEST(BadInputRuns, AShorterStepThatDividesTimestepGivesTheSameStorm) {
  for (const char* st : {"", "ST_TIME_STEP 10\n", "ST_TIME_STEP 12\n"}) {
    SCOPED_TRACE(st);
    scratch_dir dir;
    copy_sample(dir, std::string("TIMESTEP 60\n") + st);
    const run_result r = run_kavro(dir);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string summary = read_file(dir / "summary.txt");
    // 22 cells of 20 m under 25 mm/h for an hour.
    EXPECT_NEAR(kavro_test::figure(summary, "Total amount of precip="), 22 * 400.0 * 0.025, 0.01) << summary;
    EXPECT_LT(std::fabs(kavro_test::figure(summary, "Overall mass balance error =")), 1e-4) << summary;
  }
}

// An input that is not found is named with the card that names it, the
// line of that card and the folders searched; a long-term run without a
// weather card names the cards it needs; and a refused run leaves nothing
// where it was started: no map folder, no timing file.
TEST(BadInputRuns, MissingInputsNameTheirCardAndLeaveNothingBehind) {
  struct missing {
    const char* label;
    std::string project_dir;  // the sub-folder holding the project ("" the run's own)
    fs::path data;            // project folder copied (its .prj named p.prj)
    std::string extra;        // lines added to the project
    std::vector<std::string> words;
  };
  const std::vector<missing> table = {
      {"a Green-Ampt map",
       "",
       "hillslope",
       "GREEN_AMPT\nMOISTURE elevation.asc\nCONDUCTIVITY ks.asc\nCAPILLARY elevation.asc\nPOROSITY "
       "elevation.asc\nDEPTH depth\n",
       {"Card CONDUCTIVITY (line 23) names the file ks.asc, which is not in the folder kavro was started from"}},
      {"the sewer file",
       "",
       fs::path("pipe_runs") / "sewer",
       "STORM_SEWER nope.txt\n",
       {"Card STORM_SEWER (line 22) names the file nope.txt, which is not in the folder kavro was started from"}},
      {"a misspelt weather card",
       "",
       "weather_runs",
       "HMET_VRXX w.vrx\n",
       {"Error: a long-term run needs its weather: give one of the cards HMET_VRX, HMET_ASCII, HMET_SURFAWAYS or "
        "HMET_SAMSON."}},
      {"a project started from another folder",
       "proj",
       "hillslope",
       "DEPTH depth\nMAP_FREQ 10\n",
       {"Card WATERSHED_MASK (line 3) names the file mask.asc, which is not in the folder kavro was started from",
        "Card ELEVATION (line 4) names the file elevation.asc"}},
  };
  for (const missing& row : table) {
    SCOPED_TRACE(row.label);
    scratch_dir dir;
    const fs::path home = row.project_dir.empty() ? dir.path() : dir / row.project_dir;
    fs::create_directories(home);
    std::string project;
    for (const auto& entry : fs::directory_iterator(data_dir() / row.data)) {
      const fs::path to = home / (entry.path().extension() == ".prj" ? fs::path("p.prj") : entry.path().filename());
      fs::copy_file(entry.path(), to);
      if (entry.path().extension() == ".prj") project = read_file(to);
    }
    // The weather project loses its weather card, the sewer project its file.
    if (row.extra.starts_with("HMET_VRXX")) project = kavro_test::without_card(project, "HMET_VRX");
    if (row.extra.starts_with("STORM_SEWER")) project = kavro_test::without_card(project, "STORM_SEWER");
    write_file(home / "p.prj", project + row.extra);
    const std::string prj = row.project_dir.empty() ? "p.prj" : row.project_dir + "/p.prj";
    const run_result r = run_kavro(dir, {prj});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    // Each message once (before, a missing map's card was named twice, the
    // first time without its line).
    for (const std::string& w : row.words) {
      const size_t at = r.out.find(w);
      EXPECT_NE(at, std::string::npos) << w << "\n" << r.out;
      if (at != std::string::npos) {
        EXPECT_EQ(r.out.find(w, at + 1), std::string::npos) << w << "\n" << r.out;
      }
    }
    // The line naming the card is the whole message: no second line says
    // again that the file could not be opened.
    for (const char* again : {"Error getting new filename", "Unable to open", "not found ["})
      EXPECT_EQ(r.out.find(again), std::string::npos) << again << "\n" << r.out;
    // Nothing was made: no map folder, no timing line, no temporary file.
    for (const fs::path& folder : {dir.path(), home}) {
      EXPECT_FALSE(fs::exists(folder / "depth")) << folder;
      EXPECT_FALSE(fs::exists(folder / "out_time.out")) << folder;
      for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
    }
  }
}

// Ctrl-C (SIGINT) or SIGTERM while the run steps: the step is finished, the
// summary so far is written with a line that says when the run was
// interrupted, no temporary file is left, and the program ends with exit 1.
TEST(BadInputRuns, AnInterruptedRunWritesItsSummarySoFar) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    const std::string name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    scratch_dir dir;
    // A run of days in 1 s steps: it is still stepping when the signal comes.
    copy_sample(dir);
    const std::string project = read_file(dir / "sample.prj");
    write_file(dir / "sample.prj", kavro_test::with_card(kavro_test::with_card(project, "TOT_TIME", "100000"),
                                                         "TIMESTEP", "1"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      const int out = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::setenv("OMP_NUM_THREADS", "1", 1);
      const std::string program = kavro_binary().string();
      char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("sample.prj"), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    // The first progress line says the time loop has started (the summary
    // is written under a staged name until the run ends, so its name tells
    // nothing; waiting for it cost the whole 30 s here).
    for (int wait = 0; wait < 600 && !kavro_test::has(read_file(dir / "console.txt"), "elapsed time"); ++wait) ::usleep(50000);
    ::usleep(200000);
    ::kill(pid, signal_number);
    int status = 0;
    for (int wait = 0; wait < 600 && ::waitpid(pid, &status, WNOHANG) == 0; ++wait) ::usleep(50000);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the interrupted run did not end";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string summary = read_file(dir / "summary.txt");
    EXPECT_NE(summary.find("The run was interrupted by " + name + " at "), std::string::npos) << summary;
    EXPECT_NE(summary.find("Overall mass balance error"), std::string::npos) << summary;
    EXPECT_NE(read_file(dir / "console.txt").find("Error: The run was interrupted by " + name),
              std::string::npos);
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
    EXPECT_EQ(read_file(dir / "elevation.asc"), read_file(sample_dir() / "elevation.asc"));
  }
}

// Every file under `dir`, folders included, with its bytes.
std::map<fs::path, std::string> tree_of(const fs::path& dir) {
  std::map<fs::path, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir)] = e.is_regular_file() ? read_file(e.path()) : std::string("(folder)");
  return files;
}

// The set-up of the system's run of `project` with a signal after step
// `k`: the step (whatever its condition) runs, then the signal comes, as a
// Ctrl-C would between two steps. The run is made in a forked copy of this
// process in `dir`, with the program's handlers, its console written to
// `console`; the status the program would end with.
int run_interrupted_after(const fs::path& dir, const std::string& project, std::size_t k, int signal_number,
                          const fs::path& console) {
  run_plan plan = default_run_plan();
  driver_step& s = plan.init_steps[k];
  const auto step = s.run;
  const auto when = s.when;
  s.run = [step, when, signal_number](main_state& ms, const run_call& call) {
    if (!when || when(ms)) step(ms, call);
    std::raise(signal_number);
  };
  s.when = {};
  return kavro_test::in_forked_program(
      [&plan, &project] { return run_simulation_with(plan, project, nullptr, "").stopped_on_error ? 1 : 0; },
      console, dir);
}

// Ctrl-C (SIGINT) or SIGTERM while a run is set up, after each step of its
// set-up: the run ends there with exit 1 and a message naming the signal
// and the step, and leaves the folder of an earlier run as it was, byte for
// byte: its summary, hydrographs, map folders and datasets, channel series
// and timing line kept, no temporary file, no folder made, no input
// touched. Three projects: the hillslope with a map folder, the channel
// plane with map datasets and channel series, the groundwater strip with
// its map folders.
TEST(BadInputRuns, AnInterruptDuringSetUpEndsTheRunAndLeavesTheFolderAsItWas) {
  struct project_case {
    const char* what;
    const char* data;     // fixture folder under tests/data
    const char* project;  // its project file
    std::string outputs;  // output cards added
  };
  const project_case projects[] = {
      {"hillslope", "hillslope", "sample.prj", "DEPTH depth\nMAP_FREQ 30\n"},
      {"channel plane", "channel_runs/plane", "p.prj",
       "DEPTH dep.dat\nDISCHARGE q.dat\nMAP_TYPE 1\nMAP_FREQ 30\nCHAN_DEPTH cd.dat\nCHAN_DISCHARGE cq.dat\n"},
      {"groundwater strip", "groundwater_runs", "strip.prj",
       "TOT_TIME 7200\nGW_OUTPUT heads\nGW_RECHARGE_CUM recharge\nINF_DEPTH infiltrated\nMAP_FREQ 3600\n"},
  };
  const std::vector<driver_step>& steps = default_run_plan().init_steps;
  for (const project_case& p : projects) {
    // Under the sanitizers the hillslope alone: the other two projects take
    // the same set-up steps and handlers, and each interrupted copy of this
    // process costs a sanitized fork.
    if (kavro_test::sanitized_build && &p != &projects[0]) continue;
    scratch_dir dir;
    for (const auto& entry : fs::directory_iterator(data_dir() / p.data))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), dir / entry.path().filename());
    write_file(dir / p.project, read_file(dir / p.project) + p.outputs);
    scratch_dir console_dir;
    const fs::path console = console_dir / "console.txt";
    // A first run interrupted in its set-up leaves its inputs alone.
    const std::map<fs::path, std::string> inputs = tree_of(dir.path());
    for (std::size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE(std::string(p.what) + ", no earlier run: SIGINT after the step " + steps[k].name);
      EXPECT_EQ(run_interrupted_after(dir.path(), p.project, k, SIGINT, console), 1) << read_file(console);
      EXPECT_EQ(tree_of(dir.path()), inputs);
    }
    std::vector<std::string> all = {"60", kavro_binary().string(), p.project};
    const run_result earlier = run_program("/usr/bin/timeout", all, dir.path(), "", {"OMP_NUM_THREADS=1"});
    ASSERT_EQ(earlier.exit_code, 0) << p.what << "\n" << earlier.out;
    const std::map<fs::path, std::string> before = tree_of(dir.path());
    ASSERT_TRUE(before.count("summary.txt") && before.count("out_time.out")) << p.what;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      for (const int signal_number : {SIGINT, SIGTERM}) {
        // SIGTERM after the first step, after the outputs are opened and after the last.
        if (signal_number == SIGTERM && k != 0 && steps[k].name != "open_run_files" && k + 1 != steps.size())
          continue;
        const std::string name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
        SCOPED_TRACE(std::string(p.what) + ": " + name + " after the step " + steps[k].name);
        const int status = run_interrupted_after(dir.path(), p.project, k, signal_number, console);
        const std::string out = read_file(console);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("Error: the run was interrupted by " + name + " while it was set up (after the step " +
                           steps[k].name + "); it wrote no output.\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Running...."), std::string::npos) << out;
        const std::map<fs::path, std::string> after = tree_of(dir.path());
        EXPECT_EQ(after.size(), before.size());
        for (const auto& [file, bytes] : after) {
          const auto was = before.find(file);
          if (was == before.end())
            ADD_FAILURE() << "the interrupted run left " << file;
          else
            EXPECT_EQ(bytes, was->second) << file;
        }
      }
    }
  }
}

// Maps that do not fit the grid: refused before any grid-sized array exists
// or any value is used.
TEST(BadInputRuns, MapsThatDoNotFitAreRefused) {
  scratch_dir shifted;
  copy_sample(shifted);
  std::string elevation = read_file(shifted / "elevation.asc");
  elevation.replace(elevation.find("north: 4100.00"), 14, "north: 5100.00");
  elevation.replace(elevation.find("south: 4000.00"), 14, "south: 5000.00");
  write_file(shifted / "elevation.asc", elevation);
  run_result r = run_kavro(shifted);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("north edge of the elevation map elevation.asc is 5100.00, that of the watershed mask "
                       "mask.asc 4100.00"),
            std::string::npos)
      << r.out;

  scratch_dir nul;
  copy_sample(nul);
  std::string mask = read_file(nul / "mask.asc");
  std::size_t row3 = 0;
  for (int line = 0; line < 8; ++line) row3 = mask.find('\n', row3) + 1;  // six header lines, rows 1 and 2
  mask[row3 + 4] = '\0';
  write_file(nul / "mask.asc", mask);
  r = run_kavro(nul);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Error: map mask.asc, row 3, column 3"), std::string::npos) << r.out;
}

// The project file's first line is read with a bound: a huge file without
// a line end is refused as a project at once.
TEST(BadInputRuns, HugeFirstLineIsRefusedQuickly) {
  scratch_dir dir;
  write_file(dir / "big.prj", std::string(16u << 20, 'K'));
  const run_result r = run_kavro(dir, {"big.prj"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: the file big.prj is no KAVRO project: its first line is not \"KAVROPROJECT\""),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace kavro
