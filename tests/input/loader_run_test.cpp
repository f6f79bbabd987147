// The per-cell loaders as a user meets them: the kavro program on the
// example project with a bad roughness, lake, location or exchange input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using kavro_test::read_file;
using kavro_test::write_file;

// The same edges, rows and columns as the example mask, so a map that starts with it passes the
// header check and is judged by its values.
const std::string grid_header = "north: 1030\nsouth: 1000\neast: 540\nwest: 500\nrows: 3\ncols: 4\n";

// One run of the program: the files are written beside the project, and printed is a part of the
// expected output, not all of it.
struct refusal {
  const char* what;
  std::string manning;  // replaces the MANNING_N card
  std::string cards;    // added to the project
  std::vector<std::pair<std::string, std::string>> files;
  std::string printed;  // on the console or the error stream
};

TEST(LoaderRun, BadInputsEndTheRunWithStatusOne) {
  // Cell 4 is row 2, column 2, the second value of the middle row. The zeros in the corners of the
  // roughness maps lie on inactive cells and are not what is refused. The lake case has lakes 1, 2
  // and 4 with three cards, one short of the largest number. The embankment value 16 is just above
  // 1 + 2 + 4 + 8 = 15, the sum of all four sides. The last case writes no file, so opening the
  // exchange map fails.
  const std::vector<refusal> cases = {
      {"zero roughness",
       "ROUGHNESS rough.asc",
       "",
       {{"rough.asc", grid_header + "0 0.05 0.05 0\n0.05 0.0 0.05 0.05\n0 0.05 0.05 0\n"}},
       "Overland Manning n=0 at grid cell 4.  Program terminating.\n"
       "Check your overland roughness inputs, mapping table and index map \n"},
      {"NaN roughness",
       "ROUGHNESS rough.asc",
       "",
       {{"rough.asc", grid_header + "0 0.05 0.05 0\n0.05 nan 0.05 0.05\n0 0.05 0.05 0\n"}},
       "rough.asc, row 2, column 2: the value of an active cell is not a finite number"},
      {"negative roughness",
       "ROUGHNESS rough.asc",
       "",
       {{"rough.asc", grid_header + "0 0.05 0.05 0\n0.05 -1 0.05 0.05\n0 0.05 0.05 0\n"}},
       "Error: the Manning n -1 of cell 4 (row 2, column 2), from rough.asc (ROUGHNESS), is not above 0"},
      {"negative roughness from the co-run model",
       "MANNING_N 0.05",
       "QLN\nVOPA v.txt\nQLN_EVENT_NUM 1\nVOPA_FIRST\nROUGH_FROM_VOPA r.asc\n",
       {{"exchange/r.asc", grid_header + "0 0.05 0.05 0\n0.05 -1 0.05 0.05\n0 0.05 0.05 0\n"}},
       "-1 of cell 4 (row 2, column 2), from exchange/r.asc (ROUGH_FROM_VOPA), is not above 0"},
      {"tiny uniform n",
       "MANNING_N 0.000001",
       "",
       {},
       "Invalid spatially uniform overland flow Manning n value=0.000001\n"},
      {"lake cards",
       "MANNING_N 0.05",
       "OVERLAND_LAKE_MAP lakes.asc\nOVERLAND_LAKE_FILE lakes.txt\n",
       {{"lakes.asc", grid_header + "0 1 1 0\n2 2 4 4\n0 0 0 0\n"},
        {"lakes.txt", "KAVRO_OVERLAND_LAKE_FILE\nLAKE 1 20 0\nLAKE 2 20 0\nLAKE 4 20 0\n"}},
       "Expected 4 LAKE cards, read 3\n"},
      {"short location list",
       "MANNING_N 0.05",
       "IN_THETA_LOCATION theta.loc\nOUT_THETA_LOCATION theta.out\n",
       {{"theta.loc", "3\n1 2\n2 2\n"}},
       "Error: the location list theta.loc ends at line 3, before the row of entry 3 of the 3 its count "
       "announces.\n"},
      // An embankment map's value is the sum of its sides 1, 2, 4 and 8: 16
      // ran as no embankment (10.7 m3 discharged for 9.7), -4 as the sides
      // of its bits.
      {"embankment value 16",
       "MANNING_N 0.05",
       "DIKE_MAP dike.asc\n",
       {{"dike.asc", grid_header + "0 0 0 0\n0 16 0 0\n0 0 0 0\n"}},
       "Error: the embankment map dike.asc (card DIKE_MAP) gives cell 4 (row 2, column 2) the value 16; a "
       "cell's "
       "value is the sum of its embankment sides"},
      {"negative embankment value",
       "MANNING_N 0.05",
       "DIKE_MAP dike.asc\n",
       {{"dike.asc", grid_header + "0 4 0 0\n0 1 -4 0\n0 0 0 0\n"}},
       "gives cell 5 (row 2, column 3) the value -4;"},
      {"missing exchange map",
       "MANNING_N 0.05",
       "QLN\nVOPA v.txt\nQLN_EVENT_NUM 1\nVOPA_FIRST\nROUGH_FROM_VOPA r.asc\n",
       {},
       "1 Can't open roughness exchange file exchange/r.asc for reading\n"},
  };
  for (const refusal& c : cases) {
    // A new folder for each case keeps the files of one run from being found by the next.
    kavro_test::scratch_dir dir;
    for (const char* name : {"mask.asc", "elevation.asc", "p.prj"})
      std::filesystem::copy_file(kavro_test::data_dir() / "run" / name, dir / name);
    std::string project = read_file(dir / "p.prj");
    // Must match the card in p.prj to the space. If it isn't found, replace() gets a position past
    // the end and throws, so the test fails instead of running an unchanged project.
    const std::string manning = "MANNING_N         0.05";
    project.replace(project.find(manning), manning.size(), c.manning);
    // The extra cards go after the end of the project text, so p.prj has to end with a line break
    // or the first card would join its last line.
    write_file(dir / "p.prj", project + c.cards);
    for (const auto& [name, text] : c.files) write_file(dir / name, text);
    // The program runs inside the scratch folder with a relative project name, which is why the
    // expected messages give bare names such as rough.asc without a folder.
    const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
    // Both streams are searched together, so a case doesn't have to say which one carries its
    // message.
    EXPECT_NE((r.out + r.err).find(c.printed), std::string::npos) << c.what << "\n" << r.out << r.err;
  }
}

// The counterpart of the refusals above: the same replacement of the roughness card, with a good
// map, has to end with status 0.
TEST(LoaderRun, ARoughnessMapIsAnnouncedInTheRunLog) {
  kavro_test::scratch_dir dir;
  for (const char* name : {"mask.asc", "elevation.asc", "p.prj"})
    std::filesystem::copy_file(kavro_test::data_dir() / "run" / name, dir / name);
  std::string project = read_file(dir / "p.prj");
  const std::string manning = "MANNING_N         0.05";
  project.replace(project.find(manning), manning.size(), "ROUGHNESS rough.asc");
  write_file(dir / "p.prj", project);
  // The corner zeros stay in this accepted map: a roughness of 0 is refused on active cells, not
  // on cells outside the watershed.
  write_file(dir / "rough.asc", grid_header + "0 0.05 0.05 0\n0.05 0.05 0.05 0.05\n0 0.05 0.05 0\n");
  const auto r = kavro_test::run_program(kavro_test::kavro_binary(), {"p.prj"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The announcement is looked for in the log file that the run leaves in its working folder, not
  // on the console.
  EXPECT_NE(read_file(dir / "summary.txt").find("reading roughness map from file: rough.asc\n"), std::string::npos);
}

}  // namespace
