// The nutrient outputs opened and stepped in-process: the dataset ids and
// names of the species maps, the writer tables, which files a set of cards
// opens, lake values, and the units of the link/node mass files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../framework/event_test_support.h"
#include "framework/main_state.h"
#include "output/nutrient_outputs.h"
#include "output/output_steps.h"
#include "test_support.h"
#include "transport/nutrient_compartments.h"
#include "transport/nutrient_seams.h"
#include "transport/nutrient_setup.h"

namespace kavro {
namespace {

using kavro_test::read_file;
using kavro_test::scratch_dir;

// A 2 x 2 grid of 10 m cells under ASCII datasets, and a channel of two
// links: link 1 with 3 nodes, link 2 the lake link of lake 1.
struct nutrient_output_run {
  // Declared before ms because ms keeps a raw pointer to the model in nsm: members are destroyed
  // in reverse order, so the record goes first and its pointer never dangles.
  std::unique_ptr<nsm_model> model = nsm_model_init();
  std::unique_ptr<main_state> ms = new_record();

  // The order matters: grid sizes, the nsm pointer and the switches are set first, because the
  // nsm_ calls receive only the main_state and must find everything through it. The overland part
  // is built before the channel part.
  explicit nutrient_output_run(bool lakes) {
    main_state& m = *ms;
    m.n_cells = 4;
    m.dx = 10.0;
    m.grid_rows = m.grid_cols = 2;
    m.map_north = 1020.0;
    m.map_south = 1000.0;
    m.map_east = 520.0;
    m.map_west = 500.0;
    m.mask.allocate(2, 2);
    for (long r = 1; r <= 2; ++r)
      for (long c = 1; c <= 2; ++c) m.mask[r][c] = 1;
    m.map_dataset_mode = 1;
    m.ov_depth.allocate(4);
    m.nsm = model.get();
    m.nutrients_on = 1;
    m.project_params.water_temp = 20.0;
    m.project_params.chan_ph = 8.0;
    nsm_overland_alloc(m);
    add_constituents(m, 9, 4, 1, 0);
    // Comes after add_constituents, so that the nine constituent rows for the four cells exist
    // when the references are set.
    nsm_overland_set_refs(m);
    m.channel_on = 1;
    m.LINKS = 2;
    m.MAXNODES = 3;
    // One more than MAXNODES, so a node number from 1 to 3 fits in a stride of 4. With link_dim 3
    // (LINKS + 1) this gives the 12 slots of node_link_dim.
    m.max_nodes_per_link = 4;
    m.link_dim = 3;
    m.node_link_dim = 12;
    m.n_lakes = 1;
    // Only the switch differs between the two variants: the lake, its link and its volume are set
    // up either way, so a run without lakes tests lakes_on and not an absent lake.
    m.lakes_on = lakes ? 1 : 0;
    for (ivec* v : {&m.nx, &m.nx1, &m.og_nx1, &m.ltype, &m.lake2link}) v->allocate(2);
    m.nx[1] = m.nx1[1] = m.og_nx1[1] = 3;
    m.ltype[1] = 4;
    m.ltype[2] = 32;
    m.lake2link[2] = 1;
    m.chan_dx.allocate(2);
    m.chan_dx[1] = 20.0;
    m.area.allocate(4, 2);
    m.bel.allocate(4, 2);
    m.lake_volume.allocate(1);
    m.lake_volume[1] = 100.0;
    nsm_channel_alloc(m);
    nsm_channel_setup_rows();
  }

