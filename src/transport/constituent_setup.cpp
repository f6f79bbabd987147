// Set-up of the constituents carried with the water: one row per constituent
// in every per-constituent array, the contaminant table, the load map, the
// layering of the soil under each cell and the initial masses.
#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/error_record.h"
#include "framework/event_volumes.h"
#include "framework/main_state.h"
#include "input/ascii_map.h"
#include "input/cell_loaders.h"
#include "input/contaminant_tables.h"
#include "transport/constituent_math.h"
#include "transport/nutrient_soil.h"
#include "transport/nutrient_setup.h"
#include "transport/ov_constituent_kinetics.h"
#include "transport/transport_steps.h"

namespace kavro {

namespace {

// Rows of zeros up to `n` rows (one per constituent), never beyond: an array
// that already holds a row for a constituent keeps it.
void rows_to(checked_array_2d<double>& a, long n, long cols) {
  // Asking for a total, not an increment, makes a repeat call harmless: 2 rows with n = 11 get 9
  // more, while 11 or more rows are left alone.
  if (a.size() < n) a.add_rows(n - a.size(), cols);
}

void entries_to(checked_array<double>& v, long n) {
  if (v.size() < n) v.grow(n - v.size());
}

// New planes start at 0.0. The cell and layer counts have to match those of the planes already
// there, since a constituent is appended as one whole plane.
void planes_to(checked_array_3d<double>& a, long n, long cells, long layers) {
  if (a.size() < n) a.append_planes(n - a.size(), 0.0, cells, layers);
}

// The plain per-constituent arrays of the sediment-attached mass: grown to
// `n` constituents at set-up, what they held kept.
void grow_to(dvec& v, long n) {
  // The plain arrays are grown by moving the old contents aside, allocating afresh and copying
  // back. The name is set again because the move takes it away with the contents.
  if (v.size() >= n) return;
  dvec old = std::move(v);
  v.allocate(n);
  v.set_name(old.name());
  // The bound is inclusive because entries are numbered from 1. Slot 0 is carried along too, and
  // an empty old vector copies nothing.
  for (long i = 0; i <= old.size() && !old.empty(); ++i) v[i] = old[i];
}

void grow_to(dmat& a, long n, long cols) {
  if (a.size1() >= n) return;
  dmat old = std::move(a);
  a.allocate(n, cols);
  a.set_name(old.name());
  // One flat copy keeps each constituent's values in its own row only because the column count is
  // the same before and after. A changed `cols` would shift every row after the first.
  if (!old.empty()) std::copy(old.data(), old.data() + old.cell_count(), a.data());
}

// Same scheme as for the matrices: the constituent is the leading index, so old planes stay in
// front as long as cells and classes keep their counts.
void grow_to(d3d& a, long n, long cells, long classes) {
  if (a.size1() >= n) return;
  d3d old = std::move(a);
  a.allocate(n, cells, classes);
  a.set_name(old.name());
  if (!old.empty()) std::copy(old.data(), old.data() + old.cell_count(), a.data());
}

// Constituent soil layers below the cells for the chosen infiltration method.
int soil_layer_count(const main_state& ms) {
  // Starts from one layer and adds one for each real gap between the depths. With moisture depth
  // 100, top layer 30 and mixing layer 5 cm the result is 3; if the top layer reaches the full 100
  // cm, or the mixing layer fills the top layer, it is 2. All three depths must have their
  // defaults by now.
  if (ms.inf_redist_on) {
    int l = 1;
    if (ms.soil_moist_depth_cm - ms.top_layer_depth_cm > tiny_amount) l = 2;
    if (ms.top_layer_depth_cm - ms.mixing_layer_depth_cm > tiny_amount) ++l;
    return l;
  }
  if (ms.multi_layer_ga_on) return ms.mixing_layer_depth_cm > tiny_amount ? 3 : 2;
  if (ms.green_ampt_on) return 1;
  return 0;
}

// Fills `contam_map`, which add_constituents allocates, so it has to run after that call. Failures
// are left in `error_rec` for the caller to test.
void read_load_map(main_state& ms) {
  const std::string& path = ms.contam_map_path;
  std::printf("reading contamimant load map from file: %s\n", path.c_str());
  if (run_log_file && run_log_file->is_open())
    std::fprintf(run_log_file->fp, "reading contaminant load map from file: %s\n", path.c_str());
  file_wrapper f;
  if (!f.open(path, "r")) {
    std::printf("Error: cannot open the contaminant load map (card CONTAM_MAP) %s\n", path.c_str());
    error_rec.code = already_printed_code;
    return;
  }
  read_cell_map(ms, f, path, map_reals_a, &ms.contam_map, nullptr);
  // A failed read or a load table without rows leaves the loads alone. Otherwise the map replaces
  // the load of the first constituent only; the others keep their table values.
  if (error_rec.code != 0 || ms.ov_mass_load_table.size() < 1) return;
  double* row = ms.ov_mass_load_table[1];
  for (long j = 1; j <= ms.n_cells; ++j) row[j] = ms.contam_map[j];
}

}  // namespace

// Appends a block of constituents behind the existing ones and brings every per-constituent array
// to the new total. With `nutrient_flag` set, `count` is ignored and the block has 9 rows, or 13
// with soil contaminants. Can be called once per block, since earlier rows are kept.
void add_constituents(main_state& ms, int count, int n_cells, int nutrient_flag, int) {
  int added = count;
  int kind3 = 0;
  if (nutrient_flag) {
    kind3 = ms.soil_contam_on ? 4 : 0;
    added = 9 + kind3;
  }
  if (added <= 0) return;
  const long first = ms.n_constituents + 1;
  const long n = ms.n_constituents + added;
  // At least one layer, so the soil planes have a usable column even when the infiltration method
  // gives none. The layer count must be settled before this call.
  const long layers = std::max(ms.n_soil_layers, 1);

  // These arrays are per cell, not per constituent, so only the first block allocates them. The
  // empty infiltration volume array marks that first call, and the soil switch must be final by
  // then.
  if (ms.ov_infil_vol_con.empty()) {
    ms.ov_infil_vol_con.allocate(n_cells);
    if (ms.soil_contam_on) {
      ms.exfil_depth_con.allocate(n_cells);
      alloc_dmat_zero(ms.soil_work_mass, n_cells, layers, "soil_work_mass");
      alloc_dmat_zero(ms.soil_work_conc, n_cells, layers, "soil_work_conc");
      alloc_dmat_zero(ms.soil_frac_dissolved, n_cells, layers, "soil_frac_dissolved");
    }
    if (ms.contam_map_on && ms.contam_map.empty()) ms.contam_map.allocate(n_cells);
  }

  for (checked_array<double>* v :
       {&ms.precip_conc, &ms.water_soil_partition_coef, &ms.OV_MASS_INIT, &ms.OV_MASS_FINAL, &ms.OV_MASS_OUT,
        &ms.OV_QLAT_MASS, &ms.OV_MASS_DECAY, &ms.OV_POINT_MASS, &ms.OV_EXFIL_MASS, &ms.OV_PRECIP_MASS,
        &ms.OV_INFIL_MASS, &ms.OV_MASS_ERROR, &ms.OV_LAND_MASS, &ms.OV_LAND_MASS_INIT, &ms.OV_LAND_MASS_FINAL,
        &ms.OV_UPTAKE_MASS, &ms.ov_exit_mass, &ms.event_ov_mass_init, &ms.event_ov_decay_mass,
        &ms.event_ov_uptake_mass, &ms.event_ov_infil_mass, &ms.event_ov_exfil_mass, &ms.event_ov_qlat_mass,
        &ms.event_ov_mass_out, &ms.event_ov_point_mass, &ms.event_ov_precip_mass, &ms.event_ov_land_mass,
        &ms.event_ov_neg_mass, &ms.ov_out_dmt, &ms.ov_point_dmt, &ms.ov_decay_dmt, &ms.ov_infil_dmt,
        &ms.ov_qlat_dmt, &ms.ov_uptake_dmt, &ms.ov_nsm_dmt, &ms.ov_nsm_dmt_in, &ms.ov_nsm_dmt_out,
        &ms.ov_precip_dmt, &ms.GLOBAL_MASS_CON_ERROR, &ms.GLOBAL_MASS_DECAY, &ms.GLOBAL_MASS_INIT,
        &ms.GLOBAL_MASS_FINAL, &ms.lake_final_mass, &ms.GLOBAL_POINT_SOURCE, &ms.GLOBAL_MASS_OUT, &ms.GLOBAL_GW_MASS,
        &ms.event_ov_nsm_loss_mass, &ms.event_ov_nsm_gain_mass, &ms.ov_exfil_dmt, &ms.sed_source_dmt,
        &ms.ov_nsm_infil_mass, &ms.ov_nsm_gain_total, &ms.ov_nsm_loss_total, &ms.global_precip_mass,
        &ms.global_mass_in_tally, &ms.global_mass_out_tally, &ms.ov_bound_mass_out, &ms.event_ov_bound_mass_out,
        &ms.ov_bound_dmt})
    entries_to(*v, n);

  // The nine species share one dispersion row, the compartment's.
  if (nutrient_flag) nsm_share_dispersion_rows(ms.ov_disp_table, first, n_cells);
  // Several of these tables were destinations of the contaminant table reader and already carry
  // its values, so only missing rows may be added. The shared dispersion rows have to be in place
  // first, or the species would get zero rows of their own here.
  for (checked_array_2d<double>* a :
       {&ms.ov_constituent_conc, &ms.ov_constituent_mass, &ms.ov_con_maxconc, &ms.ov_disp_table,
        &ms.ov_decay_table, &ms.ov_uptake_table, &ms.ov_mass_load_table, &ms.gw_cell_conc, &ms.ov_precip_cell_mass,
        &ms.ov_exfil_cell_mass, &ms.ov_gst_cell_mass, &ms.ov_infil_cell_mass, &ms.ov_decay_cell_mass,
        &ms.ov_uptake_cell_mass, &ms.ov_nsm_cell_mass, &ms.ov_to_soil_mass})
    rows_to(*a, n, n_cells);

  if (ms.soil_contam_on) {
    for (checked_array_2d<double>* a :
         {&ms.soil_to_ov_mass, &ms.soil_exfil_cell_mass, &ms.soil_kd_table, &ms.soil_decay_table})
      rows_to(*a, n, n_cells);
    for (checked_array<double>* v :
         {&ms.soil_step_decay, &ms.soil_step_seep_down, &ms.soil_step_seep_up, &ms.soil_decay_mass_total,
          &ms.soil_seep_down_mass_total, &ms.soil_seep_up_mass_total, &ms.soil_exfil_mass_total,
          &ms.soil_infil_mass_total, &ms.soil_to_ov_mass_total, &ms.soil_mass_error, &ms.event_soil_from_gw_mass,
          &ms.event_soil_to_gw_mass, &ms.event_soil_decay_mass, &ms.event_soil_mass_final, &ms.event_soil_mass_init,
          &ms.event_soil_infil_mass, &ms.event_surface_to_soil_mass, &ms.event_soil_to_surface_mass})
      entries_to(*v, n);
    // The nutrient pools are the soil compartment's own tables.
    const bool pools = nutrient_flag && ms.nsm != nullptr && ms.soil_mass.size() == first - 1;
    // Attaching is possible only while `soil_mass` ends exactly at the row before the new block.
    // It must come before planes_to, which would fill those places with zero planes.
    if (pools) nsm_soil_attach(ms);
    for (checked_array_3d<double>* a : {&ms.soil_mass, &ms.soil_conc, &ms.soil_frac_dissolved_all})
      planes_to(*a, n, n_cells, layers);
  }
  if (ms.sed_contam_on) {
    rows_to(ms.sed_source_cell_mass, n, n_cells);
    for (checked_array<double>* v : {&ms.event_sed_contam_class_final, &ms.event_sed_contam_susp_final,
                                     &ms.event_soil_sed_exch_mass, &ms.event_ov_sed_source_mass})
      entries_to(*v, n);
    const long classes = ms.sed_control.n_sed_classes;
    for (dmat* a : {&ms.sed_contam_susp_mass, &ms.sed_contam_deposited_mass, &ms.sed_frac_dissolved,
                    &ms.sed_outlet_attached})
      grow_to(*a, n, n_cells);
    for (d3d* a : {&ms.sed_contam_class_conc, &ms.sed_attached_frac}) grow_to(*a, n, n_cells, classes);
    for (dvec* v : {&ms.ov_sed_contam_source_total, &ms.ov_sed_contam_out_total, &ms.ov_sed_contam_out_mass,
                    &ms.soil_sed_contam_mass_total})
      grow_to(*v, n);
  }

  if (ms.constituent_type.size() < n) ms.constituent_type.grow(n - ms.constituent_type.size());
  for (long c = first; c <= n; ++c) {
    int kind = 1;
    // With 2 contaminants present and soil on, first is 3 and n is 15: rows 3 to 11 become kind 2
    // and rows 12 to 15 kind 3. Kind 1 marks contaminants, which the initial mass step treats
    // differently.
    if (nutrient_flag) kind = c - first < 9 ? 2 : 3;
    ms.constituent_type[c] = kind;
  }
  // The count is raised only after all arrays have grown, because `first` and `n` derive from the
  // old value. The nutrient row number is set before the overland rows are attached.
  ms.n_constituents = static_cast<int>(n);
  if (nutrient_flag) {
    ms.first_nsm_constituent = static_cast<int>(first);
    nsm_attach_overland_rows(ms);
  }
}

// Settles the layer depths and the layer count, which add_constituents uses to size the soil
// planes. Once the moisture arrays exist, a further call changes nothing.
void setup_soil_constituent_layers(main_state& ms) {
  if (!ms.soil_layer_theta.empty()) return;
  if (ms.green_ampt_on || ms.inf_redist_on) {
    // The order matters: a missing top layer takes the full moisture depth first, then a missing
    // mixing layer takes the top layer. With only a moisture depth of 50 cm given, all three
    // become 50 and one layer results.
    if (ms.top_layer_depth_cm < tiny_amount) ms.top_layer_depth_cm = ms.soil_moist_depth_cm;
    if (ms.mixing_layer_depth_cm < tiny_amount) ms.mixing_layer_depth_cm = ms.top_layer_depth_cm;
  }
  ms.n_soil_layers = soil_layer_count(ms);
  if (ms.n_soil_layers > 0) {
    alloc_dmat_zero(ms.soil_layer_theta, ms.n_cells, ms.n_soil_layers, "soil_layer_theta");
    alloc_dmat_zero(ms.soil_layer_thetas, ms.n_cells, ms.n_soil_layers, "soil_layer_thetas");
  }
}

void read_contaminant_setup(main_state& ms) {
  if (!ms.ov_contam_on || !ms.ov_contam_transport_on) return;
  say_setup(ms, "reading contaminant transport table and map from master table file\n");
  // The reader receives its destinations by position, so the order must not change. The partition
  // coefficient slot is null when there is no soil compartment.
  const std::array<checked_array_2d<double>*, 8> dest = {
      &ms.ov_disp_table, &ms.ov_decay_table, &ms.ov_uptake_table, &ms.ov_mass_load_table,
      &ms.gw_cell_conc,  &ms.ov_constituent_conc, ms.soil_contam_on ? &ms.soil_kd_table : nullptr,
      &ms.ov_con_maxconc};
  if (!read_contaminant_tables(ms, dest)) {
    // The reader reported what was wrong; a table without contaminants
    // leaves the run without any.
    if (error_rec.code == 0) ms.n_contaminants = 0;
    return;
  }
  ms.contam_table_read = 1;
  // The layers come first because they size the soil planes, then the rows, then the load map,
  // which needs both its own array and row 1 of the load table.
  setup_soil_constituent_layers(ms);
  add_constituents(ms, ms.n_contaminants, ms.n_cells, 0, 0);
  if (ms.contam_map_on) read_load_map(ms);
  if (error_rec.code != 0) return;
  if (ms.ov_point_source_on) {
    ms.ov_point_q.allocate(ms.n_cells);
    say_setup(ms, "Overland point sources add no water: their file format is not defined.\n");
  }
  if (ms.sed_contam_on) {
    const long classes = ms.sed_control.n_sed_classes;
    for (dmat* m : {&ms.ov_sed_vol_qsx, &ms.ov_sed_vol_qsy, &ms.ov_sed_vol_susp, &ms.ov_sed_vol_susp_work})
      if (m->empty() && classes > 0) alloc_dmat_zero(*m, ms.n_cells, classes, m->name());
  }
}

// Turns the table inputs into starting masses and converts rates and loads in place, so it must
// run once only: a second pass would divide the rates by the day length again.
void init_soil_constituent_mass(main_state& ms) {
  if (!ms.ov_contam_on) return;
  // The rain step books each cell's rain into the work vectors from the
  // first step on.
  size_constituent_work(ms);
  const double area = ms.dx * ms.dx;
  if (ms.contam_layer_depth.empty()) {
    ms.contam_layer_depth.allocate(3);
    ms.contam_layer_bottom.allocate(3);
  }
  const double mix = ms.mixing_layer_depth_cm / 100.0;
  if (ms.inf_redist_on) {
    ms.contam_layer_depth[1] = mix;
    // With two layers the second takes everything below the mixing layer, which holds whether the
    // top layer coincides with the mixing layer or reaches the full moisture depth.
    if (ms.n_soil_layers == 2) ms.contam_layer_depth[2] = (ms.soil_moist_depth_cm - ms.mixing_layer_depth_cm) / 100.0;
    if (ms.n_soil_layers == 3) {
      ms.contam_layer_depth[2] = (ms.top_layer_depth_cm - ms.mixing_layer_depth_cm) / 100.0;
      ms.contam_layer_depth[3] = (ms.soil_moist_depth_cm - ms.top_layer_depth_cm) / 100.0;
    }
  } else if (ms.green_ampt_on) {
    ms.contam_layer_depth[1] = mix;
    // Plain Green-Ampt keeps no soil water of its own between steps: the
    // mixing layer holds the initial moisture of the MOISTURE map (which a
    // soil-moisture hotstart has already set equal to its own value).
    // Without it the layer would hold no water, nothing in it would be
    // dissolved and the soil would never decay.
    if (ms.soil_contam_on)
      for (long j = 1; j <= ms.n_cells && j <= ms.soil_moisture.size() && j <= ms.init_moisture.size(); ++j)
        ms.soil_moisture[j] = ms.init_moisture[j];
  }
  // Running sum of the thicknesses in m: 0.05, 0.25 and 0.70 give bottoms at 0.05, 0.30 and 1.00.
  double bottom = 0.0;
  for (long k = 1; k <= 3; ++k) ms.contam_layer_bottom[k] = bottom += ms.contam_layer_depth[k];

  for (long i = 1; i <= ms.n_constituents; ++i) {
    ms.OV_MASS_INIT[i] = 0.0;
    ms.OV_LAND_MASS_INIT[i] = 0.0;
    const bool contaminant = ms.constituent_type[i] == 1;
    double* decay = ms.ov_decay_table[i];
    double* uptake = ms.ov_uptake_table[i];
    double* load = ms.ov_mass_load_table[i];
    double* conc = ms.ov_constituent_conc[i];
    double* mass = ms.ov_constituent_mass[i];
    for (long j = 1; j <= ms.n_cells; ++j) {
      if (contaminant) {
        // Contaminant rates go from per day to per second, 0.864 becoming 0.00001. The soil copy
        // has to follow the division so that both compartments share one unit; nutrient rows are
        // left as they are.
        decay[j] /= seconds_per_day;
        uptake[j] /= seconds_per_day;
        if (ms.soil_contam_on) ms.soil_decay_table[i][j] = decay[j];
      }
      // Loads go from kg to g. For contaminants with soil on, the value is really a concentration,
      // and this factor is taken out again below.
      load[j] *= grams_per_kg;
      const bool lake_cell = ms.lakes_on && ms.lake_mask[j] != 0;
      // Only wet cells outside lakes start with mass: 0.02 m at 5 g/m3 on 100 m2, fully open,
      // gives 10 g, booked as 0.01 kg. Elsewhere the concentration is cleared too, so it cannot
      // disagree with the zero mass.
      if (ms.ov_depth[j] > tiny_amount && !lake_cell) {
        mass[j] = ms.ov_depth[j] * conc[j] * area * open_share(ms, j);  // the open share's water
      } else {
        mass[j] = 0.0;
        conc[j] = 0.0;
      }
      ms.OV_MASS_INIT[i] += mass[j] / grams_per_kg;
      if (ms.sed_contam_on) ms.sed_contam_susp_mass[i][j] = mass[j];  // all of it dissolved until sediment is
      if (ms.soil_contam_on && contaminant) {
        // Clears all layers, slot 0 included, because only layer 1 receives the initial load.
        for (long k = 0; k <= ms.soil_mass.cols(); ++k) ms.soil_mass[i][j][k] = ms.soil_conc[i][j][k] = 0.0;
        double h = ms.contam_layer_depth[1];
        double n = ms.porosity[j];
        if (ms.multi_layer_ga_on) {
          const soil_type_params& st = ms.soil_type_table[ms.soiltype[j]];
          // The soil type's depths are in cm. A mixing layer of 5 cm over a first layer of 20
          // gives 0.05 m; one of 25 cm, or none, gives the whole 0.20 m. The porosity also comes
          // from the soil type, not from the cell.
          h = ms.mixing_layer_depth_cm > tiny_amount && ms.mixing_layer_depth_cm < st.layer_depth[1]
                  ? mix
                  : st.layer_depth[1] / 100.0;
          n = st.layer_porosity[1];
        }
        const double c_soil = load[j] / grams_per_kg;  // the table value, mg/kg
        // For example 0.5 mg/kg at porosity 0.4 in 0.1 m under 100 m2 gives 0.6 x 0.5 x 0.1 x 100
        // x 2.65 = 7.95 g.
        const double m = soil_layer_mass(c_soil, n, h, area);
        ms.soil_conc[i][j][1] = c_soil;
        ms.soil_mass[i][j][1] = m;
        // From here on the load holds grams in the soil layer instead of a concentration, which
        // the land and global sums below rely on when they convert to kg.
        load[j] = m;
      }
      ms.OV_LAND_MASS_INIT[i] += load[j] / grams_per_kg;
      ms.GLOBAL_MASS_INIT[i] += (mass[j] + load[j]) / grams_per_kg;
    }
  }
}

}  // namespace kavro
