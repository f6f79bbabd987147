// The grid and channel set-up steps of the nutrient sub-model, in the order
// the set-up calls them.
#include "transport/nutrient_setup.h"

#include "framework/error_record.h"
#include "framework/main_state.h"

namespace kavro {

void nsm_overland_alloc(main_state& ms) {
  if (ms.nsm == nullptr) return;
  nsm_overland_alloc(ms.nsm->overland, ms.n_cells, ms.ov_depth, ms.dx, ms.project_params.water_temp);
}

void nsm_overland_set_refs(main_state& ms) {
  if (ms.nsm == nullptr) return;
  nsm_overland_set_refs(ms.nsm->overland, ms.first_nsm_constituent, ms.dx, ms.project_params.chan_ph);
}

void nsm_channel_alloc(main_state& ms) {
  if (ms.nsm == nullptr || ms.channel_on == 0) return;
  const double t = ms.project_params.water_temp;
  nsm_stream_alloc(ms.nsm->stream, ms.LINKS, ms.MAXNODES, ms.area, ms.chan_dx, t);
  if (ms.lakes_on && ms.n_lakes > 0) nsm_lake_alloc(ms.nsm->lake, ms.n_lakes, ms.lake_volume, t);
  // The stream species move with the channel constituent transport, which
  // also takes the nutrient mass the overland hands to the channel nodes.
  ms.chan_contam_on = 1;
  ms.contam_on = 1;
}

void nsm_channel_setup(main_state& ms) {
  if (ms.nsm == nullptr || ms.channel_on == 0) return;
  nsm_attach_channel_rows(ms);
  const double ph = ms.project_params.chan_ph;
  nsm_stream_set_sizes(ms.nsm->stream, ms.nx, ms.ltype, ms.first_nsm_constituent, ph);
  if (ms.lakes_on && ms.n_lakes > 0) nsm_lake_set_params(ms.nsm->lake, ms.first_nsm_constituent, ph);
  read_aquatic_stream_map(ms);
  if (report_pending_and_check_stop()) return;
  // Every species is assigned; the last refusal stops the set-up.
  assign_nsm_stream_params(ms);
  report_pending_and_check_stop();
}

}  // namespace kavro
