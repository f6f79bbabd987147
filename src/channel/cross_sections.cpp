// Hydraulic properties of the channel nodes: closed formulas for trapezoids,
// depth tables for breakpoint sections. Runs several times per routing
// sub-step over every node, so a node costs a few flops and, on a
// breakpoint node, one division (depth to area) or one binary search (area
// to depth); nothing is allocated.
#include "channel/cross_sections.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "channel/link_kinds.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "framework/wide_vectors.h"

namespace kavro {
namespace {

constexpr double negative_tolerance = -0.0001;  // m or m2 below zero that is refused

bool fail(const char* where, const char* what, int node, int link) {
  say(where);
  say(format_string("program stopped for negative %s, node %d, link %d\n", what, node, link));
  return false;
}

bool table_missing(int node, int link, int t, int n_tables) {
  if (t > n_tables)
    std::fprintf(stderr, "Error in section node %d link %d: Request for table beyond max. table number.\n", node, link);
  else if (t < 1)
    std::fprintf(stderr, "Error in section node %d link %d: No table specified for node\n", node, link);
  else return false;
  return true;
}

// Row m (1..nh-1) with A_m <= a < A_(m+1), nh - 1 when none: the last row
// whose area is at most a, by binary search over the rising areas.
// The column is read through its first entry and the row stride: one load
// per probe, not a row pointer and then the entry.
int area_row(const dmat& xarea, int t, int nh, double a) {
  const double* column = xarea.data() + t;
  const long stride = xarea.size2() + 1;
  int lo = 1, hi = nh;  // A_lo <= a holds; find the last such row below hi
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (column[mid * stride] <= a) lo = mid;
    else hi = mid;
  }
  return lo;
}

// A trapezoid's area below zero by less than the tolerance is round-off
// and set to 0; one further below stops the run.
bool admit_trapezoid_area(int node, int link, dmat& area_values) {
  double& a = area_values[node][link];
  if (a < 0) {
    if (a <= negative_tolerance) return fail("In ex_section.c - 1\n", "area", node, link);
    a = 0.0;
  }
  return true;
}

// A breakpoint node's area may not lie below the tolerance, and its table
// must exist.
bool admit_breakpoint_area(const main_state& ms, int node, int link, const dmat& area_values) {
  if (area_values[node][link] < negative_tolerance) return fail("In ex_section.c - 4\n", "area", node, link);
  return !table_missing(node, link, ms.table_num[node][link], ms.n_xsec_tables);
}

// Depth y (m) and conveyance k (m3/s) of a trapezoid of bottom width b and
// side slope s holding the flow area a (m2, admitted), with 1/n of its
// link. A side slope of 0 is a rectangle: y = A/b. Written with selects in
// place of branches: a loop over a link's nodes then runs them side by side,
// and one node's divisions and roots overlap the next node's. Lanes that
// the selects drop divide by 1, never by 0.
struct trapezoid_flow {
  double y = 0, k = 0;
};

inline trapezoid_flow trapezoid_at_area(double a, double b, double s, double inv_n) {
  const bool wet = a > 0, sloped = s > 0;
  const double num = sloped ? std::sqrt(4.0 * s * a + b * b) - b : a;
  const double den = !wet ? 1.0 : sloped ? 2.0 * s : b;
  double y = wet ? num / den : 0.0;
  y = y < 0 && y > negative_tolerance ? 0.0 : y;
  const bool flows = y > 0;
  const double p = flows ? b + 2.0 * y * std::sqrt(s * s + 1.0) : 1.0;
  const double k = flows ? inv_n * a * pow_two_thirds(a / p) : 0.0;
  return {y, k};
}

bool trapezoid_from_area(main_state& ms, int node, int link, dmat& area_values) {
  const int col = ms.ldex[link];
  if (!admit_trapezoid_area(node, link, area_values)) return false;
  const trapezoid_flow f =
      trapezoid_at_area(area_values[node][link], ms.bottom[node][col], ms.sslope[node][col], ms.link_inv_n[link]);
  ms.chan_depth[node][link] = f.y;
  ms.yp[node][link] = ms.bel[node][link] + f.y;
  ms.conv[node][link] = f.k;
  return true;
}

}  // namespace

