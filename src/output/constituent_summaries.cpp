// The constituent budgets of the summaries: per constituent the mass
// balances of the soil column, the land surface, the channels and lakes and
// the whole watershed, for each event (aligned lines) and for the run. An
// error is (inputs - outputs) / inputs * 100 when the inputs exceed a floor,
// else 0; a signed exchange counts as an input when positive and as an
// output otherwise. The errors are stored per constituent.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/event_accounting_parts.h"
#include "framework/main_state.h"
#include "output/event_summary.h"
#include "output/final_summary.h"
#include "transport/nutrient_seams.h"
#include "transport/ov_constituent_kinetics.h"

namespace kavro {

namespace {

// Element i of a per-constituent vector, 0 outside it.
template <class V>
double at(const V& v, long i) {
  // The range test makes an unallocated vector read as 0 for i = 1 and up, so the summaries can
  // name vectors of processes that are switched off. With size 3, element 3 is read, while
  // elements 0 and 4 give 0.0.
  return i >= 1 && i <= v.size() ? v[i] : 0.0;
}

// Stores `value` as element i, sizing the vector to the constituents first.
void store(dvec& v, long i, long n, double value) {
  // The sizing happens on the first row only: with n = 3, storing row 1 allocates three elements,
  // and rows 2 and 3 then find the size sufficient. Allocating again at each row would put the
  // errors already stored at risk.
  if (v.size() < n) v.allocate(n);
  if (i >= 1 && i <= v.size()) v[i] = value;
}

// This overload takes no constituent count and never sizes the array, so a row outside it is
// dropped silently. The callers print the error by reading it back with at(), which then shows 0
// instead of the computed value.
void store(checked_array<double>& v, long i, double value) {
  if (i >= 1 && i <= v.size()) v[i] = value;
}

// One mass balance under construction: the callers add opening stores and gains to `in`, closing
// stores and losses to `out`, and ask for the error last. With nothing lost or invented the two
// sums are equal.
struct balance {
  // Both sums must start at 0, because the callers may add to them before or without assigning
  // them, as the run's optional terms do.
  double in = 0.0, out = 0.0;
  // A signed exchange: an input when positive, an output otherwise.
  void exchange(double s) {
    // The sign decides the side, and the amount is added there as a positive number: exchange(5)
    // raises `in` by 5, and exchange(-5) raises `out` by 5 through the subtraction. A zero falls
    // to the else branch and changes nothing.
    if (s > 0.0) in += s;
    else out -= s;
  }
  // A positive error means that more went in than was accounted for: in 200 and out 190 gives 5.0,
  // in 200 and out 210 gives -5.0. The comparison is strict, so a floor of 0 still prevents a
  // division by zero, and a row with outputs but no inputs reads 0.
  double error(double floor) const { return in > floor ? (in - out) / in * 100.0 : 0.0; }
};

// Below a milligram of inflow an attached budget (channels, lakes) is the
// round-off of the sediment's share, and its error in percent would read
// noise: a channel lake that took in 1.7e-14 kg of attached tracer and held
// or released 1.6e-14 kg of it read "Attached mass balance error 6.0193
// percent" over a run whose every other budget closed.
constexpr double attached_error_floor_kg = 1e-6;

// Mass of constituent l in layer y of cell c (g), 0 outside the table.
double soil_layer_mass(const checked_array_3d<double>& mass, long l, long c, long y) {
  // plane[c][y] is plain pointer indexing with 1-based cell and layer, so the null test and all
  // four range tests have to come before it in the condition.
  double** plane = mass.plane(l);
  return plane != nullptr && c >= 1 && c <= mass.row_count() && y >= 1 && y <= mass.cols() ? plane[c][y] : 0.0;
}

// The type steers which terms and lines a row gets. Type 1 is named from the contaminant
// descriptions; types 2 and 3 take nutrient labels, with type 3 being the soil-only pools that the
// land surface sections pass over. Outside the vector the type is 0, which matches none of these
// but does pass a test such as t != 3.
int type_of(const main_state& ms, long i) {
  return i >= 1 && i <= ms.constituent_type.size() ? ms.constituent_type[i] : 0;
}

// Whether constituent row i is a sediment class carried as a constituent.
bool sediment_class_row(const main_state& ms, long i) {
  // A first row of 0 or less means that no sediment class is carried. Otherwise the classes occupy
  // consecutive rows: with first = 4 and 3 classes, row 6 is class 3 and belongs, while row 7
  // would be class 4 and does not.
  const long first = ms.first_sed_class_constituent;
  return first > 0 && i >= first && i - first + 1 <= ms.sed_control.n_sed_classes;
}

// The name of constituent i in a heading: its description as a
// contaminant or a sediment class, its nutrient label (soil pools with
// flag 1) otherwise.
std::string label_of(const main_state& ms, long i, int first_nutrient, int pool_flag) {
  // The sediment test comes before the type test, so a sediment row is named after its class
  // whatever type it carries.
  if (sediment_class_row(ms, i)) {
    // k is the 1-based class number within the sediment rows. Without the overland sediment data,
    // or with too few descriptions, the heading gets an empty name and the figures are still
    // printed.
    const long k = i - ms.first_sed_class_constituent + 1;
    return ms.ov_sed && k <= ms.ov_sed->description.size() ? ms.ov_sed->description[k] : std::string();
  }
  if (type_of(ms, i) == 1)
    return i <= ms.contamdescriptions.size() ? ms.contamdescriptions[i] : std::string();
  // The label function takes an offset counted from 0 at the first nutrient row: with that row at
  // 3, constituent 5 has offset 2. When there is no nutrient row (-1), the constituent itself
  // serves as the base and the offset is 0.
  const int b = first_nutrient >= 0 ? first_nutrient : static_cast<int>(i);
  return nsm_constituent_label(static_cast<int>(i) - b, pool_flag);
}

// The first nutrient constituent, -1 when there is none.
int first_nutrient_of(const main_state& ms) {
  // The search takes the lowest row of type 2; rows of type 3 do not count. The result is used as
  // the base for the labels, so the nutrient rows must follow it in the order of the label table.
  for (long i = 1; i <= ms.n_constituents; ++i)
    if (type_of(ms, i) == 2) return static_cast<int>(i);
  return -1;
}

// The aquatic species a soil pool exchanges with, -1 for a pool without one.
long partner_species(const main_state& ms, long i) {
  // The last argument picks the direction: 0 goes from pool to species here, while the global
  // summary passes 1 to go from species to pool. The result is a constituent row, so the caller
  // tests for at least 1 before using it as an index.
  return nsm_partner_index(ms.first_nsm_constituent, static_cast<int>(i), 0);
}

// Keeps the label width, fill character and value width the same for the lines of the event
// sections. The default format shows two decimals; the error lines pass a four-decimal format,
// since an error of 0.004 percent would otherwise read 0.00.
void line(std::FILE* f, const char* label, double value, int extra = 0, const char* format = "%14.2lf") {
  print_summary_line(f, label, value, 50, format, '.', 14, extra);
}

// J1 and J3: the soil column in the event.
void write_event_soil(main_state& ms, std::FILE* f, int b) {
  // The work is done in two passes: the first stores the balance error of each row, the second
  // prints the figures and reads the error back. A term added to the balance therefore needs its
  // own line in the second pass to show up in the report.
  const long n = ms.n_constituents;
  for (long i = 1; i <= n; ++i) {
    const int t = type_of(ms, i);
    balance e;
    // The final mass counts as an output, so the balance is closed when the opening mass plus the
    // gains equals the closing mass plus the losses. For example, 100 initial and 10 infiltrated
    // against 95 final and 14 seeped down gives (110 - 109) / 110, or 0.9091 percent.
    e.in = at(ms.event_soil_mass_init, i) + at(ms.event_soil_infil_mass, i) + at(ms.event_soil_from_gw_mass, i);
    e.out = at(ms.event_soil_mass_final, i) + at(ms.event_soil_to_gw_mass, i);
    if (ms.water_table_on && (t == 2 || t == 3)) {
      // Exfiltrated mass is booked in the overland array under the aquatic species, so the balance
      // of a soil pool has to look up its species' row. A pool without a partner gets no term.
      const long k = partner_species(ms, i);
      if (k >= 1) e.out += at(ms.event_ov_exfil_mass, k);
    }
    if ((ms.contam_table_read && t == 1) || (ms.nutrients_on && (t == 2 || t == 3))) {
      // Only a contaminant has its decay counted here; the nutrient rows share just the two
      // exchange terms below. The event keeps the two directions of that exchange as separate
      // amounts, whereas the run summary has a single signed total.
      if (t == 1) e.out += at(ms.event_soil_decay_mass, i);
      e.out += at(ms.event_soil_to_surface_mass, i);
      e.in += at(ms.event_surface_to_soil_mass, i);
    }
    // Erosion is negative and deposition positive, so 3 kg eroded arrives as -3 and is added to
    // the outputs.
    if (ms.sed_contam_on) e.exchange(at(ms.event_soil_sed_exch_mass, i));
    // The tiny floor keeps an all but empty soil column from reporting an error in percent of
    // nothing.
    store(ms.soil_mass_error, i, e.error(1e-16));
  }
  for (long i = 1; i <= n; ++i) {
    const int t = type_of(ms, i);
    std::fprintf(f, "\n\n");
    // A row of any other type gets no heading, but its figures are still written below the blank
    // lines.
    if (t >= 1 && t <= 3)
      std::fprintf(f, "Soil Contaminant Transport Summary for %s \n", label_of(ms, i, b, 1).c_str());
    std::fprintf(f, "\n");
    line(f, "Initial Mass in Soil Column", at(ms.event_soil_mass_init, i));
    line(f, "Final Mass in Soil Column", at(ms.event_soil_mass_final, i), 1);
    line(f, "Mass added by infiltration", at(ms.event_soil_infil_mass, i), 1);
    if (ms.water_table_on) line(f, "Exfiltration mass loss", at(ms.event_ov_exfil_mass, i));
    line(f, "Mass seepage to water table", at(ms.event_soil_to_gw_mass, i));
    if (ms.water_table_on) line(f, "Mass seepage from water table", at(ms.event_soil_from_gw_mass, i));
    if (ms.contam_table_read && t == 1) {
      line(f, "Soil decay mass", at(ms.event_soil_decay_mass, i));
      line(f, "Surface water exchange from soil", at(ms.event_soil_to_surface_mass, i));
      line(f, "Surface water exchange to soil", at(ms.event_surface_to_soil_mass, i));
    }
    if (ms.nutrients_on && (t == 2 || t == 3)) {
      line(f, "NSM surface water exchange from soil", at(ms.event_soil_to_surface_mass, i));
      line(f, "NSM surface water exchange to soil", at(ms.event_surface_to_soil_mass, i));
    }
    if (ms.sed_contam_on) line(f, "Sediment eroded(-)/deposited(+)", at(ms.event_soil_sed_exch_mass, i));
    std::fprintf(f, "\n");
    line(f, "Soil mass balance error %", at(ms.soil_mass_error, i), 0, "%14.4lf");
    if (ms.soil_static_conc_on)
      std::fprintf(f,
                   "When using static soil concentrations, mass balance errors represent implied additions to soil "
                   "top layer \n");
  }
}

// J2 and J4: the land surface in the event.
void write_event_overland(main_state& ms, std::FILE* f, int b) {
  // As for the soil, the errors of all rows are stored first and the sections printed afterwards
  // from the same event arrays.
  const long n = ms.n_constituents;
  for (long i = 1; i <= n; ++i) {
    const int t = type_of(ms, i);
    balance e;
    // Soil pools have no mass on the land surface, so their balance is left empty.
    if (t != 3) {
      e.in = at(ms.event_ov_point_mass, i) + at(ms.event_ov_mass_init, i) + at(ms.event_ov_precip_mass, i);
      e.out = at(ms.event_ov_infil_mass, i) + at(ms.OV_MASS_FINAL, i);
      if (ms.contam_table_read && !ms.soil_contam_on) {
        // The undissolved store on the land, as its lines print it: mass
        // left by water that dried or fell as snow is still on the surface.
        e.in += at(ms.event_ov_land_mass, i);
        e.out += at(ms.OV_LAND_MASS_FINAL, i);
      }
      // What the soil balance books as a loss by exfiltration arrives on the surface and is an
      // input here.
      if (ms.water_table_on) e.in += at(ms.event_ov_exfil_mass, i);
      if (ms.contam_table_read && t == 1) {
        e.out += at(ms.event_ov_decay_mass, i);
        if (ms.soil_contam_on) {
          // The exchange as the surface booked it ("Uptake from soil"): the
          // soil books its side at its own next step.
          e.exchange(at(ms.event_ov_uptake_mass, i));
        } else {
          e.in += at(ms.event_ov_uptake_mass, i);
        }
      }
      // Dissolved mass only: the attached outflow has its own line.
      e.out += ms.channel_on ? at(ms.event_ov_qlat_mass, i) : at(ms.event_ov_mass_out, i);
      // Flow over the boundaries is added to the lateral or outlet flow above, not put in place of
      // it, because both can occur in one event.
      if (ms.ov_boundary_on) e.out += at(ms.event_ov_bound_mass_out, i);
      if (ms.lakes_on) e.out += at(ms.event_ov_to_lake_mass, i);
      if (ms.sed_contam_on) e.exchange(at(ms.event_ov_sed_source_mass, i));
      // The gains and losses of the nutrient kinetics count for the species only. Decay and uptake
      // from the soil join them when the soil carries constituents, since the contaminant branch
      // above handles those two terms for type 1 alone.
      if (ms.nutrients_on && t == 2) {
        e.out += at(ms.event_ov_nsm_loss_mass, i);
        e.in += at(ms.event_ov_nsm_gain_mass, i);
        if (ms.soil_contam_on) {
          e.out += at(ms.event_ov_decay_mass, i);
          e.in += at(ms.event_ov_uptake_mass, i);
        }
      }
    }
    // Writing 0 for a soil pool replaces whatever the element held before, so no stale error
    // remains for a row that has no section.
    store(ms.OV_MASS_ERROR, i, t == 3 ? 0.0 : e.error(1e-16));
  }
  for (long i = 1; i <= n; ++i) {
    const int t = type_of(ms, i);
    if (t == 3) continue;
    std::fprintf(f, "\n \n");
    if (t == 1 || t == 2)
      std::fprintf(f, "Overland Contaminant Transport Summary for %s \n", label_of(ms, i, b, 0).c_str());
    std::fprintf(f, "Amounts are total mass for event in (Kg) \n \n");
    line(f, "Initial Dissolved Mass on Overland", at(ms.event_ov_mass_init, i));
    line(f, "Final Dissolved Mass on Overland", at(ms.OV_MASS_FINAL, i));
    if (ms.sed_contam_on) {
      // The attached mass is reported next to the dissolved mass but is not part of the dissolved
      // balance. The two meet there only through the signed sediment source.
      line(f, "Final attached to susp seds", at(ms.event_sed_contam_susp_final, i));
      line(f, "Final total (attached+dissolved)", at(ms.event_sed_contam_susp_final, i) + at(ms.OV_MASS_FINAL, i));
    }
    std::fprintf(f, "\n");
    if (ms.contam_table_read && !ms.soil_contam_on) {
      line(f, "Initial undissolved mass", at(ms.event_ov_land_mass, i));
      line(f, "Final undissolved mass", at(ms.OV_LAND_MASS_FINAL, i));
      std::fprintf(f, "\n");
    }
    line(f, "Point source mass gain", at(ms.event_ov_point_mass, i));
    if (ms.water_table_on) line(f, "Exfiltration gain", at(ms.event_ov_exfil_mass, i));
    line(f, "Precipitation gain", at(ms.event_ov_precip_mass, i));
    if (ms.contam_table_read && t == 1) line(f, "Uptake from soil", at(ms.event_ov_uptake_mass, i));
    if (ms.nutrients_on && ms.soil_contam_on && t == 2) line(f, "Uptake from soil (NSM)", at(ms.event_ov_uptake_mass, i));
    if (t == 2) line(f, "Gained from NSM kinetics", at(ms.event_ov_nsm_gain_mass, i), 0, "%14.4lf");
    std::fprintf(f, "\n");
    line(f, "Infiltration", at(ms.event_ov_infil_mass, i));
    // With channels the surface drains into them, otherwise through the outlet. The balance makes
    // the same choice, so the line printed is the term that was counted.
    if (ms.channel_on) line(f, "Lateral flow to streams", at(ms.event_ov_qlat_mass, i));
    else line(f, "Outlet flux", at(ms.event_ov_mass_out, i));
    if (ms.ov_boundary_on) line(f, "Out at overland boundaries", at(ms.event_ov_bound_mass_out, i));
    if (ms.contam_table_read && t == 1) line(f, "Decay loss", at(ms.event_ov_decay_mass, i));
    if (t == 2) line(f, "Loss to NSM kinetics", at(ms.event_ov_nsm_loss_mass, i), 0, "%14.4lf");
    if (ms.lakes_on) line(f, "Flux to lake", at(ms.event_ov_to_lake_mass, i));
    // Shown for information: this figure is not a term of the error printed below.
    line(f, "Negative mass", at(ms.event_ov_neg_mass, i));
    if (ms.sed_contam_on) {
      line(f, "Sediment source", at(ms.event_ov_sed_source_mass, i));
      std::fprintf(f, "\n");
      if (ms.channel_on) line(f, "Attached entering channels", at(ms.event_chan_sed_contam_in_mass, i));
      else line(f, "Attached exiting outlet", at(ms.ov_sed_contam_out_mass, i));
      if (ms.lakes_on) line(f, "Attached entering lakes", at(ms.event_ov_lake_sed_contam_mass, i));
    }
    std::fprintf(f, "\n");
    line(f, "Dissolved mass balance error %", at(ms.OV_MASS_ERROR, i), 0, "%14.4lf");
  }
  std::fprintf(f, "\n");
}

// J5: channels and lakes in the event.
void write_event_channels(main_state& ms, std::FILE* f, int b) {
  // Here one pass does both jobs: each constituent's channel error is stored and printed at once,
  // followed by its lakes. The vectors that hold these errors are sized on the first store, so
  // nothing has to prepare them.
  const long n = ms.n_constituents;
  for (long i = 1; i <= n; ++i) {
    const int t = type_of(ms, i);
    if (t == 3) continue;
    balance c;
    c.in = at(ms.event_chan_point_mass, i) + at(ms.event_chan_mass_init, i) + at(ms.event_chan_ov_mass, i);
    c.out = at(ms.event_chan_decay_mass, i) + at(ms.event_chan_mass_final, i) + at(ms.event_chan_out_mass, i);
    c.exchange(at(ms.event_chan_gw_mass, i));  // net: a loss to the aquifer left the channel
    // The transfers between channels and lakes appear in both balances on opposite sides: what the
    // lakes release is an input here and an output there. The exchange term is added with its sign
    // to the channel outputs and to the lake inputs, so a negative value lowers both.
    if (ms.lakes_on) {
      c.in += at(ms.event_lake_to_chan_mass, i);
      c.out += at(ms.event_chan_to_lake_mass, i) + at(ms.event_lake_chan_exchange_mass, i);
    }
    // Positive means that the water gained from the sediment. The attached balance further down
    // takes the same figure with the opposite sign: 2 kg released adds 2 to the dissolved inputs
    // and 2 to the attached outputs.
    if (ms.sed_contam_on) c.exchange(at(ms.event_chan_sed_exchange_mass, i));
    // A floor of 0 only rules out a division by zero, so even a very small dissolved inflow gives
    // an error in percent.
    store(ms.chan_mass_error, i, n, c.error(0.0));
    std::fprintf(f, "\n \n");
    if (t == 1 || t == 2)
      std::fprintf(f, "Channel Contaminant Transport Summary for %s \n", label_of(ms, i, b, 0).c_str());
    std::fprintf(f, "Amounts are total for event in (Kg) \n \n");
    std::fprintf(f, "Dissolved State Mass Balance... \n \n");
    line(f, "Initial Dissolved Mass in Channels", at(ms.event_chan_mass_init, i));
    line(f, "Final Dissolved Mass in Channels", at(ms.event_chan_mass_final, i), 1);
    line(f, "Mass gain from overland", at(ms.event_chan_ov_mass, i));
    line(f, "Point source mass gain", at(ms.event_chan_point_mass, i));
    if (t == 2) line(f, "Mass gained in NSM kinetics", at(ms.event_chan_nsm_gain_mass, i), 1, "%14.4lf");
    if (ms.lakes_on) {
      line(f, "Flow from lake to channel", at(ms.event_lake_to_chan_mass, i));
      line(f, "Exchange with lakes (-)", at(ms.event_lake_chan_exchange_mass, i));
    }
    if (ms.stream_loss_on) line(f, "Groundwater net mass gain(+)/loss(-)", at(ms.event_chan_gw_mass, i));
    if (ms.sed_contam_on) line(f, "Exhange with sediments", at(ms.event_chan_sed_exchange_mass, i));
    if (ms.lakes_on) line(f, "Flows to lake", at(ms.event_chan_to_lake_mass, i));
    line(f, "Outlet mass flux", at(ms.event_chan_out_mass, i));
    if (ms.contam_table_read && t == 1) line(f, "Mass decay loss", at(ms.event_chan_decay_mass, i));
    if (t == 2) line(f, "Mass lost in NSM kinetics", at(ms.event_chan_nsm_loss_mass, i), 0, "%14.4lf");
    std::fprintf(f, "\n");
    line(f, "Contam mass balance error %", at(ms.chan_mass_error, i), 0, "%14.4lf");
    std::fprintf(f, "\n");
    if (ms.sed_contam_on) {
      std::fprintf(f, "Contaminants Attached to Sediment Mass Balance...\n \n");
      line(f, "Lateral flow into channels", at(ms.event_chan_sed_contam_in_mass, i));
      line(f, "Exiting watershed", at(ms.event_chan_sed_contam_out_mass, i));
      line(f, "Exchange with dissolved", at(ms.event_chan_sed_exchange_mass, i));
      line(f, "Attached to suspended sed", at(ms.event_chan_sed_contam_final, i));
      if (ms.lakes_on) line(f, "Attached entering lakes", at(ms.event_chan_lake_sed_contam_mass, i));
      line(f, "Total (dissolved+attached)", at(ms.event_chan_tot_mass_final, i), 0, "%14.4lf");
      // The attached mass has a balance of its own: what was there at the start and what came in
      // from the land, against what is still suspended, what left the watershed and what went to
      // the lakes. Its error is printed but not stored.
      balance a;
      a.in = at(ms.event_chan_sed_contam_init, i) + at(ms.event_chan_sed_contam_in_mass, i);
      a.out = at(ms.event_chan_sed_contam_final, i) + at(ms.event_chan_sed_contam_out_mass, i);
      if (ms.lakes_on) a.out += at(ms.event_chan_lake_sed_contam_mass, i);
      // The negation turns the water's gain into the sediment's loss. Without it the same mass
      // would appear as an input on both sides and neither balance could close.
      a.exchange(-at(ms.event_chan_sed_exchange_mass, i));
      line(f, "Attached mass balance error %", a.error(attached_error_floor_kg), 0, "%14.4lf");
      std::fprintf(f, "\n");
    }
    // Without lakes the row ends here, and the stored lake errors are left untouched.
    if (!ms.lakes_on) continue;
    balance l;
    // The channel's outflow to the lakes and the lateral flow from the land are inputs here, read
    // from the same arrays that their own balances count as losses.
    l.in = at(ms.event_lake_mass_init, i) + at(ms.event_lake_precip_mass, i) + at(ms.event_chan_to_lake_mass, i) +
           at(ms.event_ov_to_lake_mass, i) + at(ms.event_lake_gw_mass, i) + at(ms.event_lake_chan_exchange_mass, i);
    if (ms.sed_contam_on) l.in += at(ms.event_lake_sed_contam_source_mass, i);
    l.out = at(ms.event_lake_to_chan_mass, i) + at(ms.event_lake_mass_final, i) + at(ms.event_lake_decay_mass, i);
    store(ms.lake_mass_error, i, n, l.error(0.0));
    if (t == 1 || t == 2)
      std::fprintf(f, "Lake Contaminant Transport Summary for %s \n", label_of(ms, i, b, 0).c_str());
    std::fprintf(f, "Amounts are total mass for event (Kg) \n \n");
    std::fprintf(f, "Dissolved State Mass Balance...\n");
    line(f, "Initial Dissolved in Lakes", at(ms.event_lake_mass_init, i));
    line(f, "Final Dissolved in Lakes", at(ms.event_lake_mass_final, i));
    std::fprintf(f, "\n");
    line(f, "Precip", at(ms.event_lake_precip_mass, i));
    line(f, "Inflow", at(ms.event_chan_to_lake_mass, i));
    line(f, "Lake/chan exchange", at(ms.event_lake_chan_exchange_mass, i));
    line(f, "Overland flux", at(ms.event_ov_to_lake_mass, i));
    line(f, "Point source", at(ms.event_lake_point_mass, i));
    line(f, "Groundwater flux", at(ms.event_lake_gw_mass, i), 1);
    line(f, "Outflow", at(ms.event_lake_to_chan_mass, i));
    line(f, "Dissolved decay loss", at(ms.event_lake_decay_mass, i));
    if (ms.sed_contam_on) line(f, "Exchange with attached", at(ms.event_lake_sed_contam_source_mass, i));
    std::fprintf(f, "\n");
    line(f, "Dissolved mass balance error %", at(ms.lake_mass_error, i), 0, "%14.4lf");
    if (ms.sed_contam_on) {
      std::fprintf(f, "\n");
      line(f, "Overland inflow", at(ms.event_ov_lake_sed_contam_mass, i));
      line(f, "Channel inflow", at(ms.event_chan_lake_sed_contam_mass, i));
      line(f, "Exchange with dissolved", at(ms.event_lake_sed_contam_source_mass, i));
    }
    std::fprintf(f, "\n");
    for (long k = 1; k <= ms.n_lakes; ++k) {
      // Mass and concentration are tested against their own tables, since either may be smaller
      // than the number of lakes; a missing entry prints as 0. The mass is held in grams and
      // divided by 1000 for kilograms, while the concentration is printed as stored.
      const bool have = i <= ms.lake_mass.size1() && k <= ms.lake_mass.size2();
      std::fprintf(f, "Final Mass in lake %ld =        %14.2lf \n", k, have ? ms.lake_mass[i][k] / 1000.0 : 0.0);
      std::fprintf(f, "Final Conc in lake (mg/L) %ld = %14.2lf \n \n", k,
                   i <= ms.lake_conc.size1() && k <= ms.lake_conc.size2() ? ms.lake_conc[i][k] : 0.0);
    }
  }
  std::fprintf(f, "\n");
}

}  // namespace

// Writes the event sections that are switched on, in the order soil, land surface, channels with
// lakes. Each section works from the event arrays and stores its own errors, so none depends on
// another having run.
void write_event_constituent_budgets(main_state& ms) {
  std::FILE* f = ms.fs_summary.fp;
  // The sections compute and print together, so without a summary file the stored errors are not
  // updated either.
  if (f == nullptr) return;
  // This row number is needed for the labels alone; no balance depends on it.
  const int b = first_nutrient_of(ms);
  if (ms.soil_contam_on) write_event_soil(ms, f, b);
  if (ms.ov_contam_on) write_event_overland(ms, f, b);
  if (ms.chan_contam_on) write_event_channels(ms, f, b);
}


// Stage 2, step 5: the soil column over the run.
void write_run_soil_constituent_summary(main_state& ms, int first_nutrient) {
  std::FILE* f = ms.fs_summary.fp;
  // Leaving here also skips adding the final soil mass to the global totals below, so those totals
  // are complete only when a summary is written.
  if (f == nullptr) return;
  const long n = ms.n_constituents;
  std::fprintf(f, "Soil Contaminant Transport Summary \n \n");
  for (long l = 1; l <= n; ++l) {
    const int t = type_of(ms, l);
    double final_mass = 0.0;
    // Sums the constituent over all cells and layers and converts each part from grams to
    // kilograms, so 2500 g in one layer adds 2.5.
    for (long c = 1; c <= ms.n_cells; ++c)
      for (long y = 1; y <= ms.n_soil_layers; ++y) final_mass += soil_layer_mass(ms.soil_mass, l, c, y) / 1000.0;
    // The final mass is added to what the element holds, not assigned, so a second call would
    // count the soil twice. The global summary reads both totals and must come after this
    // function.
    if (l <= ms.event_soil_mass_final.size()) ms.event_soil_mass_final[l] += final_mass;
    if (l <= ms.GLOBAL_MASS_FINAL.size()) ms.GLOBAL_MASS_FINAL[l] += final_mass;
    balance e;
    // With soil constituents the initial land mass array holds the initial mass of the soil
    // column, as the line printed from it below says. The overland summary uses the same array for
    // the undissolved store when there is no soil column.
    e.in = at(ms.OV_LAND_MASS_INIT, l) + at(ms.soil_infil_mass_total, l) + at(ms.soil_seep_up_mass_total, l);
    e.out = at(ms.event_soil_mass_final, l) + at(ms.soil_seep_down_mass_total, l);
    if (ms.water_table_on) e.out += at(ms.soil_exfil_mass_total, l);
    // The exchange with the surface as the soil booked it: what the surface
    // took since the soil's last step is still in the soil.
    if (ms.contam_table_read && t == 1) {
      e.out += at(ms.soil_decay_mass_total, l);
      // The total is positive when mass goes from the soil to the surface, so the sign is turned
      // for the soil's balance: 4 kg taken up by the surface becomes exchange(-4) and adds 4 to
      // the outputs. The line printed below keeps the original sign.
      e.exchange(-at(ms.soil_to_ov_mass_total, l));
    }
    if (ms.nutrients_on && (t == 2 || t == 3)) {
      e.out += at(ms.soil_decay_mass_total, l);
      e.exchange(-at(ms.soil_to_ov_mass_total, l));
    }
    if (ms.sed_contam_on) e.exchange(at(ms.soil_sed_contam_mass_total, l));
    // The floor is a milligram here, far higher than in the event balance, so a column that took
    // in less than that over the run reports 0.
    store(ms.soil_mass_error, l, e.error(1e-6));
    std::fprintf(f, "\n \n");
    std::fprintf(f, "Soil Constituent Transport Summary for %s \n", label_of(ms, l, first_nutrient, 1).c_str());
    std::fprintf(f, "\n");
    std::fprintf(f, "Initial Mass in Soil Column   %14.2lf \n", at(ms.OV_LAND_MASS_INIT, l));
    std::fprintf(f, "Final Mass in Soil Column     %14.2lf \n \n", at(ms.event_soil_mass_final, l));
    std::fprintf(f, "Mass added by infiltration    %14.2lf \n", at(ms.soil_infil_mass_total, l));
    std::fprintf(f, "Mass seepage up from GW       %14.2lf \n \n", at(ms.soil_seep_up_mass_total, l));
    if (ms.contam_table_read && t == 1) {
      std::fprintf(f, "Uptake from soil              %14.2lf \n", at(ms.soil_to_ov_mass_total, l));
      std::fprintf(f, "Soil decay mass               %14.2lf \n", at(ms.soil_decay_mass_total, l));
    }
    if (ms.nutrients_on && (t == 2 || t == 3)) {
      std::fprintf(f, "Uptake from soil (NSM)        %14.2lf \n", at(ms.soil_to_ov_mass_total, l));
      std::fprintf(f, "NSM decay mass               %14.2lf \n", at(ms.soil_decay_mass_total, l));
    }
    if (ms.water_table_on) std::fprintf(f, "Exfiltration mass loss        %14.2lf \n", at(ms.soil_exfil_mass_total, l));
    std::fprintf(f, "Mass seepage down to GW       %14.2lf \n \n", at(ms.soil_seep_down_mass_total, l));
    if (ms.sed_contam_on)
      std::fprintf(f, "Sediment eroded(-)/deposited  %14.2lf \n \n", at(ms.soil_sed_contam_mass_total, l));
    std::fprintf(f, "Soil mass balance error       %14.4lf percent \n", at(ms.soil_mass_error, l));
    if (ms.soil_static_conc_on)
      std::fprintf(f,
                   "When using static soil concentrations, mass balance errors represent implied additions to soil "
                   "top layer \n");
    std::fprintf(f, "\n");
  }
}

// Stage 2, step 6: the land surface over the run.
void write_run_overland_constituent_summary(main_state& ms, int first_nutrient) {
  std::FILE* f = ms.fs_summary.fp;
  if (f == nullptr) return;
  // The first pass adds what is left on the land to the final and global totals, and the second
  // balances and prints each row. The additions are cumulative, so the function must run once, and
  // before the global summary reads the totals.
  const long n = ms.n_constituents;
  std::fprintf(f, "\n\n *************   Overland Transport Summaries   **************** \n\n");
  for (long l = 1; l <= n; ++l) {
    // A constituent without a row in the load table gives a null pointer. The column count is then
    // taken as 0, which keeps the sum below from touching the pointer.
    const double* load = ms.ov_mass_load_table.row(l);
    const long load_cells = load ? ms.ov_mass_load_table.cols() : 0;
    // The land store stays under a lake.
    double land = 0.0;
    // The loop stops at the smaller of the cell count and the table width, because `load` is a
    // plain pointer without a range check. The loads are in grams.
    for (long m = 1; m <= ms.n_cells && m <= load_cells; ++m) land += load[m] / 1000.0;
    // What the channel took since the last transport step is booked below
    // as lost to the stream.
    const double dissolved = surface_dissolved_mass(ms, l);
    const double attached = ms.sed_contam_on ? surface_attached_mass(ms, l) : 0.0;
    if (l <= ms.OV_MASS_FINAL.size()) ms.OV_MASS_FINAL[l] += dissolved;
    // The water the channel took since the last transport step left with its
    // mass: no longer in depth x concentration, still pending on the cells.
    if (ms.channel_on && l <= ms.OV_QLAT_MASS.size())
      ms.OV_QLAT_MASS[l] += stream_mass_pending(ms, static_cast<int>(l)) / 1000.0;
    if (l <= ms.OV_LAND_MASS_FINAL.size()) ms.OV_LAND_MASS_FINAL[l] += land;
    // The land store enters the global mass only when there is no soil column. With one, the soil
    // summary has already added the soil's mass, and adding the land store as well would count
    // mass twice. Dissolved and attached mass are added in both cases.
    if (l <= ms.GLOBAL_MASS_FINAL.size()) ms.GLOBAL_MASS_FINAL[l] += dissolved + (ms.soil_contam_on ? 0.0 : land) + attached;
    if (ms.sed_contam_on) {
      store(ms.event_sed_contam_susp_final, l, attached);
      // Without channels the attached mass at the overland outlet leaves the watershed, so it is
      // booked as global outflow here. With channels it enters them instead and is still inside
      // the system.
      if (!ms.channel_on && l <= ms.GLOBAL_MASS_OUT.size()) ms.GLOBAL_MASS_OUT[l] += at(ms.ov_sed_contam_out_total, l);
    }
  }
  for (long m = 1; m <= n; ++m) {
    const int t = type_of(ms, m);
    balance e;
    e.in = at(ms.OV_POINT_MASS, m) + at(ms.OV_MASS_INIT, m) + at(ms.OV_PRECIP_MASS, m);
    if (ms.water_table_on) e.in += at(ms.OV_EXFIL_MASS, m);
    e.out = at(ms.OV_INFIL_MASS, m) + at(ms.OV_MASS_FINAL, m);
    if (!ms.soil_contam_on) {  // the undissolved store, as printed below
      e.in += at(ms.OV_LAND_MASS_INIT, m);
      e.out += at(ms.OV_LAND_MASS_FINAL, m);
    }
    // One flag decides both whether the uptake is in the balance and whether its line is printed,
    // so the report and the error stay in step.
    const bool uptake = (ms.contam_table_read && t == 1) || (ms.nutrients_on && t == 2);
    if (uptake) {
      const double u = at(ms.OV_UPTAKE_MASS, m);
      // The uptake is signed like an exchange: -3 means that 3 kg went back to the soil and adds 3
      // to the outputs. Splitting at 1e-16 instead of 0 moves only round-off to the other side.
      if (u > 1e-16) e.in += u;
      else e.out -= u;
    }
    // The outlet flux counts only without channels; with them the lateral flow to the streams,
    // added a few lines below, takes its place.
    if (!ms.channel_on) e.out += at(ms.OV_MASS_OUT, m);
    if (ms.ov_boundary_on) e.out += at(ms.ov_bound_mass_out, m);
    if (ms.contam_table_read && t == 1) e.out += at(ms.OV_MASS_DECAY, m);
    if (ms.channel_on) e.out += at(ms.OV_QLAT_MASS, m);
    if (ms.lakes_on) e.out += at(ms.ov_to_lake_mass_total, m);
    if (ms.nutrients_on && t == 2) {
      e.out += at(ms.ov_nsm_loss_mass_total, m);
      e.in += at(ms.ov_nsm_gain_mass_total, m);
    }
    if (ms.sed_contam_on) e.exchange(at(ms.ov_sed_contam_source_total, m));
    // The error is stored before the type test further down, so a soil pool gets its value here
    // although it has no section and leaves only blank lines in the report.
    store(ms.OV_MASS_ERROR, m, e.error(1e-16));
    std::fprintf(f, "\n\n");
    if (t == 1)
      std::fprintf(f, "Overland Constituent Transport Summary for Constituent %5ld (%s)\n", m,
                   label_of(ms, m, first_nutrient, 0).c_str());
    else if (t == 2)
      std::fprintf(f, "Overland Constituent Transport Summary for %s \n", label_of(ms, m, first_nutrient, 0).c_str());
    else if (t == 3)
      continue;
    std::fprintf(f, "Amounts are total for simulations in (Kg) \n \n");
    std::fprintf(f, "Initial Dissolved mass on ov  %14.2lf \n", at(ms.OV_MASS_INIT, m));
    std::fprintf(f, "Final Dissolved mass on ov    %14.2lf \n", at(ms.OV_MASS_FINAL, m));
    std::fprintf(f, "\n");
    if (!ms.soil_contam_on) {
      std::fprintf(f, "Initial undissolved mass      %14.2lf \n", at(ms.OV_LAND_MASS_INIT, m));
      std::fprintf(f, "Final undissolved mass        %14.2lf \n", at(ms.OV_LAND_MASS_FINAL, m));
      std::fprintf(f, "\n");
    }
    std::fprintf(f, "Point source mass gain        %14.2lf \n", at(ms.OV_POINT_MASS, m));
    if (ms.water_table_on) std::fprintf(f, "Exfiltration mass gain        %14.2lf \n", at(ms.OV_EXFIL_MASS, m));
    std::fprintf(f, "Precipitation mass gain       %14.2lf \n", at(ms.OV_PRECIP_MASS, m));
    if (uptake) std::fprintf(f, "Uptake from soil              %14.2lf \n", at(ms.OV_UPTAKE_MASS, m));
    if (ms.sed_contam_on) std::fprintf(f, "Sediment source               %14.2lf \n", at(ms.ov_sed_contam_source_total, m));
    std::fprintf(f, "\n");
    std::fprintf(f, "Mass loss to infiltration     %14.2lf \n", at(ms.OV_INFIL_MASS, m));
    if (ms.channel_on) std::fprintf(f, "Mass loss to stream           %14.2lf \n", at(ms.OV_QLAT_MASS, m));
    std::fprintf(f, "Outlet mass flux              %14.2lf \n", at(ms.OV_MASS_OUT, m));
    if (ms.ov_boundary_on)
      std::fprintf(f, "Out at overland boundaries    %14.2lf \n", at(ms.ov_bound_mass_out, m));
    if (ms.contam_table_read && t == 1) std::fprintf(f, "Mass decay loss on overland   %14.2lf \n", at(ms.OV_MASS_DECAY, m));
    if (ms.nutrients_on && t == 2) {
      std::fprintf(f, "Mass gained from NSM kinetics   %14.4lf \n", at(ms.ov_nsm_gain_mass_total, m));
      std::fprintf(f, "Mass lost to NSM kinetics       %14.4lf \n", at(ms.ov_nsm_loss_mass_total, m));
    }
    if (ms.lakes_on) std::fprintf(f, "Lateral flow to lake          %14.2lf \n", at(ms.ov_to_lake_mass_total, m));
    std::fprintf(f, "\n");
    if (ms.sed_contam_on) {
      std::fprintf(f, "Attached to susp sediments    %14.2lf \n", at(ms.event_sed_contam_susp_final, m));
      if (ms.channel_on) std::fprintf(f, "Attached entering streams     %14.2lf \n", at(ms.chan_sed_contam_in_total, m));
      else std::fprintf(f, "Attached exiting watershed    %14.2lf \n", at(ms.ov_sed_contam_out_total, m));
    }
    std::fprintf(f, "\n");
    std::fprintf(f, "Contam mass balance error       %14.4lf percent \n", at(ms.OV_MASS_ERROR, m));
  }
}

// Stage 2, step 7: channels and lakes over the run.
void write_run_channel_constituent_summary(main_state& ms, int first_nutrient) {
  std::FILE* f = ms.fs_summary.fp;
  if (f == nullptr) return;
  // Each row's channel section is followed by its lake section. The final masses are read from the
  // arrays and not summed here, so they must be up to date before the call.
  const long n = ms.n_constituents;
  std::fprintf(f, "\n\n *************   Channel Transport Summaries   **************** \n\n");
  for (long l = 1; l <= n; ++l) {
    const int t = type_of(ms, l);
    balance c;
    c.in = at(ms.chan_point_mass_total, l) + at(ms.chan_mass_init_total, l) + at(ms.chan_ov_mass_total, l);
    c.out = at(ms.chan_out_mass_total, l) + at(ms.event_chan_mass_final, l);
    c.exchange(at(ms.chan_gw_mass_total, l));  // net: a loss to the aquifer left the channel
    if (ms.lakes_on) {
      c.in += at(ms.lake_to_chan_mass_total, l);
      c.out += at(ms.chan_to_lake_mass_total, l) + at(ms.lake_chan_exchange_mass_total, l);
    }
    // Decay is a term for contaminants only, while the nutrient species lose and gain mass through
    // the kinetics totals below.
    if (ms.contam_table_read && t == 1) c.out += at(ms.chan_decay_mass_total, l);
    if (ms.nutrients_on && t == 2) {
      c.in += at(ms.chan_nsm_gain_mass_total, l);
      c.out += at(ms.chan_nsm_loss_mass_total, l);
      if (ms.lakes_on) {
        c.in += at(ms.lake_nsm_gain_mass_total, l);
        c.out += at(ms.lake_nsm_loss_mass_total, l);
      }
    }
    if (ms.sed_contam_on) c.exchange(at(ms.chan_sed_exchange_mass_total, l));
    // This replaces the error that the last event summary stored in the same vector.
    store(ms.chan_mass_error, l, n, c.error(1e-16));
    std::fprintf(f, "\n \n");
    if (t == 1) std::fprintf(f, "Channel Contaminant Transport Summary for Contaminant %5ld \n", l);
    else if (t == 2)
      std::fprintf(f, "Channel Contaminant Transport Summary for %s \n", label_of(ms, l, first_nutrient, 0).c_str());
    std::fprintf(f, "Amounts are total for simulations in (Kg) \n \n");
    std::fprintf(f, "Dissolved\n");
    std::fprintf(f, "Initial Mass in Channels      %14.2lf \n", at(ms.chan_mass_init_total, l));
    std::fprintf(f, "Final Mass in Channels        %14.2lf \n \n", at(ms.event_chan_mass_final, l));
    std::fprintf(f, "Mass gain from overland       %14.2lf \n", at(ms.chan_ov_mass_total, l));
    std::fprintf(f, "Point source mass gain        %14.2lf \n", at(ms.chan_point_mass_total, l));
    if (ms.lakes_on) std::fprintf(f, "Flux from lake                %14.2lf \n", at(ms.lake_to_chan_mass_total, l));
    if (ms.stream_loss_on) std::fprintf(f, "Groundwater mass gain/loss    %14.2lf \n \n", at(ms.chan_gw_mass_total, l));
    std::fprintf(f, "Outlet mass flux              %14.2lf \n", at(ms.chan_out_mass_total, l));
    if (ms.contam_table_read && t == 1) std::fprintf(f, "Mass decay loss               %14.2lf \n", at(ms.chan_decay_mass_total, l));
    if (ms.nutrients_on && t == 2) {
      std::fprintf(f, "Mass gained from NSM kinetics   %14.6lf \n", at(ms.chan_nsm_gain_mass_total, l));
      std::fprintf(f, "Mass lost to NSM kinetics       %14.6lf \n", at(ms.chan_nsm_loss_mass_total, l));
    }
    if (ms.lakes_on) {
      std::fprintf(f, "Flux to lake                  %14.2lf \n", at(ms.chan_to_lake_mass_total, l));
      std::fprintf(f, "Exchange with lake            %14.2lf \n", at(ms.lake_chan_exchange_mass_total, l));
    }
    if (ms.sed_contam_on) std::fprintf(f, "Exchange with sediment        %14.2lf \n", at(ms.chan_sed_exchange_mass_total, l));
    std::fprintf(f, "\n");
    std::fprintf(f, "Dissolved mass balance error       %14.4lf percent \n", at(ms.chan_mass_error, l));
    std::fprintf(f, "\n");
    std::fprintf(f, "Attached\n");
    if (ms.sed_contam_on) {
      std::fprintf(f, "Lateral flow into channels    %14.2lf \n", at(ms.chan_sed_contam_in_total, l));
      std::fprintf(f, "Final suspended               %14.2lf \n", at(ms.event_chan_sed_contam_final, l));
      // Printed from the sediment's side, with the sign opposite to the line in the dissolved
      // part: 2 kg released to the water shows as -2.00 here and 2.00 there.
      std::fprintf(f, "Exchange with dissolved       %14.2lf \n", -at(ms.chan_sed_exchange_mass_total, l));
      std::fprintf(f, "Exiting outlet                %14.2lf \n", at(ms.chan_sed_contam_out_total, l));
      balance a;
      a.in = at(ms.chan_sed_contam_init_total, l) + at(ms.chan_sed_contam_in_total, l);
      a.out = at(ms.event_chan_sed_contam_final, l) + at(ms.chan_sed_contam_out_total, l);
      if (ms.lakes_on) a.out += at(ms.CHAN_LAKE_SED_CONTAM_MASS, l);
      // The sign is turned as in the printed line, so release to the water counts as an output of
      // the attached mass.
      a.exchange(-at(ms.chan_sed_exchange_mass_total, l));
      std::fprintf(f, "\nAttached mass balance error        %14.4lf percent \n", a.error(attached_error_floor_kg));
    }
    std::fprintf(f, "\n");
    if (!ms.lakes_on) continue;
    balance k;
    k.in = at(ms.chan_to_lake_mass_total, l) + at(ms.lake_mass_init_total, l) + at(ms.lake_point_mass_total, l) +
           at(ms.ov_to_lake_mass_total, l) + at(ms.lake_precip_mass_total, l) + at(ms.lake_chan_exchange_mass_total, l);
    // Groundwater counts as a lake input only when this option is on; the line printed below shows
    // the total in either case.
    if (ms.m_lake_on) k.in += at(ms.lake_gw_mass_total, l);
    k.out = at(ms.lake_to_chan_mass_total, l) + at(ms.lake_final_mass, l);
    if (ms.contam_table_read && t == 1) k.out += at(ms.lake_decay_mass_total, l);
    if (ms.sed_contam_on) k.exchange(at(ms.lake_sed_contam_source_total, l));
    // The run error has its own vector, so the lake error of the last event stays available,
    // unlike that of the channels.
    store(ms.lake_mass_error_total, l, n, k.error(0.0));
    std::fprintf(f, "\n \n");
    std::fprintf(f, "Lake Contaminant Transport Summary for %s \n", label_of(ms, l, first_nutrient, 0).c_str());
    std::fprintf(f, "Amounts are total for simulations in (Kg) \n \n");
    std::fprintf(f, "Initial Mass in Lakes         %14.2lf \n", at(ms.lake_mass_init_total, l));
    std::fprintf(f, "Final Mass in Lakes           %14.2lf \n \n", at(ms.lake_final_mass, l));
    std::fprintf(f, "Mass gain from overland       %14.2lf \n", at(ms.ov_to_lake_mass_total, l));
    std::fprintf(f, "Mass channel trib inflow      %14.2lf \n", at(ms.chan_to_lake_mass_total, l));
    std::fprintf(f, "Mass lake outlet flow         %14.2lf \n", at(ms.lake_to_chan_mass_total, l));
    std::fprintf(f, "Lake chan exchange mass       %14.2lf \n", at(ms.lake_chan_exchange_mass_total, l));
    std::fprintf(f, "Point source mass gain        %14.2lf \n", at(ms.lake_point_mass_total, l));
    std::fprintf(f, "Groundwater mass gain/loss    %14.2lf \n \n", at(ms.lake_gw_mass_total, l));
    std::fprintf(f, "Precip mass flux              %14.2lf \n", at(ms.lake_precip_mass_total, l));
    std::fprintf(f, "Mass decay loss               %14.2lf \n \n", at(ms.lake_decay_mass_total, l));
    if (ms.sed_contam_on)
      std::fprintf(f, "Exchange with attached        %14.2lf \n \n", at(ms.lake_sed_contam_source_total, l));
    std::fprintf(f, "Contam mass balance error       %14.4lf percent \n \n", at(ms.lake_mass_error_total, l));
    if (ms.sed_contam_on) {
      // The attached mass the lakes held at the run's start (a run continuing
      // another from its hotstarts) and received went into their water (the
      // exchange) or is still held, afloat or settled on the lake bed.
      const double held = lake_attached_mass(ms, l);
      balance a;
      a.in = at(ms.lake_sed_contam_init_total, l) + at(ms.OV_LAKE_SED_CONTAM_MASS, l) +
             at(ms.CHAN_LAKE_SED_CONTAM_MASS, l);
      a.out = held;
      // A positive total is a gain of the lake water, so the attached mass lost it and the sign is
      // turned. For example, 10 kg received, 4 kg released and 6 kg held gives 10 against 10 and
      // an error of 0.
      a.exchange(-at(ms.lake_sed_contam_source_total, l));
      std::fprintf(f, "Attached inflow from overland %14.2lf \n", at(ms.OV_LAKE_SED_CONTAM_MASS, l));
      std::fprintf(f, "Attached inflow from channels %14.2lf \n", at(ms.CHAN_LAKE_SED_CONTAM_MASS, l));
      std::fprintf(f, "Attached in lake sediment     %14.2lf \n", held);
      std::fprintf(f, "Attached mass balance error     %14.4lf percent \n \n", a.error(attached_error_floor_kg));
    }
    for (long m = 1; m <= ms.n_lakes; ++m) {
      std::fprintf(f, "Final Mass in lake %ld = %14.2lf \n", m,
                   l <= ms.lake_mass.size1() && m <= ms.lake_mass.size2() ? ms.lake_mass[l][m] / 1000.0 : 0.0);
      std::fprintf(f, "Final Conc in lake %ld = %14.2lf \n \n", m,
                   l <= ms.lake_conc.size1() && m <= ms.lake_conc.size2() ? ms.lake_conc[l][m] : 0.0);
    }
  }
}

namespace {

// The run-total figures of one global row (kg).
struct global_figures {
  // The figures are kept as a set so that a soil share can be moved between rows before any error
  // is computed. `gw` is signed, positive from groundwater into the streams; the error treats the
  // other figures as plain inputs or outputs.
  double init = 0.0, final_mass = 0.0, point = 0.0, precip = 0.0, gw = 0.0, seep_up = 0.0, out = 0.0;
  double decay = 0.0, gain = 0.0, loss = 0.0;
  double infiltrated = 0.0;  // nutrient mass that infiltrated with no pool to take it
  // Moves another row's figures in (sign 1) or out (-1). A figure that
  // taking a share out leaves within the round-off of that share is none: a
  // species' soil row taken out of a row that holds nothing else leaves a
  // few 1e-15 kg, and a row of nothing else reads "Contam mass balance
  // error 100.0000 percent" (organic phosphorus on a continued run with
  // soil pools, 3.6e-15 kg at its start and none at its end).
  void add(const global_figures& o, double sign) {
    // The threshold is relative to the share being moved. Taking 5 kg out of a row that held 5 kg
    // may leave 3.6e-15, which is below 5e-12 and is set to 0. When the share is 0 the threshold
    // is 0 too, so a small genuine figure is kept.
    const auto move = [sign](double& x, double y) {
      x += sign * y;
      if (std::fabs(x) <= 1e-12 * std::fabs(y)) x = 0.0;
    };
    // Each figure of the struct has to be listed here. One left out would stay in the old row when
    // its soil moves, and would be missing from the species that receives it.
    move(init, o.init);
    move(final_mass, o.final_mass);
    move(point, o.point);
    move(precip, o.precip);
    move(gw, o.gw);
    move(seep_up, o.seep_up);
    move(out, o.out);
    move(decay, o.decay);
    move(gain, o.gain);
    move(loss, o.loss);
    move(infiltrated, o.infiltrated);
  }
};

// Everything booked under constituent row l (the stores, the sources and the
// exits), with the seepage to groundwater and, without soil constituents,
// the infiltration counted as mass out of the system.
global_figures booked_figures(main_state& ms, long l) {
  // This does more than read: it books the groundwater loss and the infiltration into the global
  // outflow array. It must therefore run exactly once per row, or the outflow grows again.
  const int t = type_of(ms, l);
  global_figures g;
  g.init = at(ms.GLOBAL_MASS_INIT, l);
  g.final_mass = at(ms.GLOBAL_MASS_FINAL, l);
  g.point = at(ms.GLOBAL_POINT_SOURCE, l);
  g.precip = at(ms.global_precip_mass, l);
  if (ms.contam_table_read && t == 1) g.decay = at(ms.GLOBAL_MASS_DECAY, l);
  if (ms.nutrients_on && (t == 2 || t == 3)) {
    g.decay = at(ms.GLOBAL_MASS_DECAY, l);
    // The kinetics' gains are gathered over the land surface, the channels and the lakes, and the
    // losses likewise, so the row covers all the water in the watershed.
    g.gain = at(ms.ov_nsm_gain_mass_total, l) + at(ms.chan_nsm_gain_mass_total, l) + at(ms.lake_nsm_gain_mass_total, l);
    g.loss = at(ms.ov_nsm_loss_mass_total, l) + at(ms.chan_nsm_loss_mass_total, l) + at(ms.lake_nsm_loss_mass_total, l);
    // This total is held in grams, unlike the other arrays read here without conversion.
    g.infiltrated = at(ms.ov_nsm_infil_mass, l) / 1000.0;
  }
  if (ms.channel_on && (ms.water_table_on || ms.stream_loss_on)) {
    g.gw = at(ms.GLOBAL_GW_MASS, l);
    // Subtracting a negative flux raises the outflow: -2 kg adds 2. The global error then takes
    // only a positive flux as an input, so the loss is counted once.
    if (g.gw < 0.0 && l <= ms.GLOBAL_MASS_OUT.size()) ms.GLOBAL_MASS_OUT[l] -= g.gw;
  }
  // With a soil column, infiltration is a movement inside the system and only the seepage up from
  // groundwater is an input. Without one, infiltrated mass leaves the system and exfiltrated mass
  // enters it.
  if (ms.soil_contam_on) {
    g.seep_up = at(ms.soil_seep_up_mass_total, l);
  } else {
    if (ms.water_table_on) g.seep_up = at(ms.OV_EXFIL_MASS, l);
    if (l <= ms.GLOBAL_MASS_OUT.size()) ms.GLOBAL_MASS_OUT[l] += at(ms.OV_INFIL_MASS, l);
  }
  // The outflow is read only now because the groundwater loss and the infiltration were added to
  // it above.
  g.out = at(ms.GLOBAL_MASS_OUT, l);
  // Mass on its way between the surface and the soil is in neither store, so it is added here;
  // otherwise the row would appear to have lost it.
  g.final_mass += pending_soil_mass(ms, l);
  return g;
}

// The share of row l's figures that is its soil: a nutrient row's soil
// arrays hold the pool of that row number, not the species.
global_figures soil_figures(const main_state& ms, long l) {
  global_figures g;
  // Without soil constituents the share is all zeros, and moving it leaves the rows as they were.
  if (!ms.soil_contam_on) return g;
  // The mass on its way into the soil belongs with it, at the start (a
  // continued run's) as at the end: a nutrient row's moves with its pool.
  g.init = at(ms.OV_LAND_MASS_INIT, l) + at(ms.soil_pending_mass_init, l);
  // The pending mass is included because booked_figures put it into the row's final mass. Leaving
  // it out would keep that part under the row number while the rest of the pool moves.
  g.final_mass = at(ms.event_soil_mass_final, l) + pending_soil_mass(ms, l);
  g.seep_up = at(ms.soil_seep_up_mass_total, l);
  g.out = at(ms.soil_seep_down_mass_total, l);
  g.decay = at(ms.soil_decay_mass_total, l);
  return g;
}

// The error of a row against the mass that entered it.
double global_error(const global_figures& g) {
  balance b;
  // For example, 10 initial and 5 from point sources against 4 out and 10.7 final gives 15 in,
  // 14.7 out and an error of 2 percent.
  b.in = g.init + g.point + g.precip + g.seep_up + g.gain;
  b.out = g.out + g.final_mass + g.decay + g.loss + g.infiltrated;
  if (g.gw > 0.0) b.in += g.gw;  // a loss to groundwater is in the mass out already
  return b.error(0.0);
}

// Label flag 0 asks for the species' name. The pools that have a row of their own get their
// heading with flag 1 at the end of the global summary.
std::string global_heading(const main_state& ms, long l, int first_nutrient) {
  return "Contaminant Transport Global Summary for " + label_of(ms, l, first_nutrient, 0);
}

// Only prints: figures, heading and error come from the caller, which lets a pool without a
// constituent row of its own use the same layout.
void write_global_row(const main_state& ms, std::FILE* f, const std::string& heading, const global_figures& g,
                      int t, double error) {
  std::fprintf(f, "\n \n");
  std::fprintf(f, "%s \n", heading.c_str());
  std::fprintf(f, "Amounts are total for simulations in (Kg) \n \n");
  std::fprintf(f, "Total initial mass            %14.2lf \n", g.init);
  std::fprintf(f, "Total final Mass              %14.2lf \n \n", g.final_mass);
  std::fprintf(f, "Point source inputs           %14.2lf\n", g.point);
  std::fprintf(f, "Precipitation inputs          %14.2lf \n", g.precip);
  std::fprintf(f, "Flux from GW to streams       %14.2lf \n", g.gw);
  if (ms.soil_contam_on) std::fprintf(f, "Soil mass in from groundwater %14.2lf \n \n", g.seep_up);
  std::fprintf(f, "Total mass out of system      %14.2lf \n \n", g.out);
  // A contaminant shows its decay line even at 0 once its table is read, while the other rows show
  // one only when there is decay to report.
  if ((ms.contam_table_read && t == 1) || (t != 1 && g.decay != 0.0))
    std::fprintf(f, "Mass decay loss               %14.2lf \n", g.decay);
  if (ms.nutrients_on && t != 1) {
    std::fprintf(f, "NSM gain/loss                 %14.2lf \n", g.gain - g.loss);
    if (ms.soil_contam_on && t == 2) std::fprintf(f, "Infiltrated nutrient mass     %14.2lf \n", g.infiltrated);
  }
  std::fprintf(f, "\n");
  std::fprintf(f, "Contam mass balance error       %14.4lf percent \n", error);
}

}  // namespace

// Stage 2, step 8: the whole watershed over the run. A nutrient species'
// row holds its overland, channel and lake mass and the soil pool it feeds;
// a pool that no species feeds has a row of its own.
void write_run_global_constituent_summary(main_state& ms, int first_nutrient) {
  std::FILE* f = ms.fs_summary.fp;
  if (f == nullptr) return;
  std::fprintf(f, "\n\n *************   Global Transport Summaries   **************** \n\n");
  const long n = ms.n_constituents;
  // One element more than the constituents, so that rows can be indexed from 1; element 0 is not
  // used.
  std::vector<global_figures> rows(static_cast<size_t>(n) + 1);
  // All rows are booked before any soil is moved, because the pool that belongs to a species may
  // sit in a later row.
  for (long l = 1; l <= n; ++l) rows[static_cast<size_t>(l)] = booked_figures(ms, l);
  // A base of 0 turns off the nutrient handling below: no row then passes as a nutrient row and
  // the loop over pools is not reached.
  const long b = ms.nutrients_on ? ms.first_nsm_constituent : 0;
  const auto nutrient_row = [&](long l) {
    const int t = type_of(ms, l);
    // The upper limit keeps l - b within the pool table: with b = 3, the rows 3 to 3 +
    // nsm_pool_count - 1 map to indices 0 to nsm_pool_count - 1.
    return b > 0 && (t == 2 || t == 3) && l >= b && l < b + nsm_pool_count;
  };
  // The soil of each nutrient row moves from the row number to the species
  // it belongs to.
  std::vector<global_figures> pools(nsm_pool_count);
  // Taking the soil out is a loop of its own. If it were merged with the printing loop, a species
  // would be printed before the pool of a later row had been collected.
  for (long l = 1; l <= n; ++l) {
    if (!nutrient_row(l)) continue;
    const global_figures soil = soil_figures(ms, l);
    // The row is left with its surface, channel and lake mass, while the soil waits under its pool
    // number until the species it belongs to picks it up.
    rows[static_cast<size_t>(l)].add(soil, -1.0);
    pools[static_cast<size_t>(l - b)] = soil;
  }
  for (long l = 1; l <= n; ++l) {
    const int t = type_of(ms, l);
    global_figures& g = rows[static_cast<size_t>(l)];
    if (!nutrient_row(l)) {
      // Rows that are not nutrients keep their own soil, so their figures are complete as booked.
      store(ms.GLOBAL_MASS_CON_ERROR, l, global_error(g));
      char heading[96];
      std::snprintf(heading, sizeof heading, "Contaminant Transport Global Summary for Contaminant %5ld", l);
      // A plain contaminant is headed by its number, while sediment classes and rows of other
      // types are headed by name.
      write_global_row(ms, f, t == 1 && !sediment_class_row(ms, l) ? heading : global_heading(ms, l, first_nutrient), g, t,
                       at(ms.GLOBAL_MASS_CON_ERROR, l));
      continue;
    }
    // A soil pool gets no row at this point: its soil is added to a species in this loop or
    // printed by the last loop.
    if (t != 2) continue;
    // Direction 1 gives the constituent row of the pool that this species feeds. The test below
    // keeps a species without a pool from indexing the table, and such a species is reported
    // without soil.
    const int pool = nsm_partner_index(static_cast<int>(b), static_cast<int>(l), 1);
    if (pool > 0 && pool < b + nsm_pool_count) g.add(pools[static_cast<size_t>(pool - b)], 1.0);
    store(ms.GLOBAL_MASS_CON_ERROR, l, global_error(g));
    write_global_row(ms, f, global_heading(ms, l, first_nutrient), g, t, at(ms.GLOBAL_MASS_CON_ERROR, l));
  }
  // Without a soil column the pools are all zeros, and without nutrients there are none, so there
  // is nothing more to print.
  if (!ms.soil_contam_on || b <= 0) return;
  for (int p = 0; p < nsm_pool_count && b + p <= n; ++p) {
    // A pool with a species was already added to that species' row, and printing it again would
    // show the same mass twice.
    if (pool_to_species[static_cast<size_t>(p)] >= 0) continue;
    // The error of such a pool is computed for the printed line only and is not stored in the
    // global error array. Type 3 is passed so that the row gets the lines of a soil pool.
    const global_figures& g = pools[static_cast<size_t>(p)];
    write_global_row(ms, f, "Contaminant Transport Global Summary for " + nsm_constituent_label(p, 1), g, 3,
                     global_error(g));
  }
}

// Stage 2, step 9: the nutrient kinetics' mass changes over the run.
void write_run_nutrient_rates_summary(main_state& ms) {
  std::FILE* f = ms.fs_summary.fp;
  if (f == nullptr) return;
  // The nutrient model may be absent, in which case both totals are printed as 0 and the section
  // keeps its place in the report.
  const nsm_model* m = ms.nsm;
  std::fprintf(f, "NSM dm/dt Summary\n");
  std::fprintf(f, "  Total dm/dt in:  %14.4lf\n", m ? m->dmdt_in_total : 0.0);
  std::fprintf(f, "  Total dm/dt out: %14.4lf\n\n", m ? m->dmdt_out_total : 0.0);
}

}  // namespace kavro
