// Whole runs with pipe networks. The pit: rain of 90 mm/h on a 20 m pit
// cell (0.01 m3/s) drains through a grate into a 200 m pipe (D 0.3 m, slope
// 0.01) that returns it onto the outlet cell; the grate keeps the pit at
// (0.01 / k_w)^(2/3) and the pipe runs at Manning's normal depth, below the
// critical depth, so its free outfall keeps it there. The tank: 0.5 m of
// water in a 30 m pit empties through a drain grate, as orifice flow (sqrt h
// falls linearly) and then as weir flow (1 / sqrt h rises linearly).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "test_support.h"

namespace kavro_test {
namespace {

namespace fs = std::filesystem;

void copy_fixture(const scratch_dir& dir, const std::string& name, const std::string& extra) {
  for (const auto& e : fs::directory_iterator(data_dir() / "pipe_runs" / name))
    fs::copy_file(e.path(), dir / e.path().filename().string());
  write_file(dir / "p.prj", read_file(dir / "p.prj") + extra);
}

// The text without the lines that carry wall-clock seconds or the thread count.
std::string without_timing(const std::string& text) {
  std::istringstream in(text);
  std::string line, kept;
  while (std::getline(in, line))
    if (line.find("(s)") == std::string::npos && line.find("Run time:") == std::string::npos &&
        line.find("thread") == std::string::npos)
      kept += line + "\n";
  return kept;
}

std::vector<double> numbers_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  double x = 0;
  while (in >> x) v.push_back(x);
  return v;
}

constexpr double pit_depth = 0.0224157;  // (0.01 / 2.979694)^(2/3)
constexpr double pipe_normal_depth = 0.065152;

TEST(SewerRun, ThePitAndItsPipeReachTheirClosedFormsAndBookEveryVolume) {
  scratch_dir one, four;
  copy_fixture(one, "sewer", "NUM_THREADS 1\n");
  copy_fixture(four, "sewer", "NUM_THREADS 4\n");
  const run_result r1 = run_program(kavro_binary(), {"p.prj"}, one.path());
  const run_result r4 = run_program(kavro_binary(), {"p.prj"}, four.path());
  ASSERT_EQ(r1.exit_code, 0) << r1.out << r1.err;
  ASSERT_EQ(r4.exit_code, 0) << r4.out << r4.err;
  const std::string flows = read_file(one / "superlink_flows.out");
  const std::vector<std::string> rows = lines_of(flows);
  ASSERT_GE(rows.size(), 1801u);
  EXPECT_EQ(rows[0], "Call# VtoSL VtoKAVRO   QtoSL    QtoKAVRO ");
  // Call c ends at (c + 1) x 10 s: 180 to 240 minutes.
  for (int c = 1079; c <= 1438; ++c) {
    const std::vector<double> v = numbers_of(rows[static_cast<size_t>(c) + 1]);
    ASSERT_EQ(v.size(), 5u) << rows[static_cast<size_t>(c) + 1];
    EXPECT_EQ(v[0], c);
    EXPECT_NEAR(v[1], 0.1, 1e-7) << c;
    EXPECT_NEAR(v[2], 0.1, 1e-7) << c;
    EXPECT_NEAR(v[3], 0.01, 1e-8) << c;
    EXPECT_NEAR(v[4], 0.01, 1e-8) << c;
  }
  const std::string s = read_file(one / "summary.txt");
  EXPECT_NEAR(figure(s, "Total amount of precip="), 288.00, 0.005) << s;
  EXPECT_NEAR(figure(s, "Volume of overland to subsurface drains"), 143.02, 0.02) << s;
  // What the pipes and the pit hold at the end (0.24 m3) stays in them.
  EXPECT_NEAR(figure(s, "Volume of subsurface drains to overland"), 142.77, 0.02) << s;
  EXPECT_NEAR(figure(s, "Final volume in drains="), 0.24, 0.02) << s;
  EXPECT_LT(std::fabs(figure(s, "Subsurface drain mass bal error m^3=")), 0.10) << s;
  EXPECT_LT(std::fabs(figure(s, "Overall mass balance error =")), 0.05) << s;
  // The same files for one and four threads.
  for (const char* f : {"superlink_flows.out", "outlet.txt"})
    EXPECT_EQ(read_file(one / f), read_file(four / f)) << f;
  EXPECT_EQ(without_timing(s), without_timing(read_file(four / "summary.txt")));
}

// The sewer project with `from` in file `name` replaced by `to`.
void replace_in(const scratch_dir& dir, const char* name, const std::string& from, const std::string& to) {
  std::string text = read_file(dir / name);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  write_file(dir / name, text);
}

TEST(SewerRun, TheDrainsReturnWhatTheyTookAtLongStepsAndAnyManholeSize) {
  // Steps and manhole plan areas at which the network once made or lost
  // water. The books: intake + water the solver made = returned + held.
  const struct {
    int timestep;
    const char* area;
  } rows[] = {{10, "0.2"}, {30, "0.2"}, {60, "0.2"}, {120, "0.2"}, {30, "2.0"},
              {60, "2.0"}, {120, "2.0"}, {60, "100.0"}, {120, "100.0"}};
  for (const auto& row : rows) {
    const std::string label = std::to_string(row.timestep) + " s, " + row.area + " m2";
    scratch_dir dir;
    copy_fixture(dir, "sewer", "");
    replace_in(dir, "p.prj", "TIMESTEP          10", "TIMESTEP          " + std::to_string(row.timestep));
    replace_in(dir, "pipes.txt", "SJUNC 1 100.0 98.0 2.0", std::string("SJUNC 1 100.0 98.0 ") + row.area);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << label << r.out << r.err;
    const std::string s = read_file(dir / "summary.txt");
    const double intake = figure(s, "Volume of overland to subsurface drains");
    const double made = figure(s, "Volume made by the superlink solver");
    const double returned = figure(s, "Volume of subsurface drains to overland") +
                            figure(s, "Volume of subsurface drains to channels");
    const double held = figure(s, "Final volume in drains=");
    EXPECT_GT(intake, 140.0) << label << s;
    EXPECT_LE(std::fabs(intake + made - returned - held), 0.002 * intake) << label << s;
    EXPECT_LE(std::fabs(figure(s, "Subsurface drain mass bal error m^3=")), 0.002 * intake) << label << s;
    EXPECT_LE(std::fabs(made), 0.001 * intake) << label << s;
    EXPECT_LE(std::fabs(figure(s, "Overall mass balance error =")), 0.1) << label << s;
  }
}

double highest_flood_head(const std::string& summary);

TEST(SewerRun, AnInnerNodesOwnInletFillsItToThePitsWaterAndKeepsIt) {
  // The pit's four pipes of D 0.05 or 0.08 m cannot carry 300 mm/h: the pit
  // stands 1.2 m deep. The grate or open inlet of node 3, 3 m below the
  // pit's water, fills its node up to that water, above the heads of both
  // junctions. Once such a node counted as a failed solve there (more
  // than ten diameters above either junction) and restarted nearly dry:
  // the open inlet on a 0.5 m2 node lost 463.55 m3 of the 480 m3 it took,
  // the grate on a node without plan area 2.14 of 39.84 m3, exit 0. Then
  // the full pipe carried that head on to node 2, and the inlet, taking its
  // water at one rate through the step, filled node 3 on past the pit's
  // water: both counted as failed in the surges of the full pipes' slot
  // and lost up to 3.07 m3 of 119.53 (D 0.08 m, TIMESTEP 1, open inlet on
  // 0.5 m2), booked as negative made water.
  // NODE 3 of pipes.txt: a grate or an open inlet, without and with plan area.
  const struct {
    const char* diameter;  // of the four pipes (m)
    double least, most;    // the intake expected (m3)
  } pipe_rows[] = {{" 0.05 0.05 ", 30.0, 60.0}, {" 0.08 0.08 ", 90.0, 150.0}};
  for (const auto& pipe : pipe_rows) {
    for (const char* timestep : {"1", "5", "10", "60"}) {
      for (const char* node :
           {"NODE 3 100.0 97.0 0.0 1 1 1 0.6 0.5", "NODE 3 100.0 97.0 0.5 1 1 1 0.6 0.5",
            "NODE 3 100.0 97.0 0.0 10 1 1 0.6 0.5", "NODE 3 100.0 97.0 0.5 10 1 1 0.6 0.5"}) {
        const std::string label = std::string("D") + pipe.diameter + "TIMESTEP " + timestep + ", " + node;
        scratch_dir dir;
        copy_fixture(dir, "sewer", "HIGH_HEAD_RELEASE\n");
        replace_in(dir, "p.prj", "RAIN_INTENSITY    90", "RAIN_INTENSITY    300");
        replace_in(dir, "p.prj", "TIMESTEP          10", std::string("TIMESTEP          ") + timestep);
        std::string pipes = read_file(dir / "pipes.txt");
        for (size_t at = pipes.find(" 0.3 0.3 "); at != std::string::npos; at = pipes.find(" 0.3 0.3 "))
          pipes.replace(at, 9, pipe.diameter);
        write_file(dir / "pipes.txt", pipes);
        replace_in(dir, "pipes.txt", "NODE 3 100.0 97.0 0.0 0 1 1 0 0", node);
        const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
        ASSERT_EQ(r.exit_code, 0) << label << r.out << r.err;
        const std::string s = read_file(dir / "summary.txt");
        const double intake = figure(s, "Volume of overland to subsurface drains");
        EXPECT_GT(intake, pipe.least) << label << s;
        EXPECT_LT(intake, pipe.most) << label << s;
        EXPECT_LE(std::fabs(figure(s, "Volume made by the superlink solver")), 0.0001 * intake) << label << s;
        EXPECT_LE(std::fabs(figure(s, "Overall mass balance error =")), 0.001) << label << s;
      }
    }
  }
}

TEST(SewerRun, GratesOnASurchargedSmallPipeTakeNoWaterTwiceAndKeepTheBooks) {
  // The pit's manhole of 1 m2 drains through one 100 m pipe of D 0.08 m
  // that cannot carry the rain: its head stands at the pit's water. k
  // grates, with and without HIGH_HEAD_RELEASE. Grates that fed the head
  // above the pit's water gave the same water back at every release (once
  // 3,175 m3 taken for 144 m3 of rain on the pit) and the surges made water.
  for (int k : {1, 2, 3, 9, 10}) {
    for (bool release : {false, true}) {
      const std::string label = std::to_string(k) + " grates" + (release ? ", release" : "");
      scratch_dir dir;
      copy_fixture(dir, "sewer", std::string("PIPE_HEAD head.out\n") + (release ? "HIGH_HEAD_RELEASE\n" : ""));
      write_file(dir / "pipes.txt", "SJUNC 1 100.0 98.0 1.0 " + std::to_string(k) +
                                        " 1 1 0.6 0.5\nSJUNC 2 99.0 96.0 1.0 888 1 3 0 0\nCONNECT 1 1 2\n"
                                        "SLINK 1 1\nNODE 1 100.0 98.0 0.0 0 1 1 0 0\nNODE 2 100.0 96.0 0.0 0 1 1 0 0\n"
                                        "PIPE 1 1 0.08 0.08 0.02 0.013 100.0 0 0 1\n");
      const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
      ASSERT_EQ(r.exit_code, 0) << label << r.out << r.err;
      const std::string s = read_file(dir / "summary.txt");
      const double intake = figure(s, "Volume of overland to subsurface drains");
      EXPECT_GT(intake, 50.0) << label << s;
      EXPECT_LE(intake, 144.0) << label << s;  // 90 mm/h for 4 h on the 400 m2 pit
      EXPECT_LE(std::fabs(figure(s, "Subsurface drain mass bal error m^3=")), 0.002 * intake) << label << s;
      EXPECT_LE(std::fabs(figure(s, "Volume made by the superlink solver")), 0.001 * intake) << label << s;
      EXPECT_LE(std::fabs(figure(s, "Overall mass balance error =")), 0.1) << label << s;
      // The manhole's head stays within 0.25 m of its rim (the open inlet,
      // type 10, once fed it to 108.37 m and took all 144 m3 of the pit's
      // rain): the inlets stop where the head reaches the pit's water.
      const std::vector<std::string> head = lines_of(read_file(dir / "head.out"));
      double highest = -HUGE_VAL;
      for (size_t k = 0; k + 1 < head.size(); ++k)
        if (head[k].rfind("TS", 0) == 0) highest = std::max(highest, numbers_of(head[k + 1]).at(2));
      EXPECT_GT(highest, 100.0) << label;
      EXPECT_LT(highest, 100.25) << label;
      EXPECT_LE(highest_flood_head(s), 100.25) << label << s;
    }
  }
}

TEST(SewerRun, FixedHeadsAndArchesKeepTheDrainBooks) {
  // The sewer with its outlet a fixed head, and with its second pipe an
  // arch (rise 0.3 m, span 0.4 m).
  const struct {
    const char* label;
    const char* from;
    const char* to;
    double through_fixed_head;  // m3 expected out through the fixed head, -1 when none
  } rows[] = {
      {"an outlet holding a fixed head", "SJUNC 2 99.0 96.0 1.0 888", "SJUNC 2 99.0 96.0 1.0 11", 142.7},
      {"an arch as the second pipe", "PIPE 2 1 0.3 0.3", "PIPE 2 2 0.3 0.4", -1.0},
  };
  for (const auto& row : rows) {
    scratch_dir dir;
    copy_fixture(dir, "sewer", "");
    replace_in(dir, "pipes.txt", row.from, row.to);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << row.label << r.out << r.err;
    const std::string s = read_file(dir / "summary.txt");
    const double intake = figure(s, "Volume of overland to subsurface drains");
    EXPECT_GT(intake, 140.0) << row.label << s;
    EXPECT_LE(std::fabs(figure(s, "Subsurface drain mass bal error m^3=")), 0.1) << row.label << s;
    EXPECT_LE(std::fabs(figure(s, "Overall mass balance error =")), 0.1) << row.label << s;
    EXPECT_LE(std::fabs(figure(s, "Volume made by the superlink solver")), 0.001 * intake) << row.label << s;
    if (row.through_fixed_head > 0) {
      EXPECT_NEAR(figure(s, "Volume out of the superlinks at fixed heads"), row.through_fixed_head, 0.3) << s;
      continue;
    }
    // The arch passes the steady 0.01 m3/s of the rain from 180 to 240 min.
    const std::vector<std::string> log = lines_of(read_file(dir / "superlink_flows.out"));
    ASSERT_GE(log.size(), 1440u);
    for (size_t c = 1079; c <= 1438; ++c) EXPECT_NEAR(numbers_of(log[c + 1]).at(4), 0.01, 1e-4) << c;
  }
}

// The pit's pipes (200 m in all) climbing 2 m to the outlet.
std::string climbing_pipes(const std::string& area, int pipes) {
  std::string text = "SJUNC 1 100.0 96.0 " + area +
                     " 1 1 1 0.6 0.5\nSJUNC 2 99.0 98.0 1.0 888 1 3 0 0\nCONNECT 1 1 2\nSLINK 1 " +
                     std::to_string(pipes) + "\n";
  for (int k = 1; k <= pipes + 1; ++k)
    text += "NODE " + std::to_string(k) + " 100.0 " + std::to_string(96.0 + 2.0 * (k - 1) / pipes) +
            " 0.0 0 1 1 0 0\n";
  for (int k = 1; k <= pipes; ++k)
    text +=
        "PIPE " + std::to_string(k) + " 1 0.3 0.3 -0.01 0.013 " + std::to_string(200.0 / pipes) + " 0 0 1\n";
  return text;
}

TEST(SewerRun, InvertsRunningUphillToTheOutletRunAndBookTheWaterRunningBack) {
  // The pit's pipe climbs 2 m to its outlet: the pit fills before water
  // leaves, and the outlet's end runs back into the pipe meanwhile. That
  // back flow is drawn from the outlet's cell, warned once; the climbing
  // pipe's inner nodes drain dry between surges and give no more than they
  // hold, so the solver makes (next to) no water and the books close on
  // what the pipes hold, at any step, manhole, pipe count and cut. These
  // runs once made up to 3.3 m3 (2 pipes), left 0.005 m3 a run unbooked
  // (an upstream end pouring freely into the pit) and, with SUPERLINK_C_OPT,
  // made 1e13 m3 and more, exit 0. At 300 s the first step, solved whole
  // from the dry pipe, ran the outlet end back out of the dry outlet cell
  // and made 0.0064 m3 (0.0015 to 0.0050 m3 with 2 pipes).
  const struct {
    int timestep;
    const char* area;
    int pipes;
    bool cut_ends;
  } rows[] = {{10, "2.0", 4, false},  {30, "0.2", 1, false}, {30, "2.0", 2, false},  {60, "0.2", 2, false},
              {60, "2.0", 1, false},  {60, "0.2", 4, false}, {10, "0.2", 4, true},   {30, "2.0", 1, true},
              {60, "0.2", 2, true},   {60, "2.0", 4, true},  {300, "0.2", 1, false}, {300, "2.0", 2, false},
              {300, "0.2", 2, false}, {300, "2.0", 4, true}};
  for (const auto& row : rows) {
    const std::string label = std::to_string(row.timestep) + " s, " + row.area + " m2, " +
                              std::to_string(row.pipes) + " pipes" +
                              (row.cut_ends ? ", SUPERLINK_C_OPT" : "");
    scratch_dir dir;
    copy_fixture(dir, "sewer", row.cut_ends ? "SUPERLINK_C_OPT\n" : "");
    replace_in(dir, "p.prj", "TIMESTEP          10", "TIMESTEP          " + std::to_string(row.timestep));
    write_file(dir / "pipes.txt", climbing_pipes(row.area, row.pipes));
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << label << r.out << r.err;
    const std::string s = read_file(dir / "summary.txt");
    const double intake = figure(s, "Volume of overland to subsurface drains");
    EXPECT_GT(intake, 140.0) << label << s;
    // The pit and the pipe below the outlet hold water at the end.
    EXPECT_GT(figure(s, "Final volume in drains="), 10.0) << label << s;
    EXPECT_LE(std::fabs(figure(s, "Subsurface drain mass bal error m^3=")), 0.002 * intake) << label << s;
    EXPECT_LE(std::fabs(figure(s, "Volume made by the superlink solver")), 0.001 * intake) << label << s;
    // 1e-3 % of the 288 m3 of rain: 0.003 m3.
    EXPECT_LE(std::fabs(figure(s, "Overall mass balance error =")), 1e-3) << label << s;
    // The first step that makes over a millilitre is warned with what it made.
    const std::string step_made = "WARNING: the superlink solver made ";
    if (const size_t at = r.out.find(step_made); at != std::string::npos) {
      EXPECT_LT(std::fabs(std::stod(r.out.substr(at + step_made.size()))), 1e-4) << label << r.out;
    }
    size_t warnings = 0;
    const std::string back = "Flow from supernode 2 to overland cell 2 is negative";
    for (size_t at = r.out.find(back); at != std::string::npos; at = r.out.find(back, at + 1)) ++warnings;
    EXPECT_LE(warnings, 1u) << label << r.out;
  }
}

TEST(SewerRun, ClimbingPipesRunTheSameOnOneAndFourThreadsAndInABatch) {
  // The 60 s climbing row that once made water: the same files whatever
  // the thread count, and each run of a batch the same.
  scratch_dir one, four;
  for (const scratch_dir* dir : {&one, &four}) {
    copy_fixture(*dir, "sewer", dir == &one ? "NUM_THREADS 1\n" : "NUM_THREADS 4\n");
    replace_in(*dir, "p.prj", "TIMESTEP          10", "TIMESTEP          60");
    write_file(*dir / "pipes.txt", climbing_pipes("0.2", 2));
  }
  ASSERT_EQ(run_program(kavro_binary(), {"p.prj"}, one.path()).exit_code, 0);
  ASSERT_EQ(run_program(kavro_binary(), {"-b2", "p.prj"}, four.path()).exit_code, 0);
  for (const char* f : {"superlink_flows.out", "outlet.txt"}) {
    const std::string first = read_file(four / (std::string("0000_") + f));
    EXPECT_FALSE(first.empty()) << f;
    EXPECT_EQ(read_file(one / f), first) << f;
    EXPECT_EQ(first, read_file(four / (std::string("0001_") + f))) << f;
  }
  EXPECT_EQ(without_timing(read_file(one / "summary.txt")),
            without_timing(read_file(four / "0000_summary.txt")));
}

// The dendritic network: six junctions (ground, invert, type, row, column;
// plan area 1.1675 m2, two grates) and five superlinks (from, to, length,
// diameter), each as one pipe or as two equal pipes with a middle node.
std::string network_pipes(bool two_pipes) {
  const struct {
    double ground, invert;
    int type, row, col;
  } j[] = {{},
           {100.675, 99.0, 10, 2, 1},
           {100.275, 98.6, 10, 4, 1},
           {100.025, 98.3, 10, 5, 2},
           {100.225, 98.1, 0, 5, 3},
           {100.025, 97.9, 888, 6, 3},
           {100.675, 99.1, 10, 2, 4}};
  const struct {
    int from, to;
    double length, size;
  } l[] = {{1, 2, 60, 0.3}, {2, 3, 40, 0.4}, {6, 3, 80, 0.3}, {3, 4, 40, 0.5}, {4, 5, 40, 0.6}};
  std::ostringstream t;
  t.precision(10);
  for (int k = 1; k <= 6; ++k)
    t << "SJUNC " << k << " " << j[k].ground << " " << j[k].invert << " 1.1675 " << j[k].type << " "
      << j[k].row << " " << j[k].col << " 0.6 0.5\n";
  for (int m = 1; m <= 5; ++m) t << "CONNECT " << m << " " << l[m - 1].from << " " << l[m - 1].to << "\n";
  for (int m = 1; m <= 5; ++m) {
    const auto& a = j[l[m - 1].from];
    const auto& b = j[l[m - 1].to];
    const int pipes = two_pipes ? 2 : 1;
    const double slope = (a.invert - b.invert) / l[m - 1].length, d = l[m - 1].size;
    t << "SLINK " << m << " " << pipes << "\n";
    t << "NODE 1 " << a.ground << " " << a.invert << " 0 0 " << a.row << " " << a.col << " 0 0\n";
    if (two_pipes)
      t << "NODE 2 " << 0.5 * (a.ground + b.ground) << " " << 0.5 * (a.invert + b.invert) << " 0 0 " << a.row
        << " " << a.col << " 0 0\n";
    t << "NODE " << pipes + 1 << " " << b.ground << " " << b.invert << " 0 0 " << b.row << " " << b.col
      << " 0 0\n";
    for (int k = 1; k <= pipes; ++k)
      t << "PIPE " << k << " 1 " << d << " " << d << " " << slope << " 0.013 " << l[m - 1].length / pipes
        << " 0 0 1\n";
  }
  return t.str();
}

TEST(SewerRun, ADendriticNetworkPassesTheReferencePeakVolumeAndDepths) {
  // 60 mm/h for 30 min on 24 cells of 20 m; the outlet's hydrograph, its
  // volume and each junction's greatest depth against reference figures
  // of the same network (peak 0.1500 m3/s at 30.1 min, 258.08 m3; depths
  // 0.101, 0.130, 0.264, 0.243, 0.243, 0.091 m), with one pipe or two per
  // superlink.
  const double reference_depth[] = {0, 0.101, 0.130, 0.264, 0.243, 0.243, 0.091};
  const double inverts[] = {0, 99.0, 98.6, 98.3, 98.1, 97.9, 99.1};
  for (const bool two_pipes : {false, true}) {
    const std::string label = two_pipes ? "two pipes a superlink" : "one pipe a superlink";
    scratch_dir dir;
    for (const auto& e : fs::directory_iterator(data_dir() / "pipe_runs" / "network"))
      fs::copy_file(e.path(), dir / e.path().filename().string());
    write_file(dir / "pipes.txt", network_pipes(two_pipes));
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << label << r.out << r.err;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << label << r.out;
    double peak = 0, peak_at = 0;
    for (const std::string& line : lines_of(read_file(dir / "junc_flow.out"))) {
      const std::vector<double> v = numbers_of(line);
      if (v.size() == 2 && v[1] > peak) peak = v[1], peak_at = v[0];
    }
    EXPECT_NEAR(peak, 0.1500, 0.0015) << label;
    EXPECT_NEAR(peak_at, 30.1, 0.5) << label;
    const std::string s = read_file(dir / "summary.txt");
    EXPECT_NEAR(figure(s, "Volume of subsurface drains to overland"), 258.1, 0.5) << label << s;
    const double intake = figure(s, "Volume of overland to subsurface drains");
    EXPECT_LE(std::fabs(figure(s, "Subsurface drain mass bal error m^3=")), 0.002 * intake) << label << s;
    // Junction heads: the first node of the superlink each junction starts
    // (superlinks 1, 2, 4, 5, 3 start at junctions 1, 2, 3, 4, 6), and the
    // last node of superlink 5 at the outlet.
    double deepest[7] = {};
    const std::vector<std::string> heads = lines_of(read_file(dir / "pipe_head.out"));
    for (size_t i = 0; i + 5 < heads.size(); ++i) {
      if (heads[i].rfind("TS", 0) != 0) continue;
      std::vector<double> first(6), last(6);
      for (int m = 1; m <= 5; ++m) {
        const std::vector<double> v = numbers_of(heads[i + static_cast<size_t>(m)]);
        ASSERT_GE(v.size(), 3u) << heads[i + static_cast<size_t>(m)];
        first[static_cast<size_t>(m)] = v[2];
        last[static_cast<size_t>(m)] = v.back();
      }
      const double head[] = {0, first[1], first[2], first[4], first[5], last[5], first[3]};
      for (int k = 1; k <= 6; ++k) deepest[k] = std::max(deepest[k], head[k] - inverts[k]);
    }
    for (int k = 1; k <= 6; ++k)
      EXPECT_NEAR(deepest[k], reference_depth[k], 0.1 * reference_depth[k]) << label << ", junction " << k;
  }
}

// The pair: a pit of 10^4 m2 whose inlet takes all its water into 100 m of
// pipe (D 0.5 m, n 0.013, slope 0.01), as one pipe or four of 25 m, to an
// outlet onto the other cell.
std::string pair_pipes(int pipes) {
  std::string text =
      "SJUNC 1 100.0 98.0 1.1675 10 1 1\nSJUNC 2 99.0 97.0 1.1675 888 1 3\nCONNECT 1 1 2\nSLINK 1 " +
      std::to_string(pipes) + "\n";
  for (int k = 1; k <= pipes + 1; ++k)
    text += "NODE " + std::to_string(k) + " 100.0 " + std::to_string(98.0 - 1.0 * (k - 1) / pipes) +
            " 0.0 0 1 1 0 0\n";
  for (int k = 1; k <= pipes; ++k)
    text +=
        "PIPE " + std::to_string(k) + " 1 0.5 0.5 0.01 0.013 " + std::to_string(100.0 / pipes) + " 0 0 1\n";
  return text;
}

// The outlet's flow (time in minutes, m3/s) from the junction output.
std::vector<std::pair<double, double>> outlet_flows(const scratch_dir& dir) {
  std::vector<std::pair<double, double>> rows;
  for (const std::string& line : lines_of(read_file(dir / "junc_flow.out"))) {
    const std::vector<double> v = numbers_of(line);
    if (v.size() == 2) rows.emplace_back(v[0], v[1]);
  }
  return rows;
}

TEST(SewerRun, APipeFedFromDryPassesASteadyFlowAndATriangleAsTheReferenceDoes) {
  // 0.1 m3/s from dry for an hour: the outlet reaches 0.1000 m3/s with no
  // surge above 0.12 (once 0.304, or 0 and 0.28 by turns with one pipe),
  // the nodes stand at normal depth (0.175668 m), and no step has passed
  // on more than came in. Then a triangle of inflow, 0 to 0.3 m3/s in 10
  // min and back in 20 (one-minute means of it): the peak 0.2928 m3/s at
  // 11.0 min, and what came in went out or is held.
  for (const int pipes : {1, 4}) {
    const std::string label = std::to_string(pipes) + " pipes";
    scratch_dir dir;
    copy_fixture(dir, "pair", "");
    write_file(dir / "pipes.txt", pair_pipes(pipes));
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << label << r.out << r.err;
    const auto flows = outlet_flows(dir);
    ASSERT_FALSE(flows.empty()) << label;
    EXPECT_NEAR(flows.back().first, 60.0, 1e-6) << label;
    EXPECT_NEAR(flows.back().second, 0.1, 0.0005) << label;
    double peak = 0;
    for (const auto& f : flows) peak = std::max(peak, f.second);
    // The front once overshot to 0.304, and to 0.1204 while a free
    // outfall's depth came from the secant of a nearly dry end.
    EXPECT_LE(peak, 0.12) << label;
    double in = 0, out = 0;
    const std::vector<std::string> calls = lines_of(read_file(dir / "superlink_flows.out"));
    for (size_t c = 1; c < calls.size(); ++c) {
      const std::vector<double> v = numbers_of(calls[c]);
      ASSERT_EQ(v.size(), 5u);
      in += v[1];
      out += v[2];
      ASSERT_LE(out, in + 1e-9) << label << ", call " << v[0];
    }
    const std::vector<std::string> heads = lines_of(read_file(dir / "pipe_head.out"));
    size_t ts = heads.size();
    for (size_t i = 0; i < heads.size(); ++i)
      if (heads[i].rfind("TS", 0) == 0) ts = i;
    ASSERT_LT(ts + 1, heads.size());
    const std::vector<double> last = numbers_of(heads[ts + 1]);
    // The file's nodes: the ends, and with four pipes the three between.
    ASSERT_EQ(last.size(), 1u + 2u * static_cast<size_t>(pipes + 1)) << heads[ts + 1];
    for (int k = 0; k <= pipes; ++k)
      EXPECT_NEAR(last[2 + 2 * static_cast<size_t>(k)] - (98.0 - 1.0 * k / pipes), 0.175668, 0.001)
          << label << k;
    const std::string s = read_file(dir / "summary.txt");
    EXPECT_LE(std::fabs(figure(s, "Subsurface drain mass bal error m^3=")), 0.002 * 360.0) << label << s;
  }
  for (const int timestep : {10, 30, 60})
    for (const int pipes : {1, 4}) {
      const std::string label =
          std::to_string(timestep) + " s, " + std::to_string(pipes) + " pipes, triangle";
      scratch_dir dir;
      copy_fixture(dir, "pair", "");
      replace_in(dir, "p.prj", "TIMESTEP          10", "TIMESTEP          " + std::to_string(timestep));
      replace_in(dir, "p.prj", "RAIN_INTENSITY    36\nRAIN_DURATION     60", "PRECIP_FILE       tri.dat");
      write_file(dir / "pipes.txt", pair_pipes(pipes));
      const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
      ASSERT_EQ(r.exit_code, 0) << label << r.out << r.err;
      double peak = 0, peak_at = 0;
      for (const auto& f : outlet_flows(dir))
        if (f.second > peak) peak = f.second, peak_at = f.first;
      EXPECT_NEAR(peak, 0.2928, 0.01 * 0.2928) << label;
      EXPECT_NEAR(peak_at, 11.0, 0.5) << label;
      const std::string s = read_file(dir / "summary.txt");
      const double intake = figure(s, "Volume of overland to subsurface drains");
      EXPECT_NEAR(intake, 270.0, 0.01) << label << s;
      const double passed =
          figure(s, "Volume of subsurface drains to overland") + figure(s, "Final volume in drains=");
      EXPECT_NEAR(passed, intake, (timestep == 10 ? 0.002 : 0.005) * intake) << label << s;
    }
}

TEST(SewerRun, EveryRunOfABatchWritesItsOwnFlowLog) {
  scratch_dir dir;
  copy_fixture(dir, "sewer", "TOT_TIME 30\n");
  const run_result r = run_program(kavro_binary(), {"-b2", "p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string first = read_file(dir / "0000_superlink_flows.out");
  EXPECT_EQ(first, read_file(dir / "0001_superlink_flows.out"));
  EXPECT_EQ(lines_of(first).at(0), "Call# VtoSL VtoKAVRO   QtoSL    QtoKAVRO ");
  EXPECT_EQ(lines_of(first).size(), 181u);
  EXPECT_FALSE(fs::exists(dir / "superlink_flows.out"));
}

// The state seen in process after the grate took the step's water, and the
// pit's depth before it did.
struct pit_state {
  double worst_node = 0, worst_head = 0, worst_pit = 0;
  int seen = 0;
};

pit_state run_pit_in_process(const std::string& extra) {
  scratch_dir dir;
  copy_fixture(dir, "sewer", extra);
  pit_state p;
  kavro::run_plan plan = kavro::default_run_plan();
  std::vector<kavro::driver_step>& loop = plan.loop_steps;
  const auto in_window = [](const kavro::main_state& ms) { return ms.elapsed_min >= 180 && ms.elapsed_min <= 240; };
  for (size_t k = 0; k < loop.size(); ++k) {
    if (loop[k].name != "superlink_step") continue;
    loop.insert(loop.begin() + static_cast<long>(k) + 1,
                {"after superlink", [&](kavro::main_state& ms, const kavro::run_call&) {
                   if (!in_window(ms)) return;
                   ++p.seen;
                   for (int i = 1; i <= ms.superlink_cnodes[1] + 1; ++i)
                     p.worst_node = std::max(p.worst_node, std::fabs(ms.slink_node_depth[i][1] - pipe_normal_depth));
                   p.worst_head = std::max(p.worst_head, std::fabs(ms.sjunc_head[1] - (98.0 + pipe_normal_depth)));
                 }, true, {}});
    loop.insert(loop.begin() + static_cast<long>(k),
                {"before superlink", [&](kavro::main_state& ms, const kavro::run_call&) {
                   if (in_window(ms)) p.worst_pit = std::max(p.worst_pit, std::fabs(ms.ov_depth[1] - pit_depth));
                 }, true, {}});
    break;
  }
  const auto old = fs::current_path();
  fs::current_path(dir.path());
  testing::internal::CaptureStdout();
  kavro::run_simulation_with(plan, "p.prj", nullptr, "");
  testing::internal::GetCapturedStdout();
  fs::current_path(old);
  return p;
}

TEST(SewerRun, NodesRunAtNormalDepthAndThePitAtTheGratesDepthHoweverThePipeIsCut) {
  for (const char* extra : {"", "SUPERLINK_C_OPT\n"}) {
    const pit_state p = run_pit_in_process(extra);
    EXPECT_GE(p.seen, 360) << extra;
    EXPECT_LT(p.worst_node, 1e-6) << extra;
    EXPECT_LT(p.worst_head, 1e-6) << extra;
    EXPECT_LT(p.worst_pit, 1e-6) << extra;
  }
}

TEST(SewerRun, JunctionNodeAndPipeOutputsWriteOneRowPerOutputTime) {
  scratch_dir dir;
  copy_fixture(dir, "sewer",
               "SUPERLINK_JUNC_LOCATION junc.txt\nSUPERLINK_JUNC_FLOW junc_flow.out\n"
               "SUPERLINK_NODE_LOCATION node.txt\nSUPERLINK_NODE_FLOW node_flow.out\n"
               "PIPE_FLOW pipe_flow.out\nPIPE_HEAD pipe_head.out\n");
  write_file(dir / "junc.txt", "2\n1\n2\n");
  write_file(dir / "node.txt", "1\n1 3\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> junc = lines_of(read_file(dir / "junc_flow.out"));
  ASSERT_EQ(junc.size(), 30u);
  // At 200 minutes the grate takes and the outlet gives 0.01 m3/s.
  const std::vector<double> row = numbers_of(junc[19]);
  ASSERT_EQ(row.size(), 3u);
  EXPECT_NEAR(row[0], 200.0, 1e-9);
  EXPECT_NEAR(row[1], 0.01, 1e-8);
  EXPECT_NEAR(row[2], 0.01, 1e-8);
  EXPECT_EQ(junc[19].substr(0, 15), "  200.00000000 ");
  const std::vector<std::string> node = lines_of(read_file(dir / "node_flow.out"));
  ASSERT_EQ(node.size(), 30u);
  EXPECT_NEAR(numbers_of(node[19]).at(1), 0.01, 1e-8);

  const std::vector<std::string> flow = lines_of(read_file(dir / "pipe_flow.out"));
  const std::vector<std::string> head = lines_of(read_file(dir / "pipe_head.out"));
  ASSERT_GE(flow.size(), 5u);
  EXPECT_EQ(flow[0], "KAVRO_LINKNODE_SUPERLINK_FLOW");
  EXPECT_EQ(head[0], "KAVRO_LINKNODE_SUPERLINK_HEAD");
  EXPECT_EQ(flow[1], "NUM_LINKS     1");
  // Five header lines, then per output time "TS", one line per superlink
  // and a blank line.
  ASSERT_EQ(flow.size(), 5u + 30u * 3u);
  ASSERT_EQ(head.size(), flow.size());
  EXPECT_EQ(flow[5 + 19 * 3], "TS    19");
  EXPECT_EQ(flow[5 + 19 * 3 + 1], "4   1  0.01000   1  0.01000   1  0.01000   1  0.01000   ");
  EXPECT_EQ(head[5 + 19 * 3 + 1],
            "5   1  98.06515   1  97.56515   1  97.06515   1  96.56515   1  96.06515   ");
  EXPECT_EQ(flow[5 + 19 * 3 + 2], "");
}

TEST(DrainRun, ATankEmptiesThroughItsGrateByTheOrificeAndWeirLaws) {
  scratch_dir dir;
  copy_fixture(dir, "drain", "");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> out = lines_of(read_file(dir / "drain.out"));
  ASSERT_GE(out.size(), 62u);
  EXPECT_EQ(out[0], "Outlet Junction Discharges in CMS for overland and channel discharges ");
  EXPECT_EQ(out[1], "Elasped Time(min)    Junc 2 Ov    ");  // three blanks after a junction below 10
  // Closed forms: above h = 0.195506 m sqrt(h) falls at 3.23637e-4 per s,
  // below it 1 / sqrt(h) rises at 1.655385e-3 per s.
  const double ko = 0.582547, area = 900.0;
  const auto orifice_flow = [&](double t) {
    const double root = std::sqrt(0.5) - ko / (2 * area) * t;
    return ko * root;
  };
  EXPECT_NEAR(orifice_flow(300), 0.35536, 1e-5);
  const struct {
    int minute;
    double flow;
  } expected[] = {{5, 0.35536}, {10, 0.29880}, {30, 0.050771}, {60, 0.009206}};
  for (const auto& e : expected) {
    const std::vector<double> v = numbers_of(out.at(static_cast<size_t>(e.minute) + 1));
    ASSERT_EQ(v.size(), 2u) << out.at(static_cast<size_t>(e.minute) + 1);
    EXPECT_NEAR(v[0], e.minute, 1e-9);
    EXPECT_NEAR(v[1], e.flow, 0.003 * e.flow) << e.minute;
  }
  const std::string s = read_file(dir / "summary.txt");
  const double in = figure(s, "overland inputs to non superlink drains:");
  EXPECT_EQ(in, figure(s, "volume of non superlink drains to overland:")) << s;
  EXPECT_NEAR(in, 430.9, 0.5) << s;
}


// The valleys of the flooding sewers: R x C cells of dx m, the ground
// 100 + a (R - r) + b |c - m| (m the middle column), the outlet at (R, m),
// 40 mm/h for 45 min, no infiltration and no channel, 120 min. A sewer of
// grates of type T on the axis at rows[0..2] drains to an 888 outlet at
// rows[3] through pipes of 0.6, 0.6 and 0.1 m (the last too small for what
// the first two bring): as three one-pipe superlinks between junctions (the
// junction sewer) or as one superlink whose inner nodes take the water (the
// node sewer). Plan areas 1.2 m2, inverts 1.5 m below the ground.
struct valley {
  const char* name;
  int rows, cols;
  double dx, a, b;
  int at[4];
  double rain;  // m3
};
constexpr valley large_valley{"large", 96, 91, 10.0, 0.1, 0.2, {30, 50, 70, 90}, 26208.0};
constexpr valley small_valley{"small", 24, 25, 30.0, 0.3, 0.6, {6, 12, 18, 22}, 16200.0};

std::string fixed3(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", v);
  return text;
}

// Writes the valley's grids and pipe file into `dir` and returns the project.
std::string valley_sewer(const scratch_dir& dir, const valley& v, bool node_sewer, int type, bool release,
                         int timestep) {
  const int mid = (v.cols + 1) / 2;
  const auto ground = [&](int r, int c) {
    return std::round((100.0 + v.a * (v.rows - r) + v.b * std::abs(c - mid)) * 1000.0) / 1000.0;
  };
  write_grid(dir / "mask.asc", v.rows, v.cols, v.dx, [](int, int) { return 1.0; }, "%.0f");
  write_grid(dir / "elevation.asc", v.rows, v.cols, v.dx, ground, "%.3f");
  const double diameter[] = {0.6, 0.6, 0.1};
  std::string g[4], inv[4];
  for (int k = 0; k < 4; ++k) g[k] = fixed3(ground(v.at[k], mid)), inv[k] = fixed3(ground(v.at[k], mid) - 1.5);
  const auto pipe = [&](int number, int k) {
    const double length = (v.at[k + 1] - v.at[k]) * v.dx;
    const double slope = (ground(v.at[k], mid) - ground(v.at[k + 1], mid)) / length;
    return "PIPE " + std::to_string(number) + " 1 " + fixed3(diameter[k]) + " " + fixed3(diameter[k]) + " " +
           std::to_string(slope) + " 0.013 " + fixed3(length) + " 0 0 1\n";
  };
  const auto node = [&](int number, int k, int inlet) {
    return "NODE " + std::to_string(number) + " " + g[k] + " " + inv[k] + (inlet ? " 1.2 " : " 0 ") +
           std::to_string(inlet) + " " + std::to_string(v.at[k]) + " " + std::to_string(mid) +
           (inlet ? " 0.6 0.5\n" : " 0 0\n");
  };
  const std::string t = std::to_string(type);
  std::string p;
  if (!node_sewer) {
    for (int k = 0; k < 4; ++k)
      p += "SJUNC " + std::to_string(k + 1) + " " + g[k] + " " + inv[k] + " 1.2 " + (k < 3 ? t : "888") + " " +
           std::to_string(v.at[k]) + " " + std::to_string(mid) + (k < 3 ? " 0.6 0.5\n" : " 0 0\n");
    for (int k = 1; k <= 3; ++k)
      p += "CONNECT " + std::to_string(k) + " " + std::to_string(k) + " " + std::to_string(k + 1) + "\n";
    for (int k = 0; k < 3; ++k)
      p += "SLINK " + std::to_string(k + 1) + " 1\n" + node(1, k, 0) + node(2, k + 1, 0) + pipe(1, k);
  } else {
    p += "SJUNC 1 " + g[0] + " " + inv[0] + " 1.2 " + t + " " + std::to_string(v.at[0]) + " " +
         std::to_string(mid) + " 0.6 0.5\n";
    p += "SJUNC 2 " + g[3] + " " + inv[3] + " 1.2 888 " + std::to_string(v.at[3]) + " " + std::to_string(mid) +
         " 0 0\nCONNECT 1 1 2\nSLINK 1 3\n";
    p += node(1, 0, 0) + node(2, 1, type) + node(3, 2, type) + node(4, 3, 0);
    for (int k = 0; k < 3; ++k) p += pipe(k + 1, k);
  }
  write_file(dir / "pipes.txt", p);
  return "KAVROPROJECT\nWATERSHED_MASK    mask.asc\nELEVATION         elevation.asc\nROWS              " +
         std::to_string(v.rows) + "\nCOLS              " + std::to_string(v.cols) + "\nGRIDSIZE          " +
         fixed3(v.dx) + "\nTOT_TIME          120\nTIMESTEP          " + std::to_string(timestep) +
         "\nSTART_DATE        2010 7 1\nSTART_TIME        9 0\nOUTROW            " + std::to_string(v.rows) +
         "\nOUTCOL            " + std::to_string(mid) +
         "\nOUTSLOPE          0.01\nMANNING_N         0.05\nRAIN_INTENSITY    40\nRAIN_DURATION     45\n"
         "SUMMARY           summary.txt\nOUTLET_HYDRO      outlet.txt\nHYD_FREQ          1\n"
         "STORM_SEWER       pipes.txt\nPIPE_HEAD         head.out\n" +
         (release ? "HIGH_HEAD_RELEASE\n" : "");
}

// The highest head of the flood block (m), -inf when none is listed.
double highest_flood_head(const std::string& summary) {
  double top = -HUGE_VAL;
  for (const std::string& line : lines_of(summary)) {
    const size_t at = line.find("highest head ");
    if (line.rfind("superjunction ", 0) == 0 && at != std::string::npos)
      top = std::max(top, std::atof(line.c_str() + at + 13));
  }
  return top;
}

// The released volumes of the flood block (m3).
std::vector<double> flood_releases(const std::string& summary) {
  std::vector<double> v;
  for (const std::string& line : lines_of(summary)) {
    const size_t at = line.find("released ");
    if (line.rfind("superjunction ", 0) == 0 && at != std::string::npos) v.push_back(std::atof(line.c_str() + at + 9));
  }
  return v;
}

TEST(SewerFloodRun, ValleySewersKeepTheirWaterBelowTheRimsAndCloseAgainstTheRain) {
  // Junction and node sewers of grates (type 2) and open inlets (type 10),
  // with and without HIGH_HEAD_RELEASE: no inlet feeds a head above its
  // cell's water, so no head stands far above the rims; the books close
  // against the rain with no water made by the solver. Once, the open
  // inlets fed shafts to 2,120 m above their rims, and the node sewer's
  // solver destroyed half the rain.
  struct row {
    const valley* v;
    bool node_sewer;
    int type;
    bool release;
    int timestep;
  };
  std::vector<row> rows;
  for (const bool node_sewer : {false, true})
    for (const int type : {2, 10})
      for (const bool release : {false, true}) {
        rows.push_back({&small_valley, node_sewer, type, release, 7});
#ifndef KAVRO_SANITIZE_BUILD
        for (const int timestep : {5, 13}) rows.push_back({&large_valley, node_sewer, type, release, timestep});
#endif
      }
  for (const row& r : rows) {
    const std::string label = std::string(r.v->name) + (r.node_sewer ? " node" : " junction") + " sewer, type " +
                              std::to_string(r.type) + (r.release ? ", release" : "") + ", " +
                              std::to_string(r.timestep) + " s";
    scratch_dir dir;
    write_file(dir / "p.prj", valley_sewer(dir, *r.v, r.node_sewer, r.type, r.release, r.timestep));
    const run_result run = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << label << run.out << run.err;
    const std::string s = read_file(dir / "summary.txt");
    const double rain = figure(s, "Total amount of precip=");
    EXPECT_NEAR(rain, r.v->rain, 0.005) << label;
    const double kept = figure(s, "Total amount of discharge=") + figure(s, "Final volume on surface=") +
                        figure(s, "Final volume in drains=");
    EXPECT_LE(std::fabs(rain - kept), 1e-4 * rain + 0.05) << label << s;
    const double intake = figure(s, "Volume of overland to subsurface drains");
    EXPECT_GT(intake, 100.0) << label << s;
    EXPECT_LE(std::fabs(figure(s, "Volume made by the superlink solver")), 1e-3 * intake) << label << s;
    const double highest_rim = 100.0 + r.v->a * (r.v->rows - r.v->at[0]);
    EXPECT_LE(highest_flood_head(s), highest_rim + 1.0) << label << s;
    ASSERT_TRUE(has(s, "SUPERJUNCTIONS WHOSE WATER STOOD ABOVE THEIR GROUND:")) << label << s;
    double released = 0.0;
    for (const double v : flood_releases(s)) {
      EXPECT_GE(v, 0.0) << label << s;
      released += v;
    }
    EXPECT_LE(released, figure(s, "Volume of subsurface drains to overland") + 0.01) << label << s;
    if (!r.release) {
      EXPECT_EQ(released, 0.0) << label << s;
    }
    // The large junction sewer's third junction, which its 0.1 m pipe
    // cannot drain, floods; with release on it gives water back.
    if (r.v == &large_valley && !r.node_sewer) {
      EXPECT_TRUE(has(s, "superjunction 3 (row 70, column 46, ground 102.600 m): above it ")) << label << s;
      if (r.release) {
        EXPECT_GT(flood_releases(s).back(), 0.0) << label << s;
      }
    }
  }
}

// Water the pipes give a lake's cell is the lake's: a surcharged junction on
// a channel lake's cell (23,9) and an outlet (888) onto an overland lake's
// cell (26,14) raise the lake (before, the water stood on a cell whose water
// the lake holds and no book counted it: 1.68 % and 0.75 % of the water that
// entered lost, exit 0).
TEST(SewerFloodRun, WaterThePipesGiveALakesCellIsTheLakes) {
  for (const char* fixture : {"sewer_under_channel_lake", "sewer_onto_overland_lake"}) {
    SCOPED_TRACE(fixture);
    scratch_dir dir;
    copy_fixture(dir, fixture, "");
    const run_result run = run_program(kavro_binary(), {"p.prj"}, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string s = read_file(dir / "summary.txt");
    EXPECT_GT(figure(s, "Volume of subsurface drains to overland"), 100.0) << s;
    if (std::string(fixture) == "sewer_under_channel_lake") {
      EXPECT_TRUE(has(s, "superjunction 2 (row 23, column 9, ground 98.868 m): above it ")) << s;
      ASSERT_EQ(flood_releases(s).size(), 1u) << s;
      EXPECT_GT(flood_releases(s)[0], 100.0) << s;
    }
    // What error remains is the water the solver made, which it books.
    const std::string totals = s.substr(s.rfind("SIMULATION TOTALS"));
    const double entered = figure(totals, "Initial volume on surface=") + figure(totals, "Total amount of precip=");
    EXPECT_LE(std::fabs(figure(totals, "Overall mass balance error =")) / 100.0 * entered,
              figure(totals, "Volume made by the superlink solver") + 0.01)
        << s;
  }
}

TEST(SewerFloodRun, TheLargeValleyRunsTheSameOnOneAndFourThreadsAndInABatch) {
#ifdef KAVRO_SANITIZE_BUILD
  GTEST_SKIP() << "8,736 cells for 1,440 steps, three times";
#endif
  scratch_dir one, four;
  for (const scratch_dir* dir : {&one, &four})
    write_file(*dir / "p.prj", valley_sewer(*dir, large_valley, false, 10, true, 5) +
                                   (dir == &one ? "NUM_THREADS 1\n" : "NUM_THREADS 4\n"));
  ASSERT_EQ(run_program(kavro_binary(), {"p.prj"}, one.path()).exit_code, 0);
  ASSERT_EQ(run_program(kavro_binary(), {"-b2", "p.prj"}, four.path()).exit_code, 0);
  for (const char* f : {"head.out", "outlet.txt", "superlink_flows.out"}) {
    const std::string first = read_file(four / (std::string("0000_") + f));
    EXPECT_FALSE(first.empty()) << f;
    EXPECT_EQ(read_file(one / f), first) << f;
    EXPECT_EQ(first, read_file(four / (std::string("0001_") + f))) << f;
  }
  const std::string s = without_timing(read_file(one / "summary.txt"));
  EXPECT_TRUE(has(s, "superjunction 3 (row 70, column 46")) << s;
  EXPECT_EQ(s, without_timing(read_file(four / "0000_summary.txt")));
  EXPECT_EQ(s, without_timing(read_file(four / "0001_summary.txt")));
}

TEST(SewerFloodRun, ManholesBelowTheirInvertsAndUnitsOutsideTheMaskAreRefused) {
  // Each refused before the time loop, the summary of an earlier run left
  // as it was.
  const struct {
    const char* label;
    bool node_sewer;
    const char* from;  // in pipes.txt of the small valley
    const char* to;
    const char* says;
  } rows[] = {
      {"junction 2's ground 0.5 m below its invert", false, "SJUNC 2 103.600 102.100", "SJUNC 2 101.600 102.100",
       "line 2: junction 2 (type 10) has its ground 101.6 m below its invert 102.1 m"},
      {"node 3's ground below its invert", true, "NODE 3 101.800 100.300 1.2 10", "NODE 3 100.200 100.300 1.2 10",
       "line 7: node 3 of link 1 (inlet type 10) has its ground 100.2 m below its invert 100.3 m"},
  };
  for (const auto& row : rows) {
    scratch_dir dir;
    write_file(dir / "p.prj", valley_sewer(dir, small_valley, row.node_sewer, 10, false, 7));
    replace_in(dir, "pipes.txt", row.from, row.to);
    write_file(dir / "summary.txt", "an earlier run's summary\n");
    const auto before = files_of(dir.path());
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << row.label << r.out;
    EXPECT_TRUE(has(r.out, "Error in the pipe file pipes.txt, ")) << row.label << r.out;
    EXPECT_TRUE(has(r.out, row.says)) << row.label << r.out;
    EXPECT_FALSE(has(r.out, "Running....")) << row.label << r.out;
    EXPECT_EQ(files_of(dir.path()), before) << row.label;
  }
  // The sewer pit with a storage unit on column 2, outside the mask.
  scratch_dir dir;
  copy_fixture(dir, "sewer", "OV_BMP\nMAPPING_TABLE     t.cmt\n");
  char unit[200];
  std::snprintf(unit, sizeof unit, "%6d%-80s1 1 1 %g 1000 0 50 50 0 0\n", 7, "pond", 20.0);
  write_file(dir / "t.cmt", std::string("KAVRO_INDEX_MAP_TABLES\nINDEX_MAP u.idx Map\nBMPS Map\nNUM_IDS 1\n"
                                        "NUM_CON 0\nh\n") + unit);
  write_file(dir / "u.idx", "north: 20\nsouth: 0\neast: 60\nwest: 0\nrows: 1\ncols: 3\n0 7 0\n");
  write_file(dir / "summary.txt", "an earlier run's summary\n");
  const auto before = files_of(dir.path());
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(has(r.out, "the index map u.idx of table BMPS puts the storage unit of ID 7 (unit type 1) on row 1, "
                         "column 2, a cell outside the watershed mask (mapping table file t.cmt)"))
      << r.out;
  EXPECT_FALSE(has(r.out, "Running....")) << r.out;
  EXPECT_EQ(files_of(dir.path()), before);
}

TEST(SewerFloodRun, ReaderWarningsAreListedAndTheSeriesNameTheirColumns) {
  // The pit's outlet and a node without inlet below their inverts, a pipe
  // falling back 0.001 and the pit's shaft 1.5 m below its pipe: they run,
  // and the summary lists the warnings.
  scratch_dir dir;
  copy_fixture(dir, "sewer", "PIPE_HEAD pipe_head.out\n");
  replace_in(dir, "pipes.txt", "SJUNC 1 100.0 98.0", "SJUNC 1 100.0 96.5");
  replace_in(dir, "pipes.txt", "SJUNC 2 99.0 96.0", "SJUNC 2 95.9 96.0");
  replace_in(dir, "pipes.txt", "NODE 3 100.0 97.0", "NODE 3 96.9 97.0");
  replace_in(dir, "pipes.txt", "NODE 5 100.0 96.0", "NODE 5 100.0 96.5");
  replace_in(dir, "pipes.txt", "PIPE 4 1 0.3 0.3 0.01", "PIPE 4 1 0.3 0.3 -0.001");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string s = read_file(dir / "summary.txt");
  const size_t list = s.find("THE FOLLOWING WARNINGS ARE GIVEN:");
  ASSERT_NE(list, std::string::npos) << s;
  for (const char* text :
       {"-WARNING: ground elevation less than node bottom. superjunction 2 (pipe file pipes.txt, line 3: ground "
        "95.9 m, invert 96 m)",
        "-WARNING: ground elevation less than node bottom. superlink 1, node 3 (pipe file pipes.txt, line 8: ground "
        "96.9 m, invert 97 m)",
        "-Warning: pipe slope is negative: node 4 link 1 (pipe file pipes.txt, line 14: slope -0.001)",
        "-WARNING: superjunction 1 (pipe file pipes.txt, line 2) has its invert 96.5 m more than 1 m below 98 m, the "
        "lowest end invert of its superlinks: its shaft holds 3.00 m3 below them"})
    EXPECT_NE(s.find(text, list), std::string::npos) << text << "\n" << s;
  // The fixture as filed: no water above a rim.
  scratch_dir plain;
  copy_fixture(plain, "sewer", "");
  ASSERT_EQ(run_program(kavro_binary(), {"p.prj"}, plain.path()).exit_code, 0);
  EXPECT_TRUE(has(read_file(plain / "summary.txt"),
                  "SUPERJUNCTIONS WHOSE WATER STOOD ABOVE THEIR GROUND:\n"
                  "No superjunction's water stood above its ground.\n"));
}

// A list entry the network does not have is named by its file and line
// (before: by its entry number alone, which a user had to count out).
TEST(SewerRun, ListEntriesTheNetworkDoesNotHaveAreNamedByLine) {
  struct bad_list {
    const char* junctions;
    const char* nodes;
    const char* message;
  };
  const bad_list cases[] = {
      {"2\n1\n\n9\n", "1\n1 3\n",
       "Error: entry 2 of the superjunction location file junc.txt, line 4, names superjunction 9; the "
       "network "
       "has 1..2.\n"},
      {"1\n1\n", "2\n1 3\n1\n99\n",
       "Error: entry 2 of the superlink node location file node.txt, line 3, names node 99 of superlink 1, "
       "which "
       "the network does not have.\n"},
  };
  for (const bad_list& c : cases) {
    SCOPED_TRACE(c.message);
    scratch_dir dir;
    copy_fixture(dir, "sewer",
                 "SUPERLINK_JUNC_LOCATION junc.txt\nSUPERLINK_JUNC_FLOW junc_flow.out\n"
                 "SUPERLINK_NODE_LOCATION node.txt\nSUPERLINK_NODE_FLOW node_flow.out\n");
    write_file(dir / "junc.txt", c.junctions);
    write_file(dir / "node.txt", c.nodes);
    const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(has(r.out, c.message)) << r.out;
  }
}

TEST(SewerFloodRun, TheJunctionAndNodeSeriesNameTheirColumns) {
  scratch_dir dir;
  write_file(dir / "p.prj", valley_sewer(dir, small_valley, false, 2, true, 7) +
                                "SUPERLINK_JUNC_LOCATION junc.txt\nSUPERLINK_JUNC_FLOW junc_flow.out\n"
                                "SUPERLINK_NODE_LOCATION node.txt\nSUPERLINK_NODE_FLOW node_flow.out\n");
  write_file(dir / "junc.txt", "2\n3\n1\n");
  write_file(dir / "node.txt", "2\n1 2\n3 1\n");
  const run_result r = run_program(kavro_binary(), {"p.prj"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string s = read_file(dir / "summary.txt");
  EXPECT_TRUE(has(s, "     flows to/from selected superjunctions.\n"
                     "     (junc_flow.out: time, then superjunctions 3 1)\n"))
      << s;
  EXPECT_TRUE(has(s, "     (node_flow.out: time, then superlink 1 node 2, superlink 3 node 1)\n")) << s;
  const std::vector<std::string> junc = lines_of(read_file(dir / "junc_flow.out"));
  ASSERT_GE(junc.size(), 100u);
  for (size_t k = 0; k < junc.size(); ++k) ASSERT_EQ(numbers_of(junc[k]).size(), 3u) << k << ": " << junc[k];
}

}  // namespace
}  // namespace kavro_test
