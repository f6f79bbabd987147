/*
 * Spreads contributing area downhill over the numbered cells in repeated sweeps of the grid and
 * derives a topographic index from it. A cell is settled once, after its higher neighbours, so its
 * area is final when it is divided among the lower ones. Cells that must wait are tried again in
 * the next sweep, until all are settled or the sweeps run out. The failure text is a separate
 * call, left to whoever reads the convergence flag.
 */
#include "subsurface/terrain_passes.h"

#include <cmath>
#include <cstdio>

namespace kavro {
namespace {

// A sweep may settle only one cell: in a single row of 1200 cells rising with the column number,
// each pass settles just the highest one left, so the limit is reached with 200 cells unsettled.
constexpr int max_terrain_passes = 1000;

struct neighbour {
  int dr, dc;
  bool diagonal;
};
constexpr neighbour neighbours[8] = {{-1, 0, false}, {1, 0, false}, {0, -1, false}, {0, 1, false},
                                     {-1, -1, true}, {-1, 1, true}, {1, -1, true},  {1, 1, true}};

}  // namespace

terrain_pass_result terrain_passes(const imat& mask, int rows, int cols, int n_cells, const dvec& elevation,
                                   double dx) {
  terrain_pass_result out;
  const auto n = static_cast<std::size_t>(n_cells) + 1;
  out.area.assign(n, dx * dx);
  out.index.assign(n, 0.0);
  out.area[0] = 0.0;
  std::vector<char> done(n, 0);
  // Returns 0 for a position outside the grid or a mask value outside 1..n_cells; the bounds test
  // comes first because it guards the mask lookup.
  const auto cell_at = [&](int r, int c) -> int {
    if (r < 1 || c < 1 || r > rows || c > cols) return 0;
    const int k = mask[r][c];
    return k >= 1 && k <= n_cells ? k : 0;
  };
  // With dx = 10 the widths are 5 and 3.54 and the distances 10 and 14.14, so a drop of 1 m weighs
  // 0.5 across a side and 0.25 across a corner.
  const double side_width = 0.5 * dx, diag_width = 0.25 * std::sqrt(2.0) * dx;
  const double side_dist = dx, diag_dist = std::sqrt(2.0) * dx;
  int processed = 0;
  for (int pass = 1; pass <= max_terrain_passes && processed < n_cells; ++pass) {
    for (int c = 1; c <= cols; ++c) {
      for (int r = 1; r <= rows; ++r) {
        const int k = cell_at(r, c);
        if (k == 0 || done[static_cast<std::size_t>(k)]) continue;
        const double z = elevation[k];
        bool waiting = false;
        int lower[8];
        double w[8];
        int n_lower = 0;
        double sum_w = 0.0, rise = 0.0;
        int n_active = 0;
        for (const neighbour& nb : neighbours) {
          const int m = cell_at(r + nb.dr, c + nb.dc);
          if (m == 0) continue;
          const double dist = nb.diagonal ? diag_dist : side_dist;
          const double zn = elevation[m];
          ++n_active;
          rise += (zn - z) / dist;
          // Both comparisons are strict: neighbours of equal height neither wait for each other,
          // which would lock a flat for good, nor pass area to each other.
          if (zn > z && !done[static_cast<std::size_t>(m)]) waiting = true;
          if (zn < z) {
            lower[n_lower] = m;
            w[n_lower] = (nb.diagonal ? diag_width : side_width) * (z - zn) / dist;
            sum_w += w[n_lower];
            ++n_lower;
          }
        }
        if (waiting) continue;
        const auto kk = static_cast<std::size_t>(k);
        if (n_lower > 0) {
          // The weights divided by their sum add up to 1, so the area is passed on whole. An area
          // of 100 with weights 0.5 and 0.25 gives index ln(100 / 0.75) = 4.89 and sends 66.7 and
          // 33.3 downhill.
          out.index[kk] = std::log(out.area[kk] / sum_w);
          for (int j = 0; j < n_lower; ++j) out.area[static_cast<std::size_t>(lower[j])] += out.area[kk] * w[j] / sum_w;
        } else {
          // No neighbour is lower here, so the rise cannot be negative; an isolated cell gets 0
          // and takes the flat index. The area gathered by such a cell stays in it.
          const double s = n_active > 0 ? rise / n_active : 0.0;
          if (s > 1e-8) {
            out.index[kk] = std::log(out.area[kk] / (2.0 * dx * s));
            if (s < 1e-6) std::printf("sslope<1.0e-6 in read_sacramento : %.10lf\n", s);
          } else {
            out.index[kk] = 0.333;
          }
        }
        // Marked at once, so a lower cell visited later in the same sweep can already be settled.
        done[kk] = 1;
        ++processed;
      }
    }
  }
  out.converged = processed >= n_cells;
  return out;
}

void print_terrain_pass_failure() {
  std::fputs(
      "You have specified TOPO_INDEX in your KAVRO project file.\n"
      "After 1000 iterative passes through the DEM to calculate\n"
      "the topographic index map, the routine has not succeeded.\n"
      "This is rediculous.  Your DEM must be of very poor quality.\n"
      "Please make your DEM more representative of nature in terms\n"
      "of flow paths, removing digital dams and pits.  If you do not\n"
      "want to do this, you can remove the TOPO_INDEX card from your\n"
      "KAVRO project file, and the KAVRO Sacramento Routine will the\n"
      "simply put its output into the channels uniformly.\n",
      stderr);
}

}  // namespace kavro
