// The nutrient sub-model's gridded and link/node outputs: writers opened at
// start-up on the species rows of the transport arrays and on the derived
// totals of the compartments, stepped at every map step.
//
// Units: overland maps hold grams (mass) and g/m3 (concentration); the
// link/node mass files hold kilograms (scale 1000 on the gram sources), the
// concentration files g/m3.
#include "output/nutrient_outputs.h"

#include <array>

#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "framework/units.h"
#include "output/map_datasets.h"
#include "output/output_steps.h"
#include "transport/nutrient_seams.h"

namespace kavro {

namespace {

// Map style of the nutrient writers: grid files, binary datasets, ASCII
// datasets; gridded input in the unsupported format opens nothing.
constexpr int nsm_map_style_none = 4;

// The tests run in order of precedence: grid files win over a binary dataset, and gridded input is
// looked at only when neither flag is set. A run with both map_grid_files and velm_grid_on set
// therefore still writes its nutrient maps, as grid files.
int nsm_map_style(const main_state& ms) {
  if (ms.map_grid_files) return map_style_grid_files;
  if (ms.map_dataset_binary) return map_style_binary;
  if (ms.velm_grid_on) return nsm_map_style_none;
  return map_style_ascii;
}

// Per species: mass id and name, concentration id and name. The ids go in
// threes and jump from dissolved P to algae.
struct species_maps {
  nsm_map_dataset mass, conc;
};
// Row s must stay species s, because the same index picks out_on, out_name and the constituent
// row. Mass ids are 1025 + 3s up to s = 5 (1040) but 1028 + 3s from s = 6 (1046), so one formula
// cannot replace the table.
constexpr std::array<species_maps, nsm_species_count> species_map_table = {{
    {{1025, "OV_no2_mass"}, {1026, "OV_no2_conc"}},
    {{1028, "OV_no3_mass"}, {1029, "OV_no3_conc"}},
    {{1031, "OV_nh4_mass"}, {1032, "OV_nh4_conc"}},
    {{1034, "OV_on_mass"}, {1035, "OV_on_conc"}},
    {{1037, "OV_op_mass"}, {1038, "OV_op_conc"}},
    {{1040, "OV_dp_mass"}, {1041, "OV_dp_conc"}},
    {{1046, "OV_alg_mass"}, {1047, "OV_alg_conc"}},
    {{1049, "OV_cbod_mass"}, {1050, "OV_cbod_conc"}},
    {{1052, "OV_do_mass"}, {1053, "OV_do_conc"}},
}};

// The channel description every nutrient link writer shares; lake values
// only when the run has lakes.
void attach_channel(linknode_writer& w, int kind, const double* flat, const dmat* nodes, const double* lakes,
                    const main_state& ms) {
  // A non-null nodes matrix selects per-node values and flat is then ignored; the totals come this
  // way, the single species pass flat and a null nodes.
  if (nodes != nullptr)
    w.set_node_source(kind, nodes, &ms.nx1, &ms.og_nx1, &ms.ltype, &ms.bel, &ms.lake2link, nullptr, ms.n_lakes,
                      ms.LINKS, ms.max_nodes_per_link);
  else
    w.set_link_source(kind, flat, &ms.nx1, &ms.og_nx1, &ms.ltype, &ms.bel, &ms.lake2link, nullptr, ms.n_lakes,
                      ms.LINKS, ms.max_nodes_per_link);
  w.set_lake_row(ms.lakes_on ? lakes : nullptr);
}

// An empty vector becomes an explicit null, since data() of an empty vector need not be null.
const double* lake_list(const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); }

// The writer gets the address of totals, not a copy, so the vector must outlive the writer and be
// refilled in place for later frames to show new values.
void open_total_map(map_dataset_writer& w, const std::vector<double>& totals, const std::string& name, int id,
                    std::string_view tag, int style, const main_state& ms) {
  w.grid = run_grid_frame(ms);
  w.value_list = &totals;
  w.open(style, name, "", ".asc", id, tag);
}

// The channel totals files were created by the run-file opening; their
// writers create them again with the header.
void open_total_link(linknode_writer& w, file_wrapper& created, int kind, const dmat& nodes,
                     const std::vector<double>& lakes, const std::string& name, const main_state& ms) {
  // Closed before w.open creates the same file again, so that two streams with separate buffers
  // and positions never write to it.
  created.close();
  attach_channel(w, kind, nullptr, &nodes, lake_list(lakes), ms);
  // Nutrient link files take a block at every map step.
  w.open(name, "", "", grams_per_kg, map_interval_min(ms), linknode_start_header(ms));
}

}  // namespace

