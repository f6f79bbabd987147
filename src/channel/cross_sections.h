// Hydraulic properties of the channel cross-sections.
#pragma once

#include "framework/fast_math.h"
#include "framework/one_based.h"

namespace kavro {

struct main_state;

// Manning conveyance K = A R^(2/3) / n of a trapezoid of flow area a,
// wetted perimeter p (R = a / p) and top width t, and its derivative with
// depth dK/dy = (5/3 R^(2/3) t - 2/3 R^(5/3) dP/dy) / n, where the
// perimeter grows by 2 side per metre of depth (side = sqrt(s^2 + 1)). One
// cube root of R^2 gives both.
struct conveyance {
  double k = 0;   // m3/s
  double dk = 0;  // m2/s
};

inline conveyance trapezoid_conveyance(double a, double p, double t, double side, double inv_n) {
  const double r = a / p, r23 = pow_two_thirds(r);
  return {inv_n * a * r23, inv_n * r23 * ((5.0 * t - 4.0 * r * side) / 3.0)};
}

// Section properties of every node of the network. Mode 1: water surface
// yp and properties from the flow areas `area_values` ([node][link]; the
// routing may pass its own predicted areas). Mode 2: area, top width and
// conveyance from the depth yp - bel. Any other mode does nothing. Errors
// print their message and set code 4000.
// Serial over links and nodes: an error stops the links after it.
void ex_section(main_state& ms, int mode, dmat& area_values);

// The checks of mode 1 alone: every section node's area in `area_values`
// is admitted (a trapezoid's round-off below zero set to 0) or the run
// stops as ex_section would. For areas whose sections a later mode 1 call
// computes before anything reads them.
void check_section_areas(main_state& ms, dmat& area_values);

// The same for one node of a trapezoid or breakpoint link (other links are
// left alone); false after an error message (the caller sets the code).
bool node_section(main_state& ms, int mode, int node, int link, dmat& area_values);

// The flow area (m2) of node `node` of link `link` at depth y (m) above its
// bed, from the link's trapezoid or breakpoint table; 0 for y <= 0 and for
// links of other kinds. Reads the network only: the node keeps its state.
double section_area_at_depth(const main_state& ms, int node, int link, double y);

// New profiles and bed elevations of the erodible breakpoint nodes from the
// bed change that channel sediment transport left; with the bed switch on
// also the stored profiles, bel and the node tables. Failures print their
// message and set the code (200 ends the run); the result is 0.
int xsec_update(main_state& ms);

}  // namespace kavro
