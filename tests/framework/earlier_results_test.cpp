// A run that is refused leaves the results of the run before it as they
// were; an output that cannot be created stops the run before its time loop,
// naming the card; a run that stops inside its time loop says why in its
// summary. The projects are the sample valley of examples/sample (2,020
// cells, a channel, a two-gauge storm, Green-Ampt soils, depth maps) and the
// small hillslope of tests/data/hillslope.
//
// A run that cannot write (a full disk) stops with exit 1 naming the file
// and the system's reason, and a run killed in its loop leaves the
// end-of-run files of the run before it (the summary, the hotstarts and
// their companions) whole: the 12 x 5 channel plane continued at 9:30, the
// plane with a pumped well over an aquifer, the 1 x 3 sewer, the 3 x 5
// channel lake and a 100 x 100 grid of 10 m cells writing maps every minute.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../output/continuation_support.h"
#include "framework/main_state.h"
#include "framework/run_driver.h"
#include "in_process_run.h"
#include "test_support.h"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using kavro_test::read_file;
using kavro_test::run_program;
using kavro_test::run_result;
using kavro_test::scratch_dir;
using kavro_test::write_file;

fs::path valley_dir() { return kavro_test::data_dir() / ".." / ".." / "examples" / "sample"; }

void copy_folder(const fs::path& from, const scratch_dir& dir) {
  for (const auto& entry : fs::directory_iterator(from)) fs::copy_file(entry.path(), dir / entry.path().filename().string());
}

run_result run_project(const scratch_dir& dir, const std::string& project) {
  return run_program(kavro_test::kavro_binary(), {project}, dir.path());
}

// Every file under the folder, by its path relative to it, with its content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
  return files;
}

// The line of `card` in a project text (1 for the header line).
int line_of(const std::string& project, const std::string& card) {
  const auto at = project.find("\n" + card + " ");
  return 2 + static_cast<int>(std::count(project.begin(), project.begin() + static_cast<long>(at), '\n'));
}

// A map of the valley's grid whose header gives one column too few.
std::string short_header_map(const fs::path& map) {
  std::string text = read_file(map);
  const auto at = text.find("cols: 40");
  return text.replace(at, 8, "cols: 39");
}

TEST(EarlierResults, ARefusedRunLeavesEveryFileOfTheRunBeforeIt) {
  struct refusal {
    const char* name;
    std::string remove_card;  // a card taken out of the project
    std::string card, value;  // a card given (or replaced) in the project
    std::string bad_map;      // a map given a header of one column too few
    std::string message;
  };
  const refusal cases[] = {
      {"misspelt roughness card", "MANNING_N", "MANING_N", "0.06", "", "did you mean MANNING_N?"},
      {"cell size of another grid", "", "GRIDSIZE", "25", "", "The grid size specified in the project file"},
      {"conductivity map missing", "", "CONDUCTIVITY", "missing.asc", "", "missing.asc"},
      {"map header with a column too few", "", "", "", "porosity.asc", "porosity.asc"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    copy_folder(valley_dir(), dir);
    const run_result first = run_project(dir, "valley.prj");
    ASSERT_EQ(first.exit_code, 0) << first.out;
    const auto before = snapshot(dir.path());
    ASSERT_GT(before.count("summary.txt"), 0u);
    ASSERT_GT(before.count("maps/depth.0006.asc"), 0u);
    ASSERT_GT(before.at("outlet.txt").size(), 0u);

    std::string project = read_file(dir / "valley.prj");
    if (!c.remove_card.empty()) project = kavro_test::without_card(project, c.remove_card);
    if (!c.card.empty()) project = kavro_test::with_card(project, c.card, c.value);
    write_file(dir / "valley.prj", project);
    if (!c.bad_map.empty()) write_file(dir / c.bad_map, short_header_map(dir / c.bad_map));
    const run_result second = run_project(dir, "valley.prj");
    EXPECT_EQ(second.exit_code, 1) << second.out;
    EXPECT_NE(second.out.find(c.message), std::string::npos) << second.out;
    EXPECT_EQ(second.out.find("Running...."), std::string::npos) << second.out;

    const auto after = snapshot(dir.path());
    for (const auto& [name, text] : before) {
      if (name == "valley.prj" || name == c.bad_map) continue;
      ASSERT_GT(after.count(name), 0u) << name;
      if (name == "out_time.out") {
        // Every run adds its time to this log of run times.
        EXPECT_TRUE(after.at(name).starts_with(text));
      } else {
        EXPECT_EQ(after.at(name), text) << name;
      }
    }
    // Nothing the refused run began is left behind.
    for (const auto& [name, text] : after) EXPECT_GT(before.count(name), 0u) << name;
  }
}

// The misspelt card of a refused run is named on the console, with its line
// and the card meant, since the run ends before any summary is written.
TEST(EarlierResults, TheConsoleNamesTheMisspeltCardOfARefusedRun) {
  scratch_dir dir;
  copy_folder(valley_dir(), dir);
  std::string project = read_file(dir / "valley.prj");
  const int line = line_of(project, "MANNING_N");
  project.replace(project.find("MANNING_N"), 9, "MANING_N");
  write_file(dir / "valley.prj", project);
  const run_result r = run_project(dir, "valley.prj");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("unknown card found in the project file: maning_n (line " + std::to_string(line) +
                       " of valley.prj); did you mean MANNING_N?"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir / "summary.txt"));
}

