// Pipe sections, their critical and normal depths, and grate inlets.
#include "channel/pipe_hydraulics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/units.h"

namespace kavro {
namespace {

constexpr double pi = std::numbers::pi;

// Depth of the largest part-full Manning conveyance of a circular pipe, as a
// share of the diameter: above it the conveyance falls again towards full.
constexpr double circle_peak_share = 0.9381812104992469;

// Circle segment of depth y (0 < y < D): with c = cos(theta), sin(theta)
// is sqrt(1 - c^2), one arc cosine in all.
pipe_section circle_segment(double d, double y) {
  const double r = 0.5 * d;
  const double c = std::clamp((r - y) / r, -1.0, 1.0);
  const double theta = std::acos(c);
  const double s = std::sqrt((1.0 - c) * (1.0 + c));
  return {r * r * (theta - c * s), d * s, d * theta};
}

// Root of f on [lo, hi] where f(lo) < 0 < f(hi), by Newton steps that fall
// back to bisection whenever a step leaves the bracket. `f` gives the value
// and its derivative.
template <class F>
double bracketed_root(F f, double lo, double hi, double start, double tol) {
  double y = std::clamp(start, lo, hi);
  for (int it = 0; it < 200; ++it) {
    double dfdy = 0.0;
    const double v = f(y, dfdy);
    if (v == 0.0) return y;
    if (v < 0.0) lo = y;
    else hi = y;
    double next = dfdy > 0.0 ? y - v / dfdy : 0.5 * (lo + hi);
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (std::fabs(next - y) <= tol || hi - lo <= tol) return next;
    y = next;
  }
  return y;
}

// Share of the rise below which an arch's section is not the fit.
constexpr double arch_join = 0.05;

// The fitted arch section at share x of the rise (arch_join <= x <= 1).
pipe_section arch_fit(double size, double width, double x) {
  const double x2 = x * x, x3 = x2 * x, x4 = x3 * x;
  pipe_section s;
  s.area = std::max(0.0, (0.450552317 * x2 + 0.850625935 * x - 0.0265118802 - 0.48046422 * x3) * size * width);
  s.top_width =
      std::max(0.0, (3.13077957 * x + 0.656758295 - 9.66782176 * x2 + 11.9256017 * x3 - 5.88560436 * x4) * width);
  const double radius = (1.1666329 * x - 0.0382820242 - 1.32389992 * x2 + 1.04200851 * x3 - 0.526837711 * x4) * size;
  s.perimeter = s.area > 0.0 && radius > 0.0 ? s.area / radius : 0.0;
  return s;
}

}  // namespace

pipe_section superlink_pipe_geometry(double size, double depth, double width, int type) {
  switch (type) {
    case pipe_circle:
      if (depth < 0.0) return {};
      if (depth >= size) return {pi * size * size * 0.25, 0.0, pi * size};
      return circle_segment(size, depth);
    case pipe_arch: {
      if (depth <= 0.0) return {};
      const double x = std::min(depth / size, 1.0);
      if (x >= arch_join) return arch_fit(size, width, x);
      // Below the join the fitted area would fall to 0 above the invert and
      // below it: a section that starts at the invert takes over, its area
      // growing as x^p with p set so that the top width (dA/dy) meets the
      // fit's at the join, and its perimeter shrinking linearly to 0.
      const pipe_section j = arch_fit(size, width, arch_join);
      const double p = j.top_width * arch_join * size / j.area;
      const double r = x / arch_join;
      const double grow = std::pow(r, p);
      return {j.area * grow, j.top_width * grow / r, j.perimeter * r};
    }
    case pipe_box:
      if (depth < 0.0) return {0.0, width, width};
      if (depth >= size) return {size * width, 0.0, 2.0 * size + 2.0 * width};
      return {depth * width, width, 2.0 * depth + width};
    default:
      return {};
  }
}

double superlink_flow_area(int type, double diameter, double width, double depth) {
  if (type == pipe_circle) {
    const double r = 0.5 * diameter;
    const double theta = std::acos(std::clamp((r - depth) / r, -1.0, 1.0));
    return r * r * theta - std::sin(theta) * (r - depth) * r;
  }
  if (type == pipe_box) return width * depth;
  return 0.0;
}

pipe_depth superlink_crit_calc(int type, double diameter, double width, double flow, double start) {
  const double q = std::fabs(flow);
  if (type == pipe_box) {
    if (!(width > 0.0)) return {};
    return {true, std::cbrt((q / width) * (q / width) / gravity)};
  }
  if (type != pipe_circle || !(diameter > 0.0)) return {};
  if (q <= 0.0) return {true, 0.0};
  // A^3 / T rises from 0 at the invert to infinity at the crown.
  const double target = q * q / gravity;
  const auto f = [&](double y, double& dfdy) {
    const pipe_section s = circle_segment(diameter, y);
    const double root = std::sqrt(y * (diameter - y));
    const double dt = (diameter - 2.0 * y) / root;  // dT/dy
    const double a3 = s.area * s.area * s.area;
    dfdy = 3.0 * s.area * s.area - a3 * dt / (s.top_width * s.top_width);
    return a3 / s.top_width - target;
  };
  const double tiny = 1e-12 * diameter;
  double lo_value = 0.0;
  if (f(tiny, lo_value) >= 0.0) return {true, tiny};
  return {true, bracketed_root(f, tiny, diameter - tiny, start > 0.0 ? start : 0.5 * diameter, 1e-13 * diameter)};
}

pipe_depth superlink_norm_calc(int type, double diameter, double width, double manning_n, double flow,
                               double slope, double start) {
  if (type != pipe_circle && type != pipe_box) return {};
  if (!(diameter > 0.0) || !(manning_n > 0.0)) return {};
  const double s = std::fabs(slope);
  if (s <= 1e-12) return {true, diameter};  // no slope, no normal flow
  const double target = manning_n * std::fabs(flow) / std::sqrt(s);  // A^(5/3) P^(-2/3)
  if (target <= 0.0) return {true, 0.0};
  if (type == pipe_box) {
    if (!(width > 0.0)) return {};
    const auto f = [&](double y, double& dfdy) {
      const double a = y * width, p = 2.0 * y + width;
      const double k = std::pow(a, 5.0 / 3.0) * std::pow(p, -2.0 / 3.0);
      dfdy = k * (5.0 / 3.0 * width / a - 2.0 / 3.0 * 2.0 / p);
      return k - target;
    };
    double d = 0.0;
    if (f(diameter, d) <= 0.0) return {true, diameter};
    return {true, bracketed_root(f, 0.0, diameter, start > 0.0 ? start : 0.5 * diameter, 1e-13 * diameter)};
  }
  const auto f = [&](double y, double& dfdy) {
    const pipe_section sec = circle_segment(diameter, y);
    const double ca = std::cbrt(sec.area), cp = std::cbrt(sec.perimeter);
    const double k = sec.area * ca * ca / (cp * cp);  // A^(5/3) P^(-2/3)
    const double dp = diameter / std::sqrt(y * (diameter - y));  // dP/dy
    dfdy = k * (5.0 / 3.0 * sec.top_width / sec.area - 2.0 / 3.0 * dp / sec.perimeter);
    return k - target;
  };
  const double peak = circle_peak_share * diameter;
  double d = 0.0;
  if (f(peak, d) <= 0.0) return {true, diameter};  // more than the pipe carries part-full
  return {true, bracketed_root(f, 1e-12 * diameter, peak, start > 0.0 ? start : 0.5 * diameter, 1e-13 * diameter)};
}

double inlet_exchange(int inlet_type, int surcharge_on, double head, double ground, double release_area, double dt,
                      dvec& depth, long cell, double cell_area, double grate_side, double grate_dia, double& volume,
                      double room) {
  volume = 0.0;
  if (inlet_type < 1 || inlet_type > 10) return 0.0;
  const double d = depth[cell];
  const double surface = ground + std::max(d, 0.0);
  if (surcharge_on && head > surface && release_area > 0.0) {
    // The water standing above the cell's water surface, once, however
    // many grates let it out: what levels the two, never more than what
    // stands above the ground over the release area.
    const double level = (head - surface) * release_area * cell_area / (release_area + cell_area);
    volume = -std::min((head - ground) * release_area, level);
    return volume / dt;
  }
  if (d <= 1e-16) return 0.0;
  // No inlet takes water against a head at or above its cell's water.
  if (head >= surface) return 0.0;
  double v = 0.0;
  if (inlet_type == 10) {
    // An open inlet takes what the cell holds, up to the room below its
    // cell's water surface: no grate limits it.
    v = std::max(room, 0.0);
  } else {
    // Grate formulas of storm-drain practice in feet and cfs.
    const double dft = d * 3.28;
    const double weir = 3.0 * (3.0 * grate_side * 3.28) * dft * std::sqrt(dft);  // dft^1.5
    const double orifice = 0.67 * (grate_dia * grate_dia * 0.785 * 10.764) * std::sqrt(64.4 * dft);
    double cfs = 0.0;
    if (dft <= 0.4) cfs = weir;
    else if (dft >= 1.0) cfs = orifice;
    else cfs = weir < orifice ? weir : orifice;
    const double capacity = cfs * 0.02832 * inlet_type;
    v = std::min(capacity * dt, std::max(room, 0.0));
  }
  if (v >= d * cell_area) {  // the inlet takes all the cell holds
    volume = d * cell_area;
    depth[cell] = 0.0;
    return volume / dt;
  }
  depth[cell] = d - v / cell_area;
  volume = v;
  return v / dt;
}

}  // namespace kavro
