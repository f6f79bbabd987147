// The plane of the overland benchmarks: rows x cols cells of dx metres
// falling 0.1 m per row southwards and 0.05 m per column eastwards, Manning
// n 0.05, wet from the start (5 mm), the outlet at the south-east corner, the
// ADE scheme at a step of dt seconds.
#pragma once

#include <memory>

#include "framework/main_state.h"
#include "input/grid_connectivity.h"

namespace kavro_bench {

inline std::unique_ptr<kavro::main_state> wet_plane(int rows, int cols, double dx, double dt) {
  auto ms = std::make_unique<kavro::main_state>();
  ms->rows = ms->grid_rows = rows;
  ms->cols = ms->grid_cols = cols;
  const long n = static_cast<long>(rows) * cols;
  ms->n_cells = n;
  ms->dx = dx;
  ms->mask.allocate(rows + 1, cols + 1);
  long k = 0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) ms->mask[r][c] = static_cast<int>(++k);
  for (kavro::dvec* v : {&ms->ov_depth, &ms->ov_depth_old, &ms->elevation, &ms->retent_dep, &ms->dist_rough,
                         &ms->roughness_exp, &ms->ov_mann_exp, &ms->ov_aux_depth, &ms->ov_depth_new,
                         &ms->slope_right, &ms->slope_below, &ms->rain_rate, &ms->ri_eff})
    v->allocate(n);
  for (kavro::ivec* v : {&ms->rightcon, &ms->belowcon, &ms->abovecon, &ms->leftcon}) v->allocate(n);
  kavro::build_cell_neighbours(rows, cols, ms->rightcon, ms->belowcon, ms->abovecon, ms->leftcon, ms->mask);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) ms->elevation[ms->mask[r][c]] = 1000.0 - 0.1 * r - 0.05 * c;
  for (long i = 1; i <= n; ++i) {
    ms->dist_rough[i] = 0.05;
    ms->ov_depth[i] = ms->ov_depth_old[i] = 0.005;
    if (ms->rightcon[i]) ms->slope_right[i] = (ms->elevation[i] - ms->elevation[ms->rightcon[i]]) / dx;
    if (ms->belowcon[i]) ms->slope_below[i] = (ms->elevation[i] - ms->elevation[ms->belowcon[i]]) / dx;
  }
  ms->outlet_cell = ms->mask[rows][cols];
  ms->outlet_slope = 0.01;
  ms->time_tol = 1.1574074074074074e-7;
  ms->now = 1000.0;
  ms->quiet_on = 1;
  ms->overtype = 2;
  ms->precip_period = dt / 86400.0;
  return ms;
}

}  // namespace kavro_bench