TEST(OutputNames, OutputsThatCannotBeCreatedStopBeforeTheTimeLoop) {
  struct case_t {
    const char* name;
    std::string card, value;
    std::string message;
  };
  const std::string long_name(5000, 'f');
  const case_t cases[] = {
      {"a name of 5,000 characters", "FLOOD_GRID", long_name, "names the output file ffffffffff"},
      {"a folder that is a file", "OUTLET_HYDRO", "mask.asc/outlet.txt",
       "names the output file mask.asc/outlet.txt, which cannot be created"},
      {"grid maps in a folder that is a file", "DEPTH", "elevation.asc/maps",
       "names the output folder elevation.asc/maps, which cannot be created"},
      {"a file that is a folder", "SUMMARY", "results",
       "names the output file results, which cannot be created (Is a directory)"},
      // Written at the run's end: before, the run went to its end first.
      {"the adjusted ground in a folder", "ADJUST_ELEV", "results",
       "names the output file results, which cannot be created (Is a directory)"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    copy_folder(kavro_test::data_dir() / "hillslope", dir);
    std::string project = read_file(dir / "sample.prj");
    if (c.card == "DEPTH") project += "MAP_TYPE          0\nMAP_FREQ          10\n";
    if (c.value == "results") fs::create_directory(dir / "results");
    project = kavro_test::with_card(project, c.card, c.value);
    write_file(dir / "sample.prj", project);
    const auto files_before = snapshot(dir.path());
    const run_result r = run_project(dir, "sample.prj");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string card = "Error: card " + c.card + " (line " + std::to_string(line_of(project, c.card)) + ") ";
    EXPECT_NE(r.out.find(card + c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Running...."), std::string::npos) << r.out;
    // No output at all, and no file under a name that no card gives.
    for (const auto& [name, text] : snapshot(dir.path()))
      EXPECT_TRUE(files_before.count(name) || name == "out_time.out") << name;
  }
}

// Two map cards naming one folder write different files there when maps are
// grid files; in the dataset styles the card names the file itself.
TEST(OutputNames, MapCardsSharingAFolderAreComparedByTheFilesTheyWrite) {
  struct case_t {
    const char* name;
    std::string cards;
    bool refused;
    std::string message;
  };
  const case_t cases[] = {
      {"grid files in one folder", "MAP_TYPE 0\nDEPTH maps\nINF_DEPTH maps\nDIS_RAIN maps\n", false, ""},
      {"one dataset file for two maps", "MAP_TYPE 1\nDEPTH maps\nDIS_RAIN maps\n", true,
       "name the same output file maps"},
      {"a file where the maps' folder must be", "MAP_TYPE 0\nDEPTH outlet_hydro.txt\n", true,
       "Error: card OUTLET_HYDRO (line 20) names the file outlet_hydro.txt, which card DEPTH (line 23) names as "
       "the folder of its maps"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    copy_folder(kavro_test::data_dir() / "hillslope", dir);
    write_file(dir / "sample.prj", read_file(dir / "sample.prj") + "MAP_FREQ 30\n" + c.cards);
    const run_result r = run_project(dir, "sample.prj");
    EXPECT_EQ(r.exit_code, c.refused ? 1 : 0) << r.out;
    if (c.refused) {
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      continue;
    }
    for (const char* frame : {"maps/depth.0001.asc", "maps/infdep.0001.asc", "maps/rain.0004.asc"})
      EXPECT_TRUE(fs::exists(dir / frame)) << frame;
  }
}

// A radar grid that cannot be read stops the run in its time loop: the
// summary of the run says so, with the console's message.
TEST(EarlierResults, ARunStoppedInItsTimeLoopSaysWhyInItsSummary) {
  scratch_dir dir;
  copy_folder(kavro_test::data_dir() / "hillslope", dir);
  std::string project = read_file(dir / "sample.prj");
  for (const char* card : {"RAIN_INTENSITY", "RAIN_DURATION", "START_DATE", "START_TIME"})
    project = kavro_test::without_card(project, card);
  write_file(dir / "sample.prj", project + "PRECIP_FILE       radar.dat\n");
  // One radar cell over the whole hillslope (west 2000, north 4100).
  write_file(dir / "r1.asc", "ncols 1\nnrows 1\nxllcorner 1990\nyllcorner 3990\ncellsize 200\nNODATA_value -9999\n1\n");
  write_file(dir / "radar.dat",
             "EVENT \"radar\"\nNRGAG FILES\nNRPDS 3\nRADAR 2001 3 1 0 0 r1.asc\nRADAR 2001 3 1 0 30 r2.asc\n"
             "RADAR 2001 3 1 1 0 r3.asc\n");
  const run_result r = run_project(dir, "sample.prj");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string message = "a RADAR line of the precipitation file names the radar grid r2.asc, which is not in";
  EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  const std::string summary = read_file(dir / "summary.txt");
  EXPECT_NE(summary.find("The run stopped on an error in the step"), std::string::npos) << summary;
  EXPECT_NE(summary.find(message), std::string::npos) << summary;
  EXPECT_NE(summary.find("Error in reading radar precip file r2.asc"), std::string::npos) << summary;
}

// ---- Full disks and killed runs ---------------------------------------------

// A small file system of its own under the test's folder (a tmpfs of
// `size`), unmounted in every case. Where no file system can be mounted
// (no root, no mount namespace) the test is skipped, never passed in silence.
class small_disk {
 public:
  small_disk(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~small_disk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  small_disk(const small_disk&) = delete;
  small_disk& operator=(const small_disk&) = delete;
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return at_; }

  // Fills the disk with a file of zeros so that `bytes` stay free.
  void leave_free(long bytes) const {
    struct statvfs v {};
    ASSERT_EQ(::statvfs(at_.c_str(), &v), 0);
    const long available = static_cast<long>(v.f_bavail) * static_cast<long>(v.f_frsize);
    ASSERT_GT(available, bytes);
    std::FILE* f = std::fopen((at_ / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<char> block(65536, 0);
    for (long left = available - bytes; left > 0; left -= static_cast<long>(block.size()))
      std::fwrite(block.data(), 1, static_cast<std::size_t>(std::min<long>(left, static_cast<long>(block.size()))), f);
    std::fclose(f);
  }
  void empty() const { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// One project of the table: its inputs, the runs made before the one
// tested, and the end-of-run files its run writes.
struct disk_row {
  const char* label;
  std::string disk_size;
  std::function<void(const fs::path&)> set_up;  // writes the inputs and runs what comes before
  std::string project;
  std::vector<std::string> end_files;
  bool heavy = false;  // more than a second a run: skipped in the sanitized build
};

void copy_data(const fs::path& to, const std::string& folder) {
  for (const auto& e : fs::directory_iterator(kavro_test::data_dir() / folder))
    if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
}

run_result run_in(const fs::path& dir, const std::string& project) {
  return run_program(kavro_test::kavro_binary(), {project}, dir);
}

// The plane's continuation B, after A has written the hotstarts it reads.
void plane_set_up(const fs::path& dir, const std::string& a_tot_time) {
  const kavro_test::process_row& row = kavro_test::green_ampt_row;
  for (const char* folder : {"channel_runs/plane", "continuation", "sediment_runs"}) copy_data(dir, folder);
  const std::string base = read_file(dir / "p.prj") + kavro_test::common_cards(row, "ade", 2);
  const auto project = [&](const std::string& name, const std::string& cards) {
    std::string p = base;
    for (const char* card : {"RAIN_INTENSITY", "RAIN_DURATION", "START_TIME", "TOT_TIME", "SUMMARY", "OUTLET_HYDRO"})
      p = kavro_test::without_card(p, card);
    write_file(dir / (name + ".prj"), p + cards + "SUMMARY " + name + "_summary.txt\nOUTLET_HYDRO " + name +
                                          "_outlet.txt\nWRITE_OV_HOTSTART " + name + ".hot\nWRITE_CHAN_HOTSTART " +
                                          name + "\nWRITE_SM_HOTSTART " + name + ".sm\n");
  };
  project("a", "TOT_TIME " + a_tot_time + "\nSTART_TIME 9 0\nRAIN_INTENSITY 50\nRAIN_DURATION 25\n");
  project("b",
          "TOT_TIME 30\nSTART_TIME 9 30\nPRECIP_FILE dry.dat\nOV_INIT_DEPTH a.hot\nREAD_CHAN_HOTSTART a\n"
          "READ_SM_HOTSTART a.sm\n");
}

// A grid of `n` x `n` cells of 10 m, sloping 1 % towards its last row.
void square_grid(const fs::path& dir, int n, int threads) {
  std::string header = "north: " + std::to_string(n * 10) + "\nsouth: 0\neast: " + std::to_string(n * 10) +
                       "\nwest: 0\nrows: " + std::to_string(n) + "\ncols: " + std::to_string(n) + "\n";
  std::string mask = header, elevation = header;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      mask += "1 ";
      elevation += std::to_string(100.0 + 0.1 * (n - r) + 0.01 * c) + " ";
    }
    mask += "\n";
    elevation += "\n";
  }
  write_file(dir / "mask.asc", mask);
  write_file(dir / "elevation.asc", elevation);
  write_file(dir / "g.prj", "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elevation.asc\nROWS " +
                                std::to_string(n) + "\nCOLS " + std::to_string(n) +
                                "\nGRIDSIZE 10\nTOT_TIME 4\nTIMESTEP 10\nSTART_DATE 2010 7 1\nSTART_TIME 9 0\n"
                                "OUTROW " + std::to_string(n) + "\nOUTCOL 1\nOUTSLOPE 0.01\nMANNING_N 0.05\n"
                                "RAIN_INTENSITY 50\nRAIN_DURATION 10\nSUMMARY g_summary.txt\nOUTLET_HYDRO "
                                "g_outlet.txt\nHYD_FREQ 1\nMAP_TYPE 0\nMAP_FREQ 1\nDEPTH maps\n"
                                "WRITE_OV_HOTSTART g.hot\nNUM_THREADS " + std::to_string(threads) + "\n");
}

const std::vector<disk_row>& disk_rows() {
  static const std::vector<disk_row> rows{
      {"the plane continued at 9:30", "1m",
       [](const fs::path& d) {
         plane_set_up(d, "30");
         ASSERT_EQ(run_in(d, "a.prj").exit_code, 0);
       },
       "b.prj",
       {"b_summary.txt", "b.hot", "b.hot.clk", "b.hot.ovs", "b.dht", "b.qht", "b.sm", "b.sm.gaf", "b.sm.sst"}},
      {"the plane with a pumped well", "1m",
       [](const fs::path& d) {
         for (const char* folder : {"channel_runs/plane", "continuation"}) copy_data(d, folder);
         std::string p = read_file(d / "p.prj");
         for (const char* card : {"TOT_TIME", "START_TIME", "START_DATE", "SUMMARY"}) p = kavro_test::without_card(p, card);
         write_file(d / "w.prj",
                    p + "CONDUCTIVITY k.asc\nCAPILLARY cap.asc\nPOROSITY por.asc\nMOISTURE moi.asc\nINF_REDIST\n"
                        "PORE_INDEX pi.asc\nRESIDUAL_SAT rs.asc\nTIME_SERIES_FILE pump.ts\nMAPPING_TABLE pump.cmt\n"
                        "USE_WELLS\n" + kavro_test::groundwater_cards(420) + "WATER_TABLE wt.asc\nTOT_TIME 30\n"
                        "START_DATE 2010 7 1\nSTART_TIME 9 0\nNUM_THREADS 2\nSUMMARY w_summary.txt\n"
                        "WRITE_GW_HOTSTART w.gwh\nWRITE_SM_HOTSTART w.sm\n");
       },
       "w.prj",
       {"w_summary.txt", "w.gwh", "w.gwh.gws", "w.sm", "w.sm.sst"}},
      {"the sewer", "1m",
       [](const fs::path& d) {
         copy_data(d, "pipe_runs/sewer");
         write_file(d / "s.prj", kavro_test::with_card(read_file(d / "p.prj"), "TOT_TIME", "30") +
                                     "WRITE_OV_HOTSTART s.hot\n");
       },
       "s.prj",
       {"summary.txt", "s.hot", "s.hot.ovs", "s.hot.clk", "s.hot.pst"}},
      {"the channel lake", "1m",
       [](const fs::path& d) {
         copy_data(d, "continuation_lake");
         write_file(d / "l.prj", read_file(d / "p.prj") +
                                     "TOT_TIME 20\nSTART_TIME 0 0\nRAIN_INTENSITY 150\nRAIN_DURATION 30\n"
                                     "READ_CHAN_HOTSTART chan\nSUMMARY l_summary.txt\nOUTLET_HYDRO l_outlet.txt\n"
                                     "LAKE_OUTPUT l_lake.out\nWRITE_OV_HOTSTART l.hot\nWRITE_CHAN_HOTSTART l\n");
       },
       "l.prj",
       {"l_summary.txt", "l.hot", "l.hot.ovs", "l.hot.clk", "l.dht", "l.qht", "l.lak"}},
      {"a 100 x 100 grid writing maps, 1 thread", "8m", [](const fs::path& d) { square_grid(d, 100, 1); }, "g.prj",
       {"g_summary.txt", "g.hot", "g.hot.ovs", "g.hot.clk"}, true},
      {"a 100 x 100 grid writing maps, 4 threads", "8m", [](const fs::path& d) { square_grid(d, 100, 4); }, "g.prj",
       {"g_summary.txt", "g.hot", "g.hot.ovs", "g.hot.clk"}, true},
  };
  return rows;
}

// The files under a folder whose names the run staged (".NAME.partial").
std::vector<std::string> staged_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().ends_with(".partial")) out.push_back(e.path().filename().string());
  return out;
}

// What the console of a run says of one failed write: the line naming a
// file of the run and the system's reason.
std::string failed_write_line(const std::string& out) {
  for (const std::string& line : kavro_test::lines_of(out))
    if (line.starts_with("Error: writing ") && line.ends_with(" failed: No space left on device")) return line;
  return {};
}

// Each row on a disk left with 2, 12 and 40 KB: exit 1 naming an output and
// "No space left on device" with every earlier end-of-run file whole and no
// staged file left, or, where everything fits, exit 0 with the files of a
// run on a roomy disk. Before, every case ended with exit 0 and empty or cut
// files.
TEST(FullDisk, ARunThatCannotWriteStopsAndLeavesTheEarlierEndOfRunFiles) {
  kavro_test::scratch_dir scratch;
  {
    small_disk probe(scratch / "probe", "1m");
    if (!probe.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  }
  for (const disk_row& row : disk_rows()) {
    SCOPED_TRACE(row.label);
#ifdef KAVRO_SANITIZE_BUILD
    if (row.heavy) continue;  // 10,000 cells: too slow sanitized
#endif
    // The files of a run on a roomy disk.
    std::map<std::string, std::string> roomy;
    {
      kavro_test::scratch_dir room;
      row.set_up(room.path());
      if (HasFatalFailure()) return;
      const run_result r = run_in(room.path(), row.project);
      ASSERT_EQ(r.exit_code, 0) << r.out;
      for (const std::string& name : row.end_files) roomy[name] = read_file(room / name);
    }
    for (const long free_kb : {2L, 12L, 40L}) {
      SCOPED_TRACE(std::to_string(free_kb) + " KB left");
      small_disk disk(scratch / (std::string("disk_") + std::to_string(free_kb)), row.disk_size);
      ASSERT_TRUE(disk.mounted());
      const fs::path dir = disk.path();
      row.set_up(dir);
      if (HasFatalFailure()) return;
      const run_result earlier = run_in(dir, row.project);
      ASSERT_EQ(earlier.exit_code, 0) << earlier.out;
      std::map<std::string, std::string> before;
      for (const std::string& name : row.end_files) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        before[name] = read_file(dir / name);
      }
      disk.leave_free(free_kb * 1024);
      if (HasFatalFailure()) return;
      const run_result r = run_in(dir, row.project);
      disk.empty();
      if (r.exit_code == 0) {
        // Everything fitted: the files of a roomy run, none cut.
        EXPECT_EQ(failed_write_line(r.out), "") << r.out;
        for (const std::string& name : row.end_files) {
          if (name.find("summary") != std::string::npos) {
            // Beside the run's own timing and thread level (a run without
            // NUM_THREADS takes the processors free at its start, which a
            // loaded machine makes fewer: "1 thread" against "6 threads").
            EXPECT_EQ(kavro_test::without_timing(read_file(dir / name)).size(),
                      kavro_test::without_timing(roomy.at(name)).size())
                << name;
            continue;
          }
          EXPECT_EQ(read_file(dir / name), roomy.at(name)) << name;
        }
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_NE(failed_write_line(r.out), "") << r.out;
        for (const std::string& name : row.end_files) EXPECT_EQ(read_file(dir / name), before.at(name)) << name;
      }
      EXPECT_EQ(staged_files(dir), std::vector<std::string>{});
      // Only 40 KB may fit a run of the small projects.
      if (free_kb <= 12) {
        EXPECT_EQ(r.exit_code, 1) << r.out;
      }
    }
  }
}

// The console sent to the full disk as well: the status is still 1. A
// batch stops at its first run that cannot write.
TEST(FullDisk, TheStatusHoldsWithTheConsoleOnTheDiskAndABatchStops) {
  kavro_test::scratch_dir scratch;
  small_disk disk(scratch / "disk", "1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here";
  const fs::path dir = disk.path();
  plane_set_up(dir, "30");
  ASSERT_EQ(run_in(dir, "a.prj").exit_code, 0);
  ASSERT_EQ(run_in(dir, "b.prj").exit_code, 0);
  disk.leave_free(12 * 1024);
  const std::string command = "cd '" + dir.string() + "' && '" + kavro_test::kavro_binary().string() +
                              "' b.prj > console.txt 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  fs::remove(dir / "console.txt");
  const run_result batch = run_program(kavro_test::kavro_binary(), {"-b2", "b.prj"}, dir);
  EXPECT_EQ(batch.exit_code, 1) << batch.out;
  EXPECT_NE(batch.out.find("the batch stops at run 0000 of 2: an output could not be written"), std::string::npos)
      << batch.out;
  EXPECT_EQ(batch.out.find("Running...."), batch.out.rfind("Running....")) << batch.out;
  disk.empty();
  EXPECT_EQ(staged_files(dir), std::vector<std::string>{});
}

// Runs `project` in `dir` and kills it with SIGKILL, as a batch system's
// time limit or the out-of-memory killer would, once it is in its time
// loop: when its hydrograph `outlet` (flushed at every row) holds its first
// row.
void run_killed_in_its_loop(const fs::path& dir, const std::string& project, const std::string& outlet) {
  fs::remove(dir / outlet);
  std::fflush(stdout);
  const std::string program = kavro_test::kavro_binary().string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!std::freopen("/dev/null", "w", stdout) || ::chdir(dir.c_str()) != 0) ::_exit(3);
    ::execl(program.c_str(), program.c_str(), project.c_str(), static_cast<char*>(nullptr));
    ::_exit(4);
  }
  bool in_loop = false;
  int status = 0;
  for (int wait_ms = 0; wait_ms < 120000 && !in_loop; wait_ms += 2) {
    if (::waitpid(child, &status, WNOHANG) == child) break;  // ended before its first row
    in_loop = read_file(dir / outlet).find('\n') != std::string::npos;
    if (!in_loop) ::usleep(2000);
  }
  if (in_loop) {
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  ASSERT_TRUE(in_loop) << "the run ended before its first row";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// A run killed in its loop leaves the end-of-run files of the complete run
// before it byte for byte (before, the summary and the channel hotstarts
// were left empty), and its own under staged names that the next complete
// run replaces.
TEST(KilledRun, TheEarlierEndOfRunFilesStayWhole) {
  struct kill_row {
    const char* label;
    std::function<void(const fs::path&)> set_up;
    std::string project, outlet;
    std::vector<std::string> end_files;
    bool heavy;
  };
  const kill_row rows[] = {
      {"the plane, TOT_TIME 3000", [](const fs::path& d) { plane_set_up(d, "3000"); }, "a.prj", "a_outlet.txt",
       {"a_summary.txt", "a.hot", "a.hot.ovs", "a.hot.clk", "a.dht", "a.qht", "a.sm", "a.sm.gaf", "a.sm.sst"}, false},
      {"a 100 x 100 grid", [](const fs::path& d) { square_grid(d, 100, 4); }, "g.prj", "g_outlet.txt",
       {"g_summary.txt", "g.hot", "g.hot.ovs", "g.hot.clk"}, true},
  };
  for (const kill_row& row : rows) {
    SCOPED_TRACE(row.label);
#ifdef KAVRO_SANITIZE_BUILD
    if (row.heavy) continue;  // 10,000 cells: too slow sanitized
#endif
    kavro_test::scratch_dir dir;
    row.set_up(dir.path());
    ASSERT_EQ(run_in(dir.path(), row.project).exit_code, 0);
    std::map<std::string, std::string> before;
    for (const std::string& name : row.end_files) {
      before[name] = read_file(dir / name);
      EXPECT_FALSE(before[name].empty()) << name;
    }
    // The run killed runs on well past its first row.
    const std::string outlet_before = read_file(dir / row.outlet);
    if (row.heavy) write_file(dir / row.project, kavro_test::with_card(read_file(dir / row.project), "TOT_TIME", "600"));
    run_killed_in_its_loop(dir.path(), row.project, row.outlet);
    if (HasFatalFailure()) return;
    if (row.heavy) write_file(dir / row.project, kavro_test::with_card(read_file(dir / row.project), "TOT_TIME", "4"));
    for (const std::string& name : row.end_files) EXPECT_EQ(read_file(dir / name), before.at(name)) << name;
    EXPECT_FALSE(staged_files(dir.path()).empty());
    // The next complete run replaces them and leaves no staged file.
    ASSERT_EQ(run_in(dir.path(), row.project).exit_code, 0);
    EXPECT_EQ(staged_files(dir.path()), std::vector<std::string>{});
    for (const std::string& name : row.end_files) {
      if (name.find("summary") == std::string::npos) {
        EXPECT_EQ(read_file(dir / name), before.at(name)) << name;
      }
    }
    EXPECT_EQ(read_file(dir / row.outlet), outlet_before);
  }
}

// WRITE_CHAN_HOTSTART names the start of its files' names: a pipe of that
// name (whose reader would wait for ever while the run wrote name.dht and
// name.qht beside it, ending with exit 0) is refused before any output
// opens, naming the card.
TEST(OutputNames, AChannelHotstartNamingAPipeIsRefused) {
  kavro_test::scratch_dir dir;
  plane_set_up(dir.path(), "30");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  const std::string project = kavro_test::with_card(read_file(dir / "a.prj"), "WRITE_CHAN_HOTSTART", "pipe");
  write_file(dir / "a.prj", project);
  const run_result r = run_in(dir.path(), "a.prj");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Error: card WRITE_CHAN_HOTSTART (line " + std::to_string(line_of(project, "WRITE_CHAN_HOTSTART")) +
                       ") names pipe, a device or a pipe; the card's files are that name plus suffixes (pipe.dht, "
                       "pipe.qht and their companions)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Running...."), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "a_summary.txt"));
  EXPECT_FALSE(fs::exists(dir / "pipe.dht"));
}

// ---- Writes that fail in the process ------------------------------------------

// A stream that passes its writes to `real` until `budget` bytes are spent,
// then fails every write with ENOSPC, as a full disk does.
struct failing_sink {
  std::FILE* real;
  long budget;
};

ssize_t failing_write(void* cookie, const char* data, size_t size) {
  auto* sink = static_cast<failing_sink*>(cookie);
  if (static_cast<long>(size) > sink->budget) {
    errno = ENOSPC;
    return -1;
  }
  sink->budget -= static_cast<long>(size);
  return static_cast<ssize_t>(std::fwrite(data, 1, size, sink->real));
}

int failing_close(void* cookie) {
  auto* sink = static_cast<failing_sink*>(cookie);
  const int result = std::fclose(sink->real);
  delete sink;
  return result;
}

// The run's plan with `step` run once, right after the run's files are open.
kavro::run_plan plan_with_step_after_opening(const char* name, std::function<void(kavro::main_state&)> step) {
  kavro::run_plan plan = kavro::default_run_plan();
  const auto opened = std::find_if(plan.init_steps.begin(), plan.init_steps.end(),
                                   [](const kavro::driver_step& s) { return s.name == "open_run_files"; });
  if (opened == plan.init_steps.end()) {
    ADD_FAILURE() << "the plan has no step open_run_files";
    return plan;
  }
  plan.init_steps.insert(
      opened + 1, {name, [step](kavro::main_state& ms, const kavro::run_call&) { step(ms); }, false, {}});
  return plan;
}

// The plane's continuation in the process, its output `member` given a disk
// that fills after `budget` bytes: the run ends with an error naming the
// file and "No space left on device", and the earlier end-of-run files stay.
TEST(FailedWrite, EveryOutputOfThePlaneReportsIt) {
  using kavro::main_state;
  struct output_case {
    const char* label;
    kavro::file_wrapper main_state::*member;
    std::string name;
  };
  const output_case outputs[] = {
      {"summary", &main_state::fs_summary, "b_summary.txt"},
      {"outlet hydrograph", &main_state::outlet_hydro_file, "b_outlet.txt"},
      {"channel depths", &main_state::fs_chan_hotstart_out, "b.dht"},
      {"channel flows", &main_state::chan_hotstart_q_out_file, "b.qht"},
  };
  kavro_test::scratch_dir dir;
  plane_set_up(dir.path(), "30");
  ASSERT_EQ(run_in(dir.path(), "a.prj").exit_code, 0);
  ASSERT_EQ(run_in(dir.path(), "b.prj").exit_code, 0);
  const std::vector<std::string> end_files{"b_summary.txt", "b.hot", "b.hot.ovs", "b.hot.clk", "b.dht",
                                           "b.qht", "b.sm", "b.sm.gaf", "b.sm.sst"};
  std::map<std::string, std::string> before;
  for (const std::string& name : end_files) before[name] = read_file(dir / name);
  for (const output_case& o : outputs) {
    for (const long budget : {0L, 100L, 300L}) {
      SCOPED_TRACE(std::string(o.label) + ", " + std::to_string(budget) + " bytes");
      // Once the outputs are open, the one tested writes to the failing sink.
      auto member = o.member;
      const kavro::run_plan plan =
          plan_with_step_after_opening("fill the disk", [member, budget](main_state& ms) {
            kavro::file_wrapper& f = ms.*member;
            if (!f.is_open()) return;
            cookie_io_functions_t io{nullptr, failing_write, nullptr, failing_close};
            std::FILE* sink = fopencookie(new failing_sink{f.fp, budget}, "w", io);
            f.fp = f.fp_check = sink;
          });
      std::string console;
      const kavro::run_outcome r = kavro_test::run_plan_in(dir.path(), plan, console, "b.prj");
      EXPECT_TRUE(r.stopped_on_error) << console;
      EXPECT_TRUE(r.write_failed) << console;
      // The stream drops what it could not write; the reason is the
      // sink's where a flush still meets it, else an I/O error (a full
      // disk is named as such by the file system's room, above).
      const std::size_t line = console.find("Error: writing " + o.name + " failed: ");
      ASSERT_NE(line, std::string::npos) << console;
      const std::string reason = console.substr(line, console.find('\n', line) - line);
      EXPECT_TRUE(reason.ends_with("No space left on device") || reason.ends_with("Input/output error")) << reason;
      for (const std::string& name : end_files) EXPECT_EQ(read_file(dir / name), before.at(name)) << name;
      EXPECT_EQ(staged_files(dir.path()), std::vector<std::string>{});
    }
  }
}

// A hotstart that cannot be opened when the run ends (here its folder has
// become a file) stops the run with an error naming it: before, the
// overland, soil and pipe hotstarts and the channel's companions only
// printed it and the run exited 0, so a chain of runs went on from the files
// of an earlier run.
TEST(FailedWrite, AHotstartThatCannotBeOpenedAtTheEndStopsTheRun) {
  using kavro::main_state;
  struct hotstart_case {
    const char* label;
    std::string kavro::project_params_record::*name;
    const char* message;
  };
  const hotstart_case cases[] = {
      {"overland", &kavro::project_params_record::write_ov_hotstart,
       "Can't open overland hotstart file for writing: dry.dat/b.hot"},
      {"soil moisture", &kavro::project_params_record::write_sm_hotstart,
       "Can't open soil moisture hotstart file for writing: dry.dat/b.sm"},
  };
  kavro_test::scratch_dir dir;
  plane_set_up(dir.path(), "30");
  ASSERT_EQ(run_in(dir.path(), "a.prj").exit_code, 0);
  for (const hotstart_case& c : cases) {
    SCOPED_TRACE(c.label);
    auto name = c.name;
    const kavro::run_plan plan =
        plan_with_step_after_opening("move the hotstart under a file", [name](main_state& ms) {
          std::string& n = ms.project_params.*name;
          n = "dry.dat/" + n;  // an input of the run, a regular file
        });
    std::string console;
    const kavro::run_outcome r = kavro_test::run_plan_in(dir.path(), plan, console, "b.prj");
    EXPECT_TRUE(r.stopped_on_error) << console;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
  }
}

}  // namespace
}  // namespace kavro