nsm_map_dataset nsm_species_map_dataset(int species, int column) {
  // Both arguments are checked before the table is indexed. Species 2 with column 2 gives 1032,
  // OV_nh4_conc; species 9 or column 0 gives the empty entry.
  if (species < 0 || species >= nsm_species_count || (column != 1 && column != 2)) return {0, {}};
  const species_maps& m = species_map_table[static_cast<size_t>(species)];
  return column == 1 ? m.mass : m.conc;
}

// The totals functions are called here for the vector or matrix they return, which the writers are
// bound to; write_nutrient_map_output calls them again to refill it and ignores the result.
void open_nsm_outputs(main_state& ms) {
  if (ms.nsm == nullptr) return;
  nsm_model& nsm = *ms.nsm;
  const project_params_record& p = ms.project_params;
  const int style = nsm_map_style(ms);
  nsm_output_group& maps = nsm.map_outputs;
  nsm_output_group& links = nsm.link_outputs;
  if (p.use_total_ov_n)
    open_total_map(maps.total_n_map, nsm_overland_total_n(nsm.overland), p.total_ov_n, nsm_total_ov_n_id,
                   "Total_ov_N", style, ms);
  if (p.use_total_ov_p)
    open_total_map(maps.total_p_map, nsm_overland_total_p(nsm.overland), p.total_ov_p, nsm_total_ov_p_id,
                   "Total_ov_P", style, ms);
  if (p.use_total_chan_n)
    open_total_link(links.total_n_link, ms.total_chan_n_file, nsm_link_kind_total_n, nsm_stream_total_n(nsm.stream),
                    nsm_lake_total_n(nsm.lake), p.total_chan_n, ms);
  if (p.use_total_chan_kn)
    open_total_link(links.total_kn_link, ms.total_chan_kn_file, nsm_link_kind_total_kn,
                    nsm_stream_total_kjeldahl_n(nsm.stream), nsm_lake_total_kjeldahl_n(nsm.lake), p.total_chan_kn,
                    ms);
  if (p.use_total_chan_p)
    open_total_link(links.total_p_link, ms.total_chan_p_file, nsm_link_kind_total_p, nsm_stream_total_p(nsm.stream),
                    nsm_lake_total_p(nsm.lake), p.total_chan_p, ms);
  // Both tables get all their rows before the loop indexes them, whether or not a species is
  // switched on, so a writer's row depends only on its species.
  maps.map_writers.add_rows(nsm_species_count, 2);
  links.link_writers.add_rows(nsm_species_count, 2);
  // Three numberings meet in the loop: species count from 0, writer rows from 1, and transport
  // rows from first. With first = 4, species 2 has writer row 3, transport row 6 and link kinds 10
  // (mass) and 19 (concentration).
  const long first = ms.first_nsm_constituent;
  for (int s = 0; s < nsm_species_count; ++s) {
    const auto k = static_cast<size_t>(s);
    const long row = s + 1;
    if (maps.out_on[k]) {
      for (int col = 1; col <= 2; ++col) {
        map_dataset_writer& w = maps.map_writers[row][col];
        const nsm_map_dataset d = nsm_species_map_dataset(s, col);
        w.grid = run_grid_frame(ms);
        // Mass is read straight from the transport array, while concentration comes from a derived
        // array that is current only after refresh_surface_conc.
        w.value_rows = col == 1 ? &ms.ov_constituent_mass : &ms.map_surface_conc;
        w.value_row = first + s;
        w.open(style, maps.out_name[k], col == 1 ? ".mass" : ".conc", ".asc", d.id, d.name);
      }
    }
    if (links.out_on[k]) {
      const nsm_constituent& st = nsm.stream.species[k];
      const nsm_constituent& lk = nsm.lake.species[k];
      linknode_writer& mass = links.link_writers[row][1];
      attach_channel(mass, nsm_link_kind_mass + s, st.mass, nullptr, lk.mass, ms);
      mass.open(links.out_name[k], ".mass", "", grams_per_kg, map_interval_min(ms), linknode_start_header(ms));
      linknode_writer& conc = links.link_writers[row][2];
      attach_channel(conc, nsm_link_kind_conc + s, st.conc, nullptr, lk.conc, ms);
      conc.open(links.out_name[k], ".conc", "", 1.0, map_interval_min(ms), linknode_start_header(ms));
    }
  }
}

