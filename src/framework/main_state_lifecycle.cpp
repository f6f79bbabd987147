#include "framework/main_state_lifecycle.h"

#include "framework/main_state.h"
#include "framework/replace_pairs.h"
#include "input/elev_series.h"
#include "input/time_series.h"
#include "output/q7_setup.h"
#include "subsurface/wells.h"

namespace kavro {

void main_state_destroy(main_state& ms) {
  // The analyzers go after the run's last notification, which the driver has
  // sent by now.
  ms.analyzer_list.clear();
  q7_free(ms.q7_data);
  // The xy outputs end their files with END_TS before the series list their
  // inputs point into is freed.
  ms.project_params.xy_output.close();
  // The keys of the replacement list that no line the run read replaced,
  // from its set-up to its end (a file the time loop reads, such as the
  // channel point changes, replaces keys too), for a calibration to judge
  // once the run is over.
  if (ms.calib_results) {
    ms.calib_results->unreplaced_keys.clear();
    ms.calib_results->overridden_keys.clear();
    for (const replace_pair& pair : replace_list) {
      if (!pair.used) ms.calib_results->unreplaced_keys.push_back(pair.key);
      if (pair.used && pair.uses == pair.overridden_uses)
        ms.calib_results->overridden_keys.emplace_back(pair.key, pair.overridden_at);
    }
  }
  // A buffer the run made for itself goes with the run; a caller's buffer
  // stays for the caller to read.
  ms.own_calib_results.reset();
  ms.calib_results = nullptr;
  ms.nsm = nullptr;
  // The wells point into the time series freed below.
  free_well_cells(ms.well_table_list, ms.well_cell_list);

  // The process-wide lists hold only the current run's entries.
  free_time_series_list();
  free_elev_series_list();
  free_replace_pairs();
}

}  // namespace kavro
