// The depth update of the snow pack (no layered pack) split in stages, so
// that the cell loop of the snow model runs it over a block of cells at a
// time: within a stage the exponentials of different cells do not wait on
// each other. snow_depth_update is the same for one cell.
#pragma once

namespace kavro {

struct main_state;

// One cell's depth update between its stages.
struct depth_work {
  long i = 0;
  double L = 0.0, Ta = 0.0, h = 0.0, P = 0.0, mbase = 0.0;  // as for snow_depth_update
  bool done = false;       // no pack: already stored
  bool conducts = false;   // the pack temperature follows the air by conduction
  double rho = 0.0, W = 0.0, Ts = 0.0, last_air = 0.0;  // old density, old snow (mm), pack and last air temperature
  double weight_rate = 0.0, wetting = 0.0;              // compaction by weight (its exponential) and by wetting
  double rho_c = 0.0, Do = 0.0, Dn = 0.0, D = 0.0, rho_m = 0.0;
  double damping = 0.0;  // 1/m
};

// Reads cell i's pack into w; a cell without snow is stored at once (done).
void depth_begin(main_state& ms, long i, double L, double Ta, double h, double P, double mbase, depth_work& w);
// Runs the stages of `count` cells begun with depth_begin and stores them.
void depth_finish(main_state& ms, depth_work* w, int count);

}  // namespace kavro
