// Run files, outputs and writers of the run.
#pragma once

// The run-file opening has its own file; included here for the callers of
// the output steps.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

struct main_state;
struct linknode_header;

// Opens the map dataset of every enabled gridded output.
void open_map_datasets(main_state& ms);
// Headers of the link/node outputs.
void write_linknode_headers(main_state& ms);
// Writes the START_TIME line of those headers (the run's datasets and the
// constituent writers) again with the run's start, once the start is known
// (after the start-time set-up).
void date_linknode_headers(main_state& ms);
// At the run's end, however it ends: every link/node header gives the
// number of blocks its file holds.
void finish_linknode_headers(main_state& ms);
// The START_TIME fields of a link/node header at the date the record's clock
// shows (the start cards' before the start-time set-up).
linknode_header linknode_start_header(const main_state& ms);
// The time between the hydrograph steps (min): the whole steps HYD_FREQ
// spans.
double hydrograph_interval_min(const main_state& ms);
// The map interval (min): MAP_FREQ, or the time step when it is shorter.
double map_interval_min(const main_state& ms);
// Constituent map writers.
void open_contaminant_map_writers(main_state& ms);
// Constituent link/node writers.
void open_contaminant_link_writers(main_state& ms);
// xy boundary outputs of a nested run.
void setup_xy_outputs(main_state& ms);
// Hydrographs and time-series outputs at their interval.
void write_timeseries_output(main_state& ms);
// Gridded map frames at their interval.
void write_map_output(main_state& ms);
// True when the current step is a map step: frame k (k >= 0) at the step
// after the first step that reaches k x MAP_FREQ (step 1 for frame 0).
bool is_map_step(const main_state& ms);
// True when the step that ends the run reaches a multiple of MAP_FREQ whose
// frame would fall beyond the end: that frame is written by this step.
bool is_end_map_step(const main_state& ms);
// Fills map_surface_conc, the concentrations the constituent maps show: the
// surface water's, a lake cell at its lake's (the mass on an overland lake's
// cells over its water). Buffers sized once per run.
void refresh_surface_conc(main_state& ms);
// A run stopped by a signal: removes the frame files of its own map series
// (its own stems in its own folders) numbered beyond the last it wrote,
// stopping at the first number missing, so that its folders hold only its
// own frames. The words for its summary's stop line ("its map frames are
// numbered 0001 to 0003; ..."), empty when it has no grid series.
std::string remove_later_map_frames(main_state& ms);
// One output a card asked for and the run has written: the card, whether
// it is a gridded map (else a series file) and its line in the summary.
struct written_output {
  std::string_view card;
  bool map = false;
  const char* summary = nullptr;
};
// The outputs the run has written so far, from the table of map and series
// cards (maps first, in the table's order).
std::vector<written_output> written_outputs(main_state& ms);
// The run summary's list of the gridded maps the run has written, under
// their format's name, or a line saying that none was.
void write_map_list(std::FILE* f, main_state& ms);
// The run summary's list of the series files the run has written.
void write_series_list(std::FILE* f, main_state& ms);
// Nutrient map and link frames of a map step.
void write_nutrient_map_output(main_state& ms);
// End-of-run summaries, final maps and hotstarts.
void write_final_summary(main_state& ms);
// Event summary block of the run log.
void write_event_summary(main_state& ms);

}  // namespace kavro
