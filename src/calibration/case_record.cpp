/*
 * Produces the text reports of a parameter estimation: output file names derived from the control
 * argument, the run record with its header, initial conditions and iteration headings, the console
 * counterparts, and the parameter value file. The figures come from the pest_control record and
 * from objective values passed in, so both must be up to date before a call. Streams belong to the
 * caller and stay open. Parameters and observation groups are counted from 1.
 */
#include "calibration/case_record.h"

#include <unistd.h>

#include <cmath>

#include "calibration/pest_control.h"

namespace kavro {

// Builds each output name by adding an extension to the case name, folder included, so the files
// land beside the control file. "dir.1/case.v2.pst" has its last slash at 5, so the search starts
// at 6, finds the dot at 10 and yields "dir.1/case".
int FilesNamesForWrite(std::string_view control_arg, output_file_names& names) {
  // The first '.' of the last path component ends the case name, so that
  // "../case.pst" and "dir.1/case" keep their folders.
  const std::size_t slash = control_arg.find_last_of("/\\");
  const std::size_t component = slash == std::string_view::npos ? 0 : slash + 1;
  // Without a dot this is npos, and substr then takes the whole argument as the case name.
  const std::size_t dot = control_arg.find('.', component);
  names.case_name = std::string(control_arg.substr(0, dot));
  names.rec_name = names.case_name + ".rec";
  names.sen_name = names.case_name + ".sen";
  names.mtt_name = names.case_name + ".mtt";
  names.par_name = names.case_name + ".par";
  names.rst_name = names.case_name + ".rst";
  return 0;
}

// Accepts both spellings, but only in lower case and as the whole word.
bool pest_regularisation_mode(const pest_control& pc) {
  return pc.pestmode == "regularization" || pc.pestmode == "regularisation";
}

// Writes the opening part of the run record; `rec` must be an open stream, as it is not tested
// here. Most lines carry their line break in front rather than behind, so a line inserted here
// should do the same or it will run into its neighbour.
int lm_record_header(std::string_view control_arg, const pest_control& pc, std::FILE* rec) {
  std::fprintf(rec, "\n                            RECORD FILE \n\n");
  std::fprintf(rec, "\nINPUT INFORMATION \n\n");
  std::fprintf(rec, "\nINPUT CONTROL FILE \n\n");
  // A string_view need not end in a null character, so the length is passed as the precision,
  // which printf takes as an int.
  std::fprintf(rec, "Input control file case name: %.*s\n\n", static_cast<int>(control_arg.size()), control_arg.data());
  std::fprintf(rec, "\nALGORITHM \n\n");
  if (pc.method == 0) {
    std::fprintf(rec, "The LM method is employed for this case.");
  } else if (pc.method == 1) {
    std::fprintf(rec, "The SLM method is employed for this case.");
    std::fprintf(rec,
                 "\n\nThe number of columns used for cyclic updating with the SLM method for this case is: %d.",
                 pc.cyclic_columns);
    // The threshold has a meaning only with full updating on, so it is reported only then.
    if (pc.full_update == 1) {
      std::fprintf(rec,
                   "\n\nFull updating of the model sensitivity matrix was activated with the SLM method for this "
                   "case.");
      std::fprintf(rec,
                   "\n\nThe threshold value (i.e., the ratio of the current to the previous objective function value) "
                   "specified to activate a full update with the SLM method for this case is %lf.",
                   pc.full_update_threshold);
    }
  }
  std::fprintf(rec, "\n\n\nCONTROL DATA INPUT");
  std::fprintf(rec, "\n\nThe number of parameters specified in the input control file is:\t\t\t\t%d", pc.npar);
  std::fprintf(rec, "\nThe number of adjustable model parameters specified in the input control file is:\t\t%d",
               pc.n_adjustable);
  std::fprintf(rec, "\nThe number of fixed model parameters specified in the input control file is:\t\t\t%d", pc.n_fixed);
  std::fprintf(rec, "\nThe number of tied model parameters specified in the input control file is:\t\t\t%d", pc.n_tied);
  std::fprintf(rec, "\nThe number of observations specified in the input control file is:\t\t\t\t%d", pc.nobs);
  std::fprintf(rec, "\nThe number of pieces of prior information specified in the input control file is:\t\t%d",
               pc.nprior);
  std::fprintf(rec, "\nThe number of parameter groups specified in the input control file is:\t\t\t\t%d", pc.npargp);
  std::fprintf(rec, "\nThe number of observation groups specified in the input control file is:\t\t\t%d", pc.nobsgp);
  std::fprintf(rec, "\n\n\n");
  return 0;
}

namespace {

// The three regularisation lines of the run record and initial conditions.
void write_regularisation_lines(std::FILE* f, const pest_control& pc, double measurement_phi,
                                double regularisation_phi) {
  // Uses the initial weight factor `wfinit`, as both callers report the state before the
  // iterations; the iteration heading prints `weight_factor` instead.
  std::fprintf(f, "  Current regularization weight factor                      =  %E\n", pc.wfinit);
  std::fprintf(f, "  Current value of measurement objective function           =  %E\n", measurement_phi);
  std::fprintf(f, "  Current value of regularisation objective function        =  %E\n\n", regularisation_phi);
}

// The meaning of the three values depends on the mode. In regularisation mode they are the
// measurement objective, the regularisation objective and the starting objective of the iteration;
// in estimation mode `first` is the starting objective and the other two are ignored.
void write_iteration_header(std::FILE* f, const pest_control& pc, int iteration, int model_calls, double first,
                            double second, double third) {
  const bool estimation = pc.pestmode == "estimation";
  const bool regularisation = pest_regularisation_mode(pc);
  // Any other mode prints nothing at all, not even the iteration number.
  if (!estimation && !regularisation) return;
  std::fprintf(f, "\n");
  std::fprintf(f, "OPTIMIZATION ITERATION NO.\t\t\t\t: %d\n", iteration);
  std::fprintf(f, "Model Calls so far\t\t\t\t\t: %d\n", model_calls);
  if (regularisation) {
    std::fprintf(f, "Current regularization weight factor                      =  %E\n", pc.weight_factor);
    std::fprintf(f, "Current value of measurement objective function           =  %E\n", first);
    std::fprintf(f, "Current value of regularisation objective function        =  %E\n\n", second);
    std::fprintf(f, "Starting objective function value for this iteration\t: %E\n", third);
  } else {
    std::fprintf(f, "Starting objective function value for this iteration\t: %E\n", first);
  }
  // The group contributions are read from the control record, not from the arguments, so they must
  // belong to the same model run as the objective values passed in.
  for (int g = 1; g <= pc.nobsgp; ++g)
    std::fprintf(f, "Contribution to phi from observation group '%s'\t= %E\n", pc.obs_groups[g].name.c_str(),
                 pc.obs_groups[g].phi);
  std::fprintf(f, "\n");
}

}  // namespace

// Console summary of the first model run; it writes to no file and takes only the case name from
// `names`. The regularisation lines appear only in that mode, while the total and the group
// contributions are always printed.
int lm_print_run_record(double measurement_phi, double regularisation_phi, double phi, const pest_control& pc,
                        const output_file_names& names) {
  std::printf("\n");
  std::printf("Run record: case %s\n", names.case_name.c_str());
  std::printf("\n");
  std::printf("Model command line:\n");
  std::printf("pre KAVRO batch file : ");
  std::printf("%s\n", pc.pre_batch_file.c_str());
  std::printf("post KAVRO batch file : ");
  std::printf("%s\n", pc.post_batch_file.c_str());
  std::printf("\n");
  std::printf("Running model ...\n");
  std::printf("\n");
  if (pest_regularisation_mode(pc)) write_regularisation_lines(stdout, pc, measurement_phi, regularisation_phi);
  std::printf("Sum of squared weighted residuals = %E\n", phi);
  for (int g = 1; g <= pc.nobsgp; ++g)
    std::printf("Contribution to phi from observation group '%s' = %E\n", pc.obs_groups[g].name.c_str(),
                pc.obs_groups[g].phi);
  std::printf("\n");
  return 0;
}

// Puts the starting state into the run record and also fills the parameter value file, so that
// file holds a usable set before the first iteration. `rec` must be open, whereas `par` may be
// null.
int lm_record_initial(std::FILE* rec, std::FILE* par, double measurement_phi, double regularisation_phi, double phi,
                      const pest_control& pc) {
  std::fprintf(rec, "                            OPTIMIZATION RECORD\n\n");
  std::fprintf(rec, "INITIAL CONDITIONS:\n");
  if (pest_regularisation_mode(pc)) write_regularisation_lines(rec, pc, measurement_phi, regularisation_phi);
  std::fprintf(rec, "   Sum of squared weighted residuals = %E\n", phi);
  for (int g = 1; g <= pc.nobsgp; ++g)
    std::fprintf(rec, "   Contribution to phi from observation group '%s' = %E\n", pc.obs_groups[g].name.c_str(),
                 pc.obs_groups[g].phi);
  std::fprintf(rec, "\n");
  std::fprintf(rec, "      Current parameter values\n");
  // Values pass through natural_value, as in the parameter value file, so the two agree apart from
  // the number of digits printed.
  for (int k = 1; k <= pc.npar; ++k)
    std::fprintf(rec, "      %s               %lf\n", pc.pars[k].name.c_str(), natural_value(pc.pars[k]));
  rewrite_par_file(par, pc);
  return 0;
}

// Replaces the whole content of the parameter value file with one set. `stored`, when given, is
// read from index 1 to npar in place of the values held in `pc`; names, scales and offsets still
// come from `pc`. A null `par` makes the call do nothing.
void rewrite_par_file(std::FILE* par, const pest_control& pc, const double* stored) {
  if (!par) return;
  // The stream stays open between calls, so each set is written over the previous one from the
  // start of the file.
  std::rewind(par);
  // An empty precision or decimal-point word falls back to "single" or "point", so the first line
  // has two words even when the control record gives none.
  std::fprintf(par, "%s %s\n", pc.precis.empty() ? "single" : pc.precis.c_str(),
               pc.dpoint.empty() ? "point" : pc.dpoint.c_str());
  for (int k = 1; k <= pc.npar; ++k) {
    const par_rec& p = pc.pars[k];
    std::fprintf(par, "%-12s %17.10E %13.6E %13.6E\n", p.name.c_str(),
                 stored ? natural_value(p, stored[k]) : natural_value(p), p.scale, p.offset);
  }
  // ftruncate works on the descriptor beneath the stream, so the buffered text has to reach the
  // file before its length is set.
  std::fflush(par);
  const long end = std::ftell(par);
  if (end >= 0) {
    // Cuts off what a longer earlier set left behind: if 900 bytes were there and 850 are written
    // now, the last 50 would otherwise remain as stale text. Skipped when ftell fails, since -1 is
    // no length.
    const int ignored = ftruncate(fileno(par), end);
    static_cast<void>(ignored);
  }
}

// Console form of the iteration heading; it shares its writer with the record form below, so the
// two texts cannot drift apart.
int lm_print_iteration_header(const pest_control& pc, int iteration, int model_calls, double first, double second,
                              double third) {
  write_iteration_header(stdout, pc, iteration, model_calls, first, second, third);
  return 0;
}

// `rec` must be open whenever the mode is estimation or regularisation, as the shared writer does
// not test it.
int lm_record_iteration_header(const pest_control& pc, std::FILE* rec, int iteration, int model_calls, double first,
                               double second, double third) {
  write_iteration_header(rec, pc, iteration, model_calls, first, second, third);
  return 0;
}

}  // namespace kavro
