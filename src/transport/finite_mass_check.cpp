// A constituent mass that is not a finite number in a cell, a channel node
// or a lake stops the run, naming the constituent, the place and the time:
// every later figure would be built on it. The scan of the cells is
// parallel and reports the lowest cell, whatever the thread count.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "channel/link_kinds.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/parallel_sum.h"
#include "framework/readers.h"
#include "transport/transport_steps.h"

namespace kavro {

namespace {

std::string constituent_text(const main_state& ms, int i) {
  std::string s = format_string("constituent %d", i);
  if (ms.constituent_type[i] == 1 && i <= ms.contamdescriptions.size() && !ms.contamdescriptions[i].empty())
    s += " (" + ms.contamdescriptions[i] + ")";
  return s;
}

// Prints the stop and leaves the printed-message code for the driver.
void stop_run(const main_state& ms, int i, const std::string& where) {
  print_and_log(run_log_file, format_string("\nError: the mass of %s in %s is not a finite number at %.2lf minutes; "
                                            "the run stops.\n",
                                            constituent_text(ms, i).c_str(), where.c_str(), ms.elapsed_min));
  error_rec.code = already_printed_code;
}

// The lowest active cell whose entry of m is not finite, 0 when none.
long first_bad_cell(const main_state& ms, const double* m) {
  const long n = ms.n_cells;
  long first = LONG_MAX;
#pragma omp parallel for schedule(static) reduction(min : first) if (n >= parallel_min_items)
  for (long j = 1; j <= n; ++j)
    if (!std::isfinite(m[j])) first = std::min(first, j);
  return first == LONG_MAX ? 0 : first;
}

}  // namespace

bool stop_on_non_finite_mass(main_state& ms, bool cells, bool channels) {
  for (int i = 1; i <= ms.n_constituents; ++i) {
    if (ms.constituent_type[i] == 3) continue;
    if (cells && i <= ms.ov_constituent_mass.size()) {
      long j = first_bad_cell(ms, ms.ov_constituent_mass[i]);
      // With sediment-attached contaminants: the cell's dissolved plus attached mass.
      if (j == 0 && ms.sed_contam_on && i <= ms.sed_contam_susp_mass.size1())
        j = first_bad_cell(ms, ms.sed_contam_susp_mass[i]);
      if (j) {
        stop_run(ms, i, format_string("cell (row %d, column %d)", ms.cell_row[j], ms.cell_col[j]));
        return true;
      }
    }
    if (!channels) continue;
    if (i <= ms.chan_node_mass.size1()) {
      for (long l = 1; l <= ms.LINKS; ++l) {
        if (!is_ordinary_link(ms.ltype[l])) continue;
        for (long k = 1; k <= ms.nx[l]; ++k) {
          if (std::isfinite(ms.chan_node_mass[i][l * ms.max_nodes_per_link + k])) continue;
          stop_run(ms, i, format_string("channel link %ld node %ld", l, k));
          return true;
        }
      }
    }
    if (ms.lakes_on && i <= ms.lake_mass.size1()) {
      for (long k = 1; k <= ms.n_lakes && k <= ms.lake_mass.size2(); ++k) {
        if (std::isfinite(ms.lake_mass[i][k])) continue;
        stop_run(ms, i, format_string("lake %ld", k));
        return true;
      }
    }
  }
  return false;
}

}  // namespace kavro