// Sections of m <= trapezoid_block trapezoid nodes side by side: depths y
// and conveyances k from the areas a, bottom widths b and side slopes s. No
// lane reads errno or the exception flags, so every lane computes every
// case and the selects keep its own (this file is built without errno and
// traps): the nodes' divisions and roots run in vector lanes, and each lane
// gets the bits the node-by-node form gives.
constexpr int trapezoid_block = 32;

KAVRO_WIDE_VECTORS void trapezoid_block_sections(int m, const double* a, const double* b, const double* s,
                                                 double inv_n, double* y, double* k) {
#pragma omp simd
  for (int i = 0; i < m; ++i) {
    const trapezoid_flow f = trapezoid_at_area(a[i], b[i], s[i], inv_n);
    y[i] = f.y;
    k[i] = f.k;
  }
}

namespace {

// Every node of trapezoid link `link` from its areas, a block of nodes at a
// time: each block's areas are checked as they are gathered.
bool trapezoid_link_from_area(main_state& ms, int link, dmat& area_values) {
  const int n = ms.nx[link];
  const int col = ms.ldex[link];
  const double inv_n = ms.link_inv_n[link];
  double a[trapezoid_block], b[trapezoid_block], s[trapezoid_block], y[trapezoid_block], k[trapezoid_block];
  for (int j0 = 1; j0 <= n; j0 += trapezoid_block) {
    const int m = std::min(trapezoid_block, n - j0 + 1);
    for (int i = 0; i < m; ++i) {
      if (!admit_trapezoid_area(j0 + i, link, area_values)) return false;
      a[i] = area_values[j0 + i][link];
      b[i] = ms.bottom[j0 + i][col];
      s[i] = ms.sslope[j0 + i][col];
    }
    // Dry lanes fill the block up to a whole number of four-lane vectors,
    // so that no node waits for a scalar remainder loop.
    const int lanes = (m + 3) & ~3;
    for (int i = m; i < lanes; ++i) a[i] = 0.0, b[i] = s[i] = 1.0;
    trapezoid_block_sections(lanes, a, b, s, inv_n, y, k);
    for (int i = 0; i < m; ++i) {
      const int j = j0 + i;
      ms.chan_depth[j][link] = y[i];
      ms.yp[j][link] = ms.bel[j][link] + y[i];
      ms.conv[j][link] = k[i];
    }
  }
  return true;
}

// The inverse height step of the table last used by a loop over a link's
// breakpoint nodes, kept from node to node (they mostly share one table).
struct inverse_step {
  int table = 0;
  double inv = 0;
};

// The row area_row would find for area a in table t, looked for first at
// the row of the depth y_old the node had before (its area moves little
// between calls): the rows' areas rise with the height, so the one row m
// with A_m <= a < A_(m+1) (or the last row pair when a is the top area) is
// the search's row wherever it is found.
int area_row_near(const main_state& ms, int t, int nh, double a, double y_old, inverse_step& cache) {
  if (cache.table != t) cache = {t, 1.0 / ms.ht_spc[t]};
  const double r = y_old * cache.inv;
  if (r >= 1.0 && r < nh) {
    const int m = static_cast<int>(r);
    const long stride = ms.xarea.size2() + 1;
    const double* A = ms.xarea.data() + t;
    if (A[m * stride] <= a && (m + 1 == nh || a < A[(m + 1) * stride])) return m;
  }
  return area_row(ms.xarea, t, nh, a);
}

bool breakpoint_from_area(main_state& ms, int node, int link, dmat& area_values, inverse_step& cache) {
  if (!admit_breakpoint_area(ms, node, link, area_values)) return false;
  const double a = area_values[node][link];
  const int t = ms.table_num[node][link];
  const double step = ms.ht_spc[t];
  const int nh = ms.numhts[t];
  if (a <= 0) {
    ms.yp[node][link] = ms.bel[node][link];
    ms.conv[node][link] = 0.0;
    ms.chan_depth[node][link] = 0.0;
    return true;
  }
  // Table t's columns of area and conveyance, row m at m * stride (the
  // tables share one shape).
  const long stride = ms.xarea.size2() + 1;
  const double* A = ms.xarea.data() + t;
  const double* K = ms.xk.data() + t;
  const auto at = [stride](const double* column, int m) { return column[m * stride]; };
  double y;
  if (a < at(A, 1)) {
    y = step * std::pow(a / at(A, 1), 0.6);
    ms.conv[node][link] = at(K, 1) * pow_five_thirds(y / step);
  } else if (a > at(A, nh)) {
    y = nh * step + step * (a - at(A, nh)) / (at(A, nh) - at(A, nh - 1));
    ms.conv[node][link] = at(K, nh) + (at(K, nh) - at(K, nh - 1)) * (y - nh * step) / step;
    ++ms.n_xsec_table_overruns;
  } else if (nh < 2) {
    y = step * a / at(A, 1);
    ms.conv[node][link] = at(K, 1) * a / at(A, 1);
  } else {
    const int m = area_row_near(ms, t, nh, a, ms.chan_depth[node][link], cache);
    y = m * step + (a - at(A, m)) * step / (at(A, m + 1) - at(A, m));
    ms.conv[node][link] = at(K, m) + (at(K, m + 1) - at(K, m)) * (y - m * step) / step;
  }
  ms.chan_depth[node][link] = y;
  ms.yp[node][link] = ms.bel[node][link] + y;
  return true;
}

// Flow area of a trapezoid of bottom width b and side slope s at depth y.
double trapezoid_area(double b, double s, double y) { return (b + s * y) * y; }

bool trapezoid_from_depth(main_state& ms, int node, int link, dmat& area_values) {
  const double y = ms.yp[node][link] - ms.bel[node][link];
  if (y < negative_tolerance) return fail("In ex_section.c - 1\n", "depth", node, link);
  if (y <= 0) {
    area_values[node][link] = ms.topw[node][link] = ms.conv[node][link] = ms.dconv[node][link] = 0.0;
    return true;
  }
  const int col = ms.ldex[link];
  const double b = ms.bottom[node][col], s = ms.sslope[node][col], inv_n = ms.link_inv_n[link];
  const double side = std::sqrt(s * s + 1.0);
  const double t = b + 2.0 * s * y, a = trapezoid_area(b, s, y), p = b + 2.0 * y * side;
  const conveyance k = trapezoid_conveyance(a, p, t, side, inv_n);
  ms.conv[node][link] = k.k;
  ms.dconv[node][link] = k.dk;
  area_values[node][link] = a;
  ms.topw[node][link] = t;
  return true;
}

// Area, top width, conveyance and its derivative of breakpoint table t at
// depth y > 0 (m); `overrun` tells that y lies above the table.
struct section_properties {
  double a = 0, tw = 0, k = 0, dk = 0;
  bool overrun = false;
};

section_properties breakpoint_at_depth(const main_state& ms, int t, double y) {
  const double step = ms.ht_spc[t];
  const int nh = ms.numhts[t];
  const dmat &A = ms.xarea, &T = ms.xtw, &K = ms.xk;
  section_properties p;
  if (y < step) {
    const double u = y / step, u23 = pow_two_thirds(u), r = u * u23;
    p.a = A[1][t] * r;
    p.tw = T[1][t] * r;
    p.k = K[1][t] * r;
    // d/dy of K1 (y/step)^(5/3)
    p.dk = 5.0 / 3.0 * K[1][t] * u23 / step;
  } else if (y > nh * step) {
    const double u = (y - nh * step) / step;
    p.a = A[nh][t] + (A[nh][t] - A[nh - 1][t]) * u;
    p.tw = T[nh][t] + (T[nh][t] - T[nh - 1][t]) * u;
    p.k = K[nh][t] + (K[nh][t] - K[nh - 1][t]) * u;
    p.dk = (K[nh][t] - K[nh - 1][t]) / step;
    p.overrun = true;
  } else if (nh < 2) {
    p.a = A[1][t];
    p.tw = T[1][t];
    p.k = K[1][t];
    p.dk = K[1][t] / step;
  } else {
    int m = static_cast<int>(y / step);
    if (m >= nh) m = nh - 1;  // y = nh * step exactly, or a one-row table
    if (m < 1) m = 1;
    const double r = y - m * step;
    p.a = A[m][t] + (A[m + 1][t] - A[m][t]) * r / step;
    p.tw = T[m][t] + (T[m + 1][t] - T[m][t]) * r / step;
    p.dk = (K[m + 1][t] - K[m][t]) / step;
    p.k = K[m][t] + p.dk * r;
  }
  return p;
}

bool breakpoint_from_depth(main_state& ms, int node, int link, dmat& area_values) {
  const double y = ms.yp[node][link] - ms.bel[node][link];
  if (y < negative_tolerance) return fail("In ex_section.c - 3\n", "depth", node, link);
  const int t = ms.table_num[node][link];
  if (table_missing(node, link, t, ms.n_xsec_tables)) return false;
  section_properties p;
  if (y > 0) p = breakpoint_at_depth(ms, t, y);
  if (p.overrun) ++ms.n_xsec_table_overruns;
  area_values[node][link] = p.a;
  ms.topw[node][link] = p.tw;
  ms.conv[node][link] = p.k;
  ms.dconv[node][link] = p.dk;
  return true;
}

}  // namespace

