// Channel and lake constituent arrays: one row per constituent over every
// node row of the network (link x max_nodes_per_link + node) and over every
// lake, their coefficients from the channel cards, the per-run work state of
// the routing and the channel constituent file.
#include <algorithm>
#include <cstdio>

#include "channel/link_kinds.h"
#include "framework/alloc.h"
#include "framework/channel_nodes.h"
#include "framework/error_record.h"
#include "framework/event_accounting_parts.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "transport/chan_constituents.h"

namespace kavro {

namespace {

// Divides the channel card's decay per day down to a rate per second; 0.864 per day becomes
// 0.00001 per second.
constexpr double secs_per_day = 86400.0;

// Columns are the flat node rows, link x max_nodes_per_link + node, so one constituent's nodes
// over the whole network lie in a single matrix row. The network dimensions must be set before
// this runs. Each array's own name goes to the allocator.
void node_rows(main_state& ms, std::initializer_list<dmat*> arrays) {
  for (dmat* a : arrays) alloc_dmat_zero(*a, ms.n_constituents, ms.node_link_dim, a->name());
}

void lake_rows(main_state& ms, std::initializer_list<dmat*> arrays) {
  for (dmat* a : arrays) alloc_dmat_zero(*a, ms.n_constituents, ms.n_lakes, a->name());
}

// These vectors hold one number per constituent, indexed from 1 like the matrix rows, with no
// place in the network.
void tallies(main_state& ms, std::initializer_list<dvec*> vectors) {
  for (dvec* v : vectors) alloc_dvec(*v, ms.n_constituents, v->name());
}

// The routing's work state, from the sizes of this run's network.
void size_route_work(main_state& ms) {
  // The vectors are indexed by the 1-based node row itself, so the last row, node_link_dim, needs
  // one element more than the count. Element 0 is there only to keep the numbering the same as in
  // the matrices.
  const size_t rows = static_cast<size_t>(ms.node_link_dim) + 1;
  for (std::vector<double>* v :
       {&ms.route_conc, &ms.route_mass, &ms.route_disp, &ms.route_rate, &ms.route_area, &ms.route_darea,
        &ms.route_area_end, &ms.route_qv,
        &ms.route_base, &ms.route_inv_vol, &ms.route_up, &ms.route_down, &ms.route_cbar, &ms.route_cbar_next,
        &ms.route_mass_at_start, &ms.route_conc_at_start, &ms.route_area_at_start,
        &ms.route_adv, &ms.route_dflux, &ms.route_adv_step, &ms.route_kface})
    v->assign(rows, 0.0);
  ms.route_unpaid.assign(rows, 0.0);
  ms.route_sinks.assign(rows, node_sinks{});
  // A negative lake count is taken as none. The extra element serves the 1-based lake number:
  // three lakes give four elements, no lakes give one.
  const size_t lakes = static_cast<size_t>(ms.n_lakes > 0 ? ms.n_lakes : 0) + 1;
  for (std::vector<double>* v : {&ms.route_lake_conc, &ms.route_lake_mass, &ms.route_lake_rate, &ms.route_lake_vol,
                                 &ms.route_lake_in, &ms.route_lake_out})
    v->assign(lakes, 0.0);
  alloc_dmat_zero(ms.area_adt, ms.max_nodes_per_link, ms.link_dim, "area_adt");
  // Every link drains into at most one link below: as many inflow faces as links.
  const size_t links = static_cast<size_t>(std::max(ms.LINKS, ms.link_dim)) + 1;
  // Unlike the vectors above, these two lists start empty, with room set aside. Their size is the
  // number of entries in use, so they must not be assigned a length here.
  ms.route_links.clear();
  ms.route_links.reserve(links);
  ms.route_inflow_rows.clear();
  ms.route_inflow_rows.reserve(links);
}

// Every contaminant row takes the channel cards: decay per day as the
// table's decay, dispersion in m2/s, the initial concentration in g/m3, and
// the contaminant's PARTITION value as the channel Kd.
void fill_contaminant_rows(main_state& ms) {
  const double decay = ms.chan_decay_coef_uniform / secs_per_day;
  for (long c = 1; c <= ms.n_constituents; ++c) {
    // Other constituent types do not take the contaminant cards; their rows are left as the
    // allocation made them.
    if (ms.constituent_type[c] != 1) continue;
    for (long r = 0; r <= ms.node_link_dim; ++r) {
      ms.chan_decay_coef[c][r] = decay;
      ms.chan_disp[c][r] = ms.chan_disp_coef;
      ms.chan_node_conc[c][r] = ms.init_chan_conc;
    }
    // Lakes start with the channels' decay rate and initial concentration. The condition matches
    // the one under which alloc_chan_constituent_arrays makes the lake arrays, so the two must
    // change together.
    if (ms.lakes_on && ms.n_lakes > 0) {
      for (long k = 1; k <= ms.n_lakes; ++k) {
        ms.lake_decay_coef[c][k] = decay;
        ms.lake_conc[c][k] = ms.init_chan_conc;
      }
    }
    // A constituent past the end of the PARTITION values keeps the Kd it was allocated with.
    if (!ms.chan_soil_water_partition.empty() && c <= ms.water_soil_partition_coef.size())
      ms.chan_soil_water_partition[c] = ms.water_soil_partition_coef[c];
  }
}

}  // namespace

// Allocates in the order the later steps rely on: node arrays, routing state, output file, lake
// arrays, sediment arrays, and last the coefficients written into them. Does nothing unless
// channel contaminant transport is on. Failure to open the output file returns early with
// error_rec.stop set, before the lake and sediment arrays exist and before any coefficient is
// filled, so a caller has to look at that flag before going on.
void alloc_chan_constituent_arrays(main_state& ms) {
  if (ms.chan_contam_on != 1) return;
  node_rows(ms, {&ms.chan_node_conc, &ms.chan_node_mass, &ms.chan_disp, &ms.chan_nsm_source, &ms.q_node_mass,
                 &ms.chan_point_mass_flux, &ms.conc_qlat, &ms.chan_qlat_mass, &ms.chan_point_conc,
                 &ms.chan_decay_coef, &ms.chan_mass, &ms.chan_gw_mass, &ms.dissolved_chan_flux});
  if (ms.stream_loss_on) node_rows(ms, {&ms.qriv_mass});
  tallies(ms, {&ms.chan_outlet_mass, &ms.chan_soil_water_partition, &ms.event_chan_decay_mass,
               &ms.event_chan_point_mass, &ms.event_chan_gw_mass, &ms.event_chan_ov_mass, &ms.event_chan_out_mass,
               &ms.event_chan_sed_exchange_mass, &ms.event_chan_nsm_gain_mass, &ms.event_chan_nsm_loss_mass,
               &ms.event_chan_mass_final, &ms.event_chan_mass_init, &ms.chan_mass_init_total,
               &ms.chan_point_mass_total, &ms.chan_gw_mass_total, &ms.chan_ov_mass_total, &ms.chan_out_mass_total,
               &ms.chan_decay_mass_total, &ms.chan_nsm_gain_mass_total, &ms.chan_nsm_loss_mass_total,
               &ms.chan_sed_exchange_mass_total, &ms.chan_to_lake_mass_total, &ms.lake_to_chan_mass_total,
               &ms.lake_chan_exchange_mass_total, &ms.chan_mass_error});
  size_route_work(ms);
  // An empty path means no file was asked for, and a file that is already open is kept rather than
  // opened again with "w", which would empty it.
  if (!ms.chan_contam_out_path.empty() && !ms.chan_contam_out_file.is_open() &&
      !ms.chan_contam_out_file.open(ms.chan_contam_out_path, "w")) {
    print_and_log(run_log_file,
                  format_string("Can't open %s to write channel contam data \n", ms.chan_contam_out_path.c_str()));
    error_rec.code = already_printed_code;
    error_rec.stop = 1;
    return;
  }
  if (ms.lakes_on && ms.n_lakes > 0) {
    lake_rows(ms, {&ms.lake_conc, &ms.lake_mass, &ms.lake_nsm_source, &ms.lake_decay_coef, &ms.lake_chan_inflow_mass,
                   &ms.lake_ov_inflow_mass, &ms.lake_point_mass, &ms.lake_decay_mass, &ms.lake_precip_mass,
                   &ms.lake_gw_mass, &ms.lake_chan_outflow_mass, &ms.lake_chan_exchange_mass});
    alloc_dvec(ms.lake_rain_vol, ms.n_lakes, "lake_rain_vol");
    tallies(ms, {&ms.event_ov_to_lake_mass, &ms.event_lake_gw_mass, &ms.event_lake_point_mass,
                 &ms.event_lake_precip_mass, &ms.event_lake_chan_exchange_mass, &ms.event_lake_decay_mass,
                 &ms.event_chan_to_lake_mass, &ms.event_lake_to_chan_mass, &ms.event_lake_mass_init,
                 &ms.event_lake_mass_final, &ms.lake_mass_init_total, &ms.lake_point_mass_total,
                 &ms.lake_gw_mass_total, &ms.lake_precip_mass_total, &ms.lake_decay_mass_total,
                 &ms.lake_nsm_gain_mass_total, &ms.lake_nsm_loss_mass_total, &ms.ov_to_lake_mass_total,
                 &ms.lake_mass_error, &ms.lake_mass_error_total});
  }
  // Attached transport adds a third dimension, the sediment class, to the concentrations and
  // fractions; the node totals and tallies stay summed over classes.
  if (ms.sed_contam_on) {
    const long classes = ms.sed_control.n_sed_classes;
    node_rows(ms, {&ms.chan_tot_node_mass, &ms.chan_node_fraction_dissolved, &ms.chan_node_sed_source_mass,
                   &ms.attached_chan_flux});
    for (d3d* a : {&ms.chan_qlat_sed_mass, &ms.chan_sed_contam_node_conc, &ms.chan_sed_fract_attached})
      alloc_d3d_zero(*a, ms.n_constituents, ms.node_link_dim, classes, a->name());
    tallies(ms,
            {&ms.event_chan_sed_contam_in_mass, &ms.event_chan_sed_contam_out_mass,
             &ms.event_chan_sed_contam_exch_mass, &ms.event_chan_tot_mass_final,
             &ms.event_chan_sed_contam_final, &ms.chan_sed_contam_in_total, &ms.chan_sed_contam_out_total,
             &ms.chan_sed_contam_init_total, &ms.lake_sed_contam_init_total, &ms.event_chan_sed_contam_init,
             &ms.event_ov_lake_sed_contam_mass, &ms.event_chan_lake_sed_contam_mass,
             &ms.event_lake_sed_contam_source_mass, &ms.lake_sed_contam_source_total,
             &ms.OV_LAKE_SED_CONTAM_MASS, &ms.CHAN_LAKE_SED_CONTAM_MASS, &ms.event_lake_settled_sed_mass});
    if (ms.lakes_on && ms.n_lakes > 0) {
      lake_rows(ms, {&ms.lake_tot_mass, &ms.lake_fraction_dissolved, &ms.lake_sed_contam_source,
                     &ms.ov_lake_sed_source, &ms.chan_lake_sed_source, &ms.lake_settled_sed_mass});
      for (d3d* a : {&ms.lake_sed_contam_conc, &ms.lake_sed_fract_attached})
        alloc_d3d_zero(*a, ms.n_constituents, ms.n_lakes, classes, a->name());
    }
  }
  // Has to stay last: it writes into the decay, dispersion, concentration and lake arrays
  // allocated above.
  fill_contaminant_rows(ms);
}

// Takes the channel node masses as already set and sums them, but works out the lake masses itself
// from concentration and volume. Masses are held in g and the totals in kg, hence the divisions by
// 1000. The lake total is added to GLOBAL_MASS_INIT, so a second call would count the lakes twice
// unless that total is set anew in between, as open_constituent_books does.
void init_chan_constituent_mass(main_state& ms) {
  if (ms.chan_contam_on != 1 || ms.chan_node_mass.empty()) return;
  for (long c = 1; c <= ms.n_constituents; ++c) {
    if (c <= ms.chan_mass_init_total.size()) ms.chan_mass_init_total[c] = channel_dissolved_mass(ms, c) / 1000.0;
    // With attached transport the total starts as the dissolved mass.
    if (ms.sed_contam_on && !ms.chan_tot_node_mass.empty())
      for (long r = 0; r <= ms.node_link_dim; ++r) ms.chan_tot_node_mass[c][r] = ms.chan_node_mass[c][r];
    // Skips the rest of the body for this constituent, so anything that must also run without
    // lakes belongs above this line.
    if (!ms.lakes_on || ms.lake_mass.empty()) continue;
    double lakes = 0.0;
    for (long k = 1; k <= ms.n_lakes; ++k) {
      // A lake without an entry in lake_volume counts as dry.
      const double v = k <= ms.lake_volume.size() ? ms.lake_volume[k] : 0.0;
      // At 2 g/m3 and 500 m3 a lake holds 1000 g, which adds 1 kg to the total. A lake with
      // practically no volume gets zero mass, and the next line clears its concentration so that
      // the two agree.
      ms.lake_mass[c][k] = v > 1e-16 ? ms.lake_conc[c][k] * v : 0.0;
      if (v <= 1e-16) ms.lake_conc[c][k] = 0.0;
      if (ms.sed_contam_on && !ms.lake_tot_mass.empty()) ms.lake_tot_mass[c][k] = ms.lake_mass[c][k];
      lakes += ms.lake_mass[c][k];
    }
    if (c <= ms.lake_mass_init_total.size()) ms.lake_mass_init_total[c] = lakes / 1000.0;
    if (c <= ms.GLOBAL_MASS_INIT.size()) ms.GLOBAL_MASS_INIT[c] += lakes / 1000.0;
  }
}

// Returns grams, summed over the ordinary links only. A constituent out of range, or transport
// switched off, gives zero rather than an error, so callers need no check of their own.
double channel_dissolved_mass(const main_state& ms, long c) {
  if (ms.chan_contam_on != 1 || c < 1 || c > ms.chan_node_mass.size1()) return 0.0;
  double g = 0.0;
  for (long link = 1; link <= ms.LINKS && link <= ms.nx.size(); ++link) {
    if (!is_ordinary_link(ms.ltype[link])) continue;
    long last = nodes_within(ms, link, ms.area);
    // With lakes on, the node count is also held to og_nx1, so nodes of the link beyond that are
    // left out of the sum.
    if (ms.lakes_on && link <= ms.og_nx1.size()) last = std::min<long>(last, ms.og_nx1[link]);
    for (long node = 1; node <= last; ++node) {
      // With 10 nodes per link, node 4 of link 3 is slot 34. Slots rise with the node number, so
      // the first one past the matrix ends the link.
      const long slot = node + link * ms.max_nodes_per_link;
      if (slot > ms.chan_node_mass.size2()) break;
      g += ms.chan_node_mass[c][slot];
    }
  }
  return g;
}

// Returns grams, like channel_dissolved_mass, by adding up node_attached_mass over the network.
// The empty checks come first because the loop has nothing to measure without both the attached
// concentrations and the wash volumes.
double channel_attached_mass(const main_state& ms, long c) {
  if (ms.chan_contam_on != 1 || ms.chan_sed_contam_node_conc.empty() || ms.ch_wash_vol.empty() ||
      c > ms.chan_sed_contam_node_conc.size1())
    return 0.0;
  double g = 0.0;
  for (long l = 1; l <= ms.LINKS && l <= ms.nx.size(); ++l) {
    // Either bit alone is enough to leave the link out.
    if (ms.ltype[l] & (lake_bit | structure_bit)) continue;
    for (long n = 1; n <= network_nodes_within(ms, l, ms.ch_wash_vol); ++n)
      g += node_attached_mass(ms, c, l, n);
  }
  return g;
}

// Sums concentration times wash volume over the fine classes of one node, in grams. The node is
// addressed in two ways: by flat row in the concentrations and by node and link in the volumes, so
// both sets of bounds are checked. Anything absent or past the end yields zero; c, link and node
// count from 1.
double node_attached_mass(const main_state& ms, long c, long link, long node) {
  if (!ms.ov_sed || ms.chan_sed_contam_node_conc.empty() || ms.ch_wash_vol.empty() ||
      c > ms.chan_sed_contam_node_conc.size1() || node > ms.ch_wash_vol.size1() || link > ms.ch_wash_vol.size2())
    return 0.0;
  const long row = ms.max_nodes_per_link * link + node;
  if (row > ms.chan_sed_contam_node_conc.size2()) return 0.0;
  // The wash volumes are kept by fine rank m, the attached concentrations by
  // class number sed_class[m].
  const int* cls = ms.ov_sed->sed_class.data();
  const double* conc = ms.chan_sed_contam_node_conc[c][row];
  const double* vol = ms.ch_wash_vol[node][link];
  double g = 0.0;
  // If sed_class[1] is 3 and sed_class[2] is 1, the sum is conc[3] * vol[1] + conc[1] * vol[2]. A
  // class number beyond the concentrations' third dimension adds nothing.
  for (int m = 1; m <= ms.n_fine_classes && m <= ms.ch_wash_vol.size3(); ++m)
    if (cls[m] <= ms.chan_sed_contam_node_conc.size3()) g += conc[cls[m]] * vol[m];
  return g;
}

// Sets the opening mass of each store and the global total they are balanced against. The cell,
// channel and lake masses must be in place first. The totals are assigned, not added to, so they
// replace those left by init_chan_constituent_mass and a repeated call does not double them.
void open_constituent_books(main_state& ms) {
  if (ms.soil_pending_mass_init.size() < ms.n_constituents) ms.soil_pending_mass_init.allocate(ms.n_constituents);
  for (long c = 1; c <= ms.n_constituents; ++c) {
    double held = 0.0, land = 0.0, lakes = 0.0;
    // As the run's closing books measure them: the surface's dissolved mass
    // less what the channels took since the last transport step (in the
    // channel's volume times its concentration). The cells' own books hold
    // that mass too, which the next step hands the channel.
    const double surface = surface_dissolved_mass(ms, c);
    const double* mass = ms.ov_constituent_mass[c];
    const double* load = ms.ov_mass_load_table[c];
    for (long j = 1; j <= ms.n_cells; ++j) {
      // Mass on cells under a lake stays out of the overland opening mass, while the land load
      // below is summed over lake cells too.
      const bool lake_cell = ms.lakes_on && j <= ms.lake_mask.size() && ms.lake_mask[j] != 0;
      if (mass && !lake_cell) held += mass[j];
      if (load) land += load[j];
    }
    // With soil transport the land store is the soil column, as the closing
    // soil books measure it.
    if (ms.soil_contam_on && ms.soil_mass.plane(c) != nullptr) {
      // Drops the load table's sum, so that the soil column replaces it instead of being added on
      // top.
      land = 0.0;
      double** plane = ms.soil_mass.plane(c);
      for (long j = 1; j <= ms.n_cells && j <= ms.soil_mass.row_count(); ++j)
        for (long y = 1; y <= ms.n_soil_layers && y <= ms.soil_mass.cols(); ++y) land += plane[j][y];
    }
    // On its way between the surface and the soil: the global books hold it,
    // the soil's take it at the soil's next step.
    const double to_soil = 1000.0 * pending_soil_mass(ms, c);
    ms.soil_pending_mass_init[c] = to_soil / 1000.0;
    const double channel = channel_dissolved_mass(ms, c);
    if (ms.lakes_on && c <= ms.lake_mass.size1())
      for (long k = 1; k <= ms.n_lakes && k <= ms.lake_mass.size2(); ++k) lakes += ms.lake_mass[c][k];
    // What rides on the sediment, on the cells, in the channels and in the
    // lakes, as the closing books measure it.
    const double in_channels = ms.sed_contam_on ? channel_attached_mass(ms, c) : 0.0;
    const double in_lakes = ms.sed_contam_on ? lake_attached_mass(ms, c) : 0.0;  // kg
    // Cells and lakes come in kg, channels in grams: 0.5 kg on the cells, 0.25 kg in the lakes and
    // 40 g in the channels make 790 g.
    const double attached = ms.sed_contam_on ? 1000.0 * (surface_attached_mass(ms, c) + in_lakes) + in_channels : 0.0;
    if (c <= ms.chan_sed_contam_init_total.size()) ms.chan_sed_contam_init_total[c] = in_channels / 1000.0;
    if (c <= ms.lake_sed_contam_init_total.size()) ms.lake_sed_contam_init_total[c] = in_lakes;
    if (c <= ms.OV_MASS_INIT.size()) ms.OV_MASS_INIT[c] = held / 1000.0;
    if (c <= ms.OV_LAND_MASS_INIT.size()) ms.OV_LAND_MASS_INIT[c] = land / 1000.0;
    if (c <= ms.chan_mass_init_total.size()) ms.chan_mass_init_total[c] = channel / 1000.0;
    if (c <= ms.lake_mass_init_total.size()) ms.lake_mass_init_total[c] = lakes / 1000.0;
    // The surface figure is already in kg and stays outside the division: 2 kg with 3000 g on
    // land, 500 g in channels and 790 g attached gives 6.29 kg. It is used here in place of held,
    // which still contains mass the channel sum counts as well.
    if (c <= ms.GLOBAL_MASS_INIT.size())
      ms.GLOBAL_MASS_INIT[c] = surface + (land + to_soil + channel + lakes + attached) / 1000.0;
  }
}

}  // namespace kavro
