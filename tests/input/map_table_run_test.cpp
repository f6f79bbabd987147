// The mapping-table checks as a user meets them: the kavro program on the
// example project with a grid and a stream mapping-table file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using kavro_test::read_file;
using kavro_test::write_file;

// Each test works on its own copy of the example, so it may edit or delete inputs freely. The
// project text is kept in `project`, and a test changes that string rather than p.prj, because
// run() writes the string over the file before starting the program.
class MapTableRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"mask.asc", "elevation.asc", "p.prj", "t.cmt", "rough.idx", "st.txt", "sm.txt"})
      std::filesystem::copy_file(kavro_test::data_dir() / "map_table" / name, dir / name);
    project = read_file(dir / "p.prj");
  }
  // Files in the folder outlive a run, so a test can call this twice and change one input in
  // between. Changes to `project` take effect only at the next call.
  kavro_test::run_result run() {
    write_file(dir / "p.prj", project);
    return kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  }
  // The 35 report lines, after the check's title.
  static std::string report_lines(const std::string& out) {
    // The leading line break lets the title match only at the start of a line. Output without the
    // title gives an empty string.
    const std::string title = "\nChecking 2D grid mapping tables...\n";
    const std::size_t at = out.find(title);
    if (at == std::string::npos) return {};
    // The report ends at the first blank line. The + 1 keeps the line break of the last report
    // line, so counting line breaks counts lines: for "A\n\n" the result is "A\n". Without a blank
    // line the length wraps to a huge number and substr returns the rest of the output.
    const std::size_t end = out.find("\n\n", at + title.size());
    return out.substr(at + title.size(), end - at - title.size() + 1);
  }
  kavro_test::scratch_dir dir;
  std::string project;
};

TEST_F(MapTableRun, TheGridCheckPrintsOneLinePerTable) {
  const auto r = run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string lines = report_lines(r.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 35) << lines;
  // Position 0 means that these two lines open the report, in this order.
  EXPECT_EQ(lines.find("  Roughness..........................Y\n"
                       "  Rough_exp..........................N\n"),
            0u)
      << lines;
  EXPECT_NE(lines.find("  Multi layer G&A Infiltration.......N\n"), std::string::npos);
  // A report line is 39 characters long: 37 for the indented, dotted label, then the flag and the
  // line break. Starting at size - 39 therefore makes this the last line.
  EXPECT_EQ(lines.rfind("  BMP Point Models...................N\n"), lines.size() - 39);
  // Roughness already accounts for one Y, so every other table must be reported as N.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), 'Y'), 1);

  // The mapping table still names rough.idx here, so the flag must turn to N because the index map
  // is gone, not because the table is.
  std::filesystem::remove(dir / "rough.idx");
  EXPECT_NE(report_lines(run().out).find("  Roughness..........................N\n"), std::string::npos);
}