bool node_section(main_state& ms, int mode, int node, int link, dmat& area_values) {
  const int lt = ms.ltype[link];
  if (lt & trapezoid_bit)
    return mode == 1 ? trapezoid_from_area(ms, node, link, area_values)
                     : trapezoid_from_depth(ms, node, link, area_values);
  if (lt & breakpoint_bit) {
    inverse_step cache;
    return mode == 1 ? breakpoint_from_area(ms, node, link, area_values, cache)
                     : breakpoint_from_depth(ms, node, link, area_values);
  }
  return true;
}

double section_area_at_depth(const main_state& ms, int node, int link, double y) {
  if (!(y > 0.0)) return 0.0;
  const int lt = ms.ltype[link];
  if (lt & trapezoid_bit) {
    const int col = ms.ldex[link];
    return trapezoid_area(ms.bottom[node][col], ms.sslope[node][col], y);
  }
  if (lt & breakpoint_bit) {
    const int t = ms.table_num[node][link];
    if (t < 1 || t > ms.n_xsec_tables) return 0.0;
    return breakpoint_at_depth(ms, t, y).a;
  }
  return 0.0;
}

void check_section_areas(main_state& ms, dmat& area_values) {
  for (int link = 1; link <= ms.LINKS; ++link) {
    const int lt = ms.ltype[link];
    if (!(lt & (trapezoid_bit | breakpoint_bit))) continue;
    for (int node = 1; node <= ms.nx[link]; ++node) {
      const bool ok = (lt & trapezoid_bit) ? admit_trapezoid_area(node, link, area_values)
                                           : admit_breakpoint_area(ms, node, link, area_values);
      if (!ok) {
        error_rec.code = already_printed_code;
        return;
      }
    }
  }
}

void ex_section(main_state& ms, int mode, dmat& area_values) {
  if (mode != 1 && mode != 2) return;
  for (int link = 1; link <= ms.LINKS; ++link) {
    const int lt = ms.ltype[link];
    if (mode == 1 && (lt & trapezoid_bit)) {
      if (!trapezoid_link_from_area(ms, link, area_values)) {
        error_rec.code = already_printed_code;
        return;
      }
      continue;
    }
    if (mode == 1 && (lt & breakpoint_bit)) {
      inverse_step cache;
      for (int node = 1; node <= ms.nx[link]; ++node)
        if (!breakpoint_from_area(ms, node, link, area_values, cache)) {
          error_rec.code = already_printed_code;
          return;
        }
      continue;
    }
    for (int node = 1; node <= ms.nx[link]; ++node) {
      if (!node_section(ms, mode, node, link, area_values)) {
        error_rec.code = already_printed_code;
        return;
      }
    }
  }
}

}  // namespace kavro