  // Runs last in the constructor, once the channel arrays are allocated and the node counts and
  // link types are filled in. The pH of 8.0 passed here repeats chan_ph, so change both together.
  void nsm_channel_setup_rows() {
    main_state& m = *ms;
    nsm_attach_channel_rows(m);
    nsm_stream_set_sizes(model->stream, m.nx, m.ltype, m.first_nsm_constituent, 8.0);
    if (m.lakes_on) nsm_lake_set_params(model->lake, m.first_nsm_constituent, 8.0);
  }
};

// Returns bare file names without descending into subfolders. A set makes the comparison
// independent of the order in which the directory is listed, and an empty folder gives an empty
// set.
std::set<std::string> files_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(NutrientOutputs, DatasetIdsAndNames) {
  const char* stems[] = {"no2", "no3", "nh4", "on", "op", "dp", "alg", "cbod", "do"};
  std::set<int> used;
  for (int s = 0; s < nsm_species_count; ++s) {
    const nsm_map_dataset mass = nsm_species_map_dataset(s, 1), conc = nsm_species_map_dataset(s, 2);
    EXPECT_EQ(mass.name, "OV_" + std::string(stems[s]) + "_mass");
    EXPECT_EQ(conc.name, "OV_" + std::string(stems[s]) + "_conc");
    // Each species has a pair of neighbouring ids, mass first: NO3 has 1028 and 1029.
    EXPECT_EQ(conc.id, mass.id + 1);
    used.insert(mass.id);
    used.insert(conc.id);
  }
  EXPECT_EQ(nsm_species_map_dataset(0, 1).id, 1025);
  EXPECT_EQ(nsm_species_map_dataset(8, 2).id, 1053);
  EXPECT_EQ(used.size(), 18u);
  // Eleven of these lie within 1025 to 1053. That range has 29 ids, so 18 remain, exactly the
  // number used; together with the range check below this pins down the whole id set.
  for (int unused : {1027, 1030, 1033, 1036, 1039, 1042, 1043, 1044, 1045, 1048, 1051, 1054})
    EXPECT_EQ(used.count(unused), 0u) << unused;
  for (int id : used) EXPECT_TRUE(id >= 1025 && id <= 1053) << id;
  // Species run from 0 to 8 and the second argument is 1 for mass or 2 for concentration; anything
  // outside gets id 0.
  EXPECT_EQ(nsm_species_map_dataset(9, 1).id, 0);
  EXPECT_EQ(nsm_species_map_dataset(0, 3).id, 0);
}

// Each case switches some outputs on and lists every file the opening must
// create in an empty folder; a map step then writes the NO3 and total N
// values of 2,000 g at node 1 of link 1 and 3,000 g in the lake.
TEST(NutrientOutputs, CardsOpenTheirFilesAndWriteKilograms) {
  struct output_case {
    const char* what;
    bool lakes;
    bool ov_no3, st_no3, total_ov_n, total_chan_n;
    std::set<std::string> files;
  };
  const std::vector<output_case> cases = {
      {"no output", false, false, false, false, false, {}},
      {"overland NO3", false, true, false, false, false, {"no3.mass", "no3.conc"}},
      {"stream NO3 and totals, no lakes", false, false, true, true, true, {"sno3.mass", "sno3.conc", "tn", "ctn"}},
      {"all, lakes", true, true, true, true, true,
       {"no3.mass", "no3.conc", "sno3.mass", "sno3.conc", "tn", "ctn"}},
  };
  for (const output_case& c : cases) {
    SCOPED_TRACE(c.what);
    nutrient_output_run run(c.lakes);
    main_state& m = *run.ms;
    nsm_model& nsm = *run.model;
    scratch_dir dir;
    const auto path = [&](const char* name) { return (dir / name).string(); };
    const size_t no3 = nsm_no3;
    nsm.map_outputs.out_on[no3] = c.ov_no3;
    // A stem, not a full name: the opening adds .mass and .conc to it. The two totals below are
    // used as complete file names.
    nsm.map_outputs.out_name[no3] = path("no3");
    nsm.link_outputs.out_on[no3] = c.st_no3;
    nsm.link_outputs.out_name[no3] = path("sno3");
    m.project_params.use_total_ov_n = c.total_ov_n;
    m.project_params.total_ov_n = path("tn");
    m.project_params.use_total_chan_n = c.total_chan_n;
    m.project_params.total_chan_n = path("ctn");
    open_nsm_outputs(m);
    EXPECT_EQ(files_in(dir.path()), c.files);
    // The tables have their 9 x 2 writers whatever is switched on.
    EXPECT_EQ(nsm.map_outputs.map_writers.size(), 9);
    EXPECT_EQ(nsm.map_outputs.map_writers.cols(), 2);
    EXPECT_EQ(nsm.link_outputs.link_writers.size(), 9);
    EXPECT_EQ(nsm.link_outputs.link_writers.cols(), 2);
    for (long row = 1; row <= 9; ++row) {
      // Species indexes start at 0 but writer rows start at 1, hence the + 1 wherever a writer is
      // looked up.
      const bool on = row == nsm_no3 + 1;
      EXPECT_EQ(nsm.map_outputs.map_writers[row][1].style != 0, on && c.ov_no3) << row;
      EXPECT_EQ(nsm.link_outputs.link_writers[row][1].file.is_open(), on && c.st_no3) << row;
    }
    // Without lakes no writer has lake values.
    linknode_writer& st_mass = nsm.link_outputs.link_writers[nsm_no3 + 1][1];
    linknode_writer& tn = nsm.link_outputs.total_n_link;
    if (!c.lakes) {
      EXPECT_EQ(st_mass.lake_row, nullptr);
      EXPECT_EQ(tn.lake_row, nullptr);
    }

    // Gives 1 + 1 * 4 = 5, the flat slot of node 1 of link 1.
    const long k = 1 + 1 * m.max_nodes_per_link;
    nsm.stream.species[no3].mass[k] = 2000.0;
    // Cell 3 is the third value of a map frame, which is why the frames below read 0, 0, value, 0.
    nsm.overland.species[no3].mass[3] = 2000.0;
    nsm.overland.species[no3].conc[3] = 5.0;
    if (c.lakes) nsm.lake.species[no3].mass[1] = 3000.0;
    write_nutrient_map_output(m);
    // Must precede the reads below: the map datasets are checked for their closing ENDDS line.
    close_nsm_outputs(m);
    // One link with three nodes, one value each: 2,000 g is written as 2.00000 kg and the
    // untouched nodes as zero.
    const std::string node_block = "TS    0\n3   1  2.00000   1  0.00000   1  0.00000   \n";
    if (c.st_no3) {
      // 3,000 g in the lake becomes 3.0 kg; with lakes off the slot stays at 0.
      EXPECT_EQ(st_mass.lake_out[1], c.lakes ? 3.0 : 0.0);
      // Closing the stream puts any buffered text on disk before the file is read back.
      st_mass.file.close();
      const std::string text = read_file(dir / "sno3.mass");
      // A match at position 0 means the file starts with this header, not merely that it contains
      // it.
      EXPECT_EQ(text.rfind("KAVRO_LINKNODE_NO3_MASS\n", 0), 0u);
      EXPECT_NE(text.find(node_block), std::string::npos) << text;
      nsm.link_outputs.link_writers[nsm_no3 + 1][2].file.close();
      EXPECT_EQ(read_file(dir / "sno3.conc").rfind("KAVRO_LINKNODE_NO3_CONC\n", 0), 0u);
    }
    if (c.total_chan_n) {
      // No ammonium: total N is the nitrate, in kilograms like the species file.
      EXPECT_EQ(tn.lake_out[1], c.lakes ? 3.0 : 0.0);
      tn.file.close();
      const std::string text = read_file(dir / "ctn");
      EXPECT_EQ(text.rfind("KAVRO_LINKNODE_TOTAL_NITROGEN\n", 0), 0u);
      EXPECT_NE(text.find(node_block), std::string::npos) << text;
    }
    if (c.ov_no3) {
      const std::string mass = read_file(dir / "no3.mass"), conc = read_file(dir / "no3.conc");
      EXPECT_NE(mass.find("OBJID 1028\n"), std::string::npos);
      EXPECT_NE(mass.find("NAME OV_no3_mass\n"), std::string::npos);
      EXPECT_NE(conc.find("OBJID 1029\n"), std::string::npos);
      EXPECT_NE(conc.find("NAME OV_no3_conc\n"), std::string::npos);
      const auto mass_frames = kavro_test::dataset_frames(mass, 4), conc_frames = kavro_test::dataset_frames(conc, 4);
      // Stops the test here if the count is wrong, since the next checks index the first frame.
      ASSERT_EQ(mass_frames.size(), 1u);
      ASSERT_EQ(conc_frames.size(), 1u);
      // Map datasets keep grams, so the 2,000 stays 2000, unlike in the link/node files.
      EXPECT_EQ(mass_frames[0].values, (std::vector<double>{0, 0, 2000, 0}));
      EXPECT_EQ(conc_frames[0].values, (std::vector<double>{0, 0, 5, 0}));
      EXPECT_NE(mass.find("ENDDS"), std::string::npos);
    }
    if (c.total_ov_n) {
      const std::string text = read_file(dir / "tn");
      // Lies beyond the species ids, which end at 1053, so the total cannot collide with a species
      // map.
      EXPECT_NE(text.find("OBJID 1055\n"), std::string::npos);
      EXPECT_NE(text.find("NAME Total_ov_N\n"), std::string::npos);
      const auto frames = kavro_test::dataset_frames(text, 4);
      ASSERT_EQ(frames.size(), 1u);
      // Nitrate is the only nitrogen species given any mass, so the total equals the NO3 map, also
      // in grams.
      EXPECT_EQ(frames[0].values, (std::vector<double>{0, 0, 2000, 0}));
    }
  }
}

}  // namespace
}  // namespace kavro