// Derived values are brought up to date first and frames written after, because the writers read
// through the addresses bound at opening and compute no totals themselves.
void write_nutrient_map_output(main_state& ms) {
  if (ms.nsm == nullptr) return;
  nsm_model& nsm = *ms.nsm;
  const project_params_record& p = ms.project_params;
  nsm_output_group& maps = nsm.map_outputs;
  nsm_output_group& links = nsm.link_outputs;
  const double minutes = ms.elapsed_min;
  // Must precede the species loop, whose column 2 maps read map_surface_conc.
  refresh_surface_conc(ms);
  // The channel total files also show lake rows, so the lake totals are refilled before any
  // write_step.
  if (ms.lakes_on) {
    nsm_lake_unionized_ammonia(nsm.lake);
    nsm_lake_total_n(nsm.lake);
    nsm_lake_total_kjeldahl_n(nsm.lake);
    nsm_lake_total_p(nsm.lake);
  }
  if (p.use_total_ov_n) {
    nsm_overland_unionized_ammonia(nsm.overland, blocked_shares(ms));
    nsm_overland_total_n(nsm.overland);
    maps.total_n_map.write_frame(minutes);
  }
  if (p.use_total_ov_p) {
    nsm_overland_total_p(nsm.overland);
    maps.total_p_map.write_frame(minutes);
  }
  // One call serves both nitrogen totals, so it runs when either card is on.
  if (p.use_total_chan_n || p.use_total_chan_kn) nsm_stream_unionized_ammonia(nsm.stream);
  if (p.use_total_chan_n) {
    nsm_stream_total_n(nsm.stream);
    if (ms.lakes_on) nsm_lake_total_n(nsm.lake);
    links.total_n_link.write_step();
  }
  if (p.use_total_chan_kn) {
    nsm_stream_total_kjeldahl_n(nsm.stream);
    links.total_kn_link.write_step();
  }
  if (p.use_total_chan_p) {
    nsm_stream_total_p(nsm.stream);
    links.total_p_link.write_step();
  }
  for (int s = 0; s < nsm_species_count; ++s) {
    const auto k = static_cast<size_t>(s);
    const long row = s + 1;
    // The size test keeps a switched-on species from indexing a table that has no rows yet.
    if (maps.out_on[k] && row <= maps.map_writers.size()) {
      maps.map_writers[row][1].write_frame(minutes);
      maps.map_writers[row][2].write_frame(minutes);
    }
    if (links.out_on[k] && row <= links.link_writers.size()) {
      links.link_writers[row][1].write_step();
      links.link_writers[row][2].write_step();
    }
  }
}

void close_nsm_outputs(main_state& ms) {
  if (ms.nsm == nullptr) return;
  nsm_output_group& maps = ms.nsm->map_outputs;
  maps.total_n_map.close();
  maps.total_p_map.close();
  // Goes by table size, not by out_on: an empty table is passed over, and writers of switched-off
  // species are closed too.
  for (long row = 1; row <= maps.map_writers.size(); ++row) {
    maps.map_writers[row][1].close();
    maps.map_writers[row][2].close();
  }
}

}  // namespace kavro