TEST_F(MapTableRun, AMissingMappingTableStopsBeforeTheGrid) {
  const std::string from = "MAPPING_TABLE     t.cmt";
  // The spacing in `from` must match p.prj exactly. If it does not, find gives npos and replace
  // throws, so the test fails instead of running the unchanged project.
  project.replace(project.find(from), from.size(), "MAPPING_TABLE     missing.cmt");
  const auto r = run();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Unable to open Mapping Table file: missing.cmt\n"), std::string::npos) << r.out;
  // The two absent texts fix the order: the refusal comes before the mask is read and before the
  // grid check prints its title.
  EXPECT_EQ(r.out.find("reading watershed mask"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Checking 2D grid"), std::string::npos) << r.out;
}

TEST_F(MapTableRun, TheStreamCheckFollowsItsOwnOrder) {
  // Appending a card this way relies on p.prj ending with a line break; otherwise the card would
  // run on from the last line.
  project += "ST_MAPPING_TABLE  st.txt\n";
  const auto r = run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Title and lines are matched as one string, so a moved, added or missing line among them fails
  // the test. Carbon is the one Y, from the NSM_C table in st.txt.
  EXPECT_NE(r.out.find("\nChecking stream mapping table file...\n"
                       "  Roughness..........................N\n"
                       "  NSM Nitrogen.......................N\n"
                       "  NSM Phosphorus.....................N\n"
                       "  NSM Carbon.........................Y\n"
                       "  NSM Other..........................N\n"
                       "  Dispersion.........................N\n"),
            std::string::npos)
      << r.out;
}

// Both table files saved by an editor that writes a UTF-8 byte-order mark
// before their header: the checks and the run read them as without it
// (before, the grid file's header went unrecognised and the run stopped on
// "card SOIL_TYPE_MAP is missing", and the stream file's was refused).
TEST_F(MapTableRun, TablesSavedWithAByteOrderMarkReadAsWithout) {
  project += "ST_MAPPING_TABLE  st.txt\n";
  const auto plain = run();
  // The plain run is the yardstick for the marked one, so nothing is compared unless it succeeded.
  ASSERT_EQ(plain.exit_code, 0) << plain.out;
  for (const char* name : {"t.cmt", "st.txt"}) write_file(dir / name, "\xEF\xBB\xBF" + read_file(dir / name));
  const auto marked = run();
  EXPECT_EQ(marked.exit_code, 0) << marked.out;
  EXPECT_EQ(report_lines(marked.out), report_lines(plain.out));
  const auto stream_check = [](const std::string& out) {
    const std::size_t at = out.find("\nChecking stream mapping table file...\n");
    return at == std::string::npos ? std::string() : out.substr(at, out.find("\n\n", at + 1) - at);
  };
  // Without this, two outputs that both lack the stream check would compare equal as empty
  // strings.
  EXPECT_NE(stream_check(plain.out), "");
  EXPECT_EQ(stream_check(marked.out), stream_check(plain.out));
}

// Whole runs of the example project with one mapping-table, stream-map or map
// fault: each stops with exit 1 before the time loop, naming the file, the
// line (or row and column) and the text, and leaves every input as it was.
TEST_F(MapTableRun, FaultsOfTablesMapsAndTheFilesTheyNameStopTheRun) {
  // A case plants its fault by replacing text in one input, by adding project lines, or both: a
  // fault in st.txt or sm.txt also needs the card that brings the stream table into the run.
  struct fault_case {
    const char* name;
    std::string file;     // the file changed ("" for none)
    std::string from, to;  // the text replaced in it
    std::string extra;     // project lines added
    std::string message;
  };
  const fault_case cases[] = {
      {"a summary over the index map", "", "", "", "SUMMARY rough.idx\n",
       "names the output file rough.idx, which line 2 of the mapping table t.cmt (card MAPPING_TABLE (line 15)) "
       "names as an input"},
      {"a summary over the stream map", "", "", "", "ST_MAPPING_TABLE st.txt\nSUMMARY sm.txt\n",
       "names the output file sm.txt, which line 2 of the stream mapping table st.txt"},
      {"an index map of another place", "rough.idx", "west: 500", "west: 5000", "",
       "the west edge of the index map rough.idx is 5000.00, that of the watershed mask mask.asc 500.00"},
      {"an index map edge that is no number", "rough.idx", "west: 500", "west: nan", "",
       "map rough.idx, header line 4 (west): the value nan is not a finite number"},
      {"a Manning n beyond any surface", "t.cmt", "0.2", "2147483648", "",
       "table ROUGHNESS of the mapping table file t.cmt, ID 3 (row 2), column 1: the Manning n 2.14748e+09"},
      {"a table value with a letter", "t.cmt", "0.2", "0.2x", "",
       "in table ROUGHNESS of the mapping table file t.cmt: the value \"0.2x\" is not a number"},
      {"a stream table value with a letter", "st.txt", "1.0 2.0", "1.0 2.0x", "ST_MAPPING_TABLE st.txt\n",
       "in table NSM_C (Stream) of the mapping table file st.txt: the value \"2.0x\" is not a number"},
      {"a map value with a letter", "elevation.asc", "11.5", "11O.5", "",
       "map elevation.asc, row 2, column 2: the value \"11O.5\" is not a number"},
      {"a map row short of its columns", "elevation.asc", "11.0 11.5 11.0 10.5", "11.0 11.5 11.0", "",
       "map elevation.asc, row 2, column 4: the row ends after 3 of its 4 values"},
      {"an empty stream mapping table", "st.txt", std::string(read_file(kavro_test::data_dir() / "map_table" / "st.txt")),
       "", "ST_MAPPING_TABLE st.txt\n", "the stream mapping table st.txt does not begin with KAVRO_STREAM_INDEX_MAP_TABLES"},
      {"a stream mapping table of garbage", "st.txt", "KAVRO_STREAM_INDEX_MAP_TABLES", "\x01\x02garbage", "ST_MAPPING_TABLE st.txt\n",
       "does not begin with KAVRO_STREAM_INDEX_MAP_TABLES"},
      {"a stream map value with a letter", "sm.txt", "\n1\n", "\n1x\n", "ST_MAPPING_TABLE st.txt\n",
       "stream map sm.txt, line 3: the value \"1x\" is not a number"},
      {"a mask that is a device", "", "", "", "WATERSHED_MASK /dev/zero\n",
       "/dev/zero is not a regular file"},
      {"an elevation map that is a device", "", "", "", "ELEVATION /dev/zero\n", "/dev/zero is not a regular file"},
  };
  const std::string base = project;
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps one fault, or the output of one run, from reaching the
    // next case.
    kavro_test::scratch_dir here;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::copy_file(e.path(), here / e.path().filename().string());
    write_file(here / "p.prj", base + c.extra);
    if (!c.file.empty()) {
      std::string text = read_file(here / c.file);
      // Only the first occurrence is replaced. For the empty stream table `from` is the whole
      // file, so nothing remains of it.
      const auto at = text.find(c.from);
      // A text no longer found in the example would leave the fault unplanted. The assertion ends
      // the whole test, so later cases do not run.
      ASSERT_NE(at, std::string::npos) << c.from;
      write_file(here / c.file, text.replace(at, c.from.size(), c.to));
    }
    // Taken after the fault is planted, so the comparison at the end is with the files exactly as
    // the program received them.
    const auto inputs = kavro_test::files_of(here.path());
    // A device such as /dev/zero never reaches an end, so a program that read it could hang the
    // test. After 20 seconds timeout ends the run with its own exit code 124, which fails the
    // check for 1; otherwise it passes on the program's code.
    const auto r = kavro_test::run_program("/usr/bin/timeout", {"20", kavro_test::kavro_binary().string(), "p.prj"},
                                           here.path());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Running...."), std::string::npos) << "stopped before the time loop";
    for (const auto& [path, text] : inputs) EXPECT_EQ(read_file(path), text) << path;
  }
}

}  // namespace
