// The depth, density and temperature of the snow pack when the layered pack
// is off: compaction of the old snow, density of the new, and the heat that
// spreads into the pack from the air.
#include "hydromet/snow_pack.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "framework/main_state.h"
#include "framework/units.h"
#include "framework/wide_vectors.h"
#include "hydromet/snow_model.h"

namespace kavro {

namespace {

constexpr double max_density = 0.6;  // g/cm3

// 2^n for a whole number n (as a double) between -1022 and 1023.
inline double power_of_two(double n) {
  constexpr double shifter = 0x1.8p52;  // adding it leaves n in the low bits
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(n + shifter);
  return std::bit_cast<double>((bits + 1023) << 52);
}

// e^x to about one unit in the last place, with no branch and no library
// call, so that the cells of a block compute it side by side; the same
// operations give the same bits on every thread. Exact at 0; 0 far below,
// infinity far above the range of a double; NaN stays NaN.
inline double block_exp(double x) {
  constexpr double log2e = 1.4426950408889634;
  constexpr double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
  constexpr double shifter = 0x1.8p52;
  x = x < -1000.0 ? -1000.0 : x;
  x = x > 1000.0 ? 1000.0 : x;
  const double n = (x * log2e + shifter) - shifter;  // nearest whole number
  const double r = (x - n * ln2_hi) - n * ln2_lo;    // |r| <= ln(2)/2
  // Taylor series to r^13 (its remainder lies far below a unit in the last
  // place), summed in pairs of powers so that few steps wait on each other.
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const double q0 = 1.0 + r, q1 = 0.5 + r * (1.0 / 6.0), q2 = 1.0 / 24.0 + r * (1.0 / 120.0);
  const double q3 = 1.0 / 720.0 + r * (1.0 / 5040.0), q4 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
  const double q5 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0), q6 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
  const double s0 = q0 + r2 * q1, s1 = q2 + r2 * q3, s2 = q4 + r2 * q5;
  const double p = (s0 + r4 * s1) + r8 * (s2 + r4 * q6);
  // 2^n in two halves, each within the range of a double's exponent.
  const double n1 = (n * 0.5 + shifter) - shifter;
  return p * power_of_two(n1) * power_of_two(n - n1);
}

// (e^B - 1)/B for 0 <= B < growth_series_limit, which tends to 1 as B goes
// to 0: its series to B^9 (the remainder lies below a unit in the last
// place) where e^B - 1 would lose digits.
constexpr double growth_series_limit = 0.0625;
inline double growth_series(double B) {
  const double B2 = B * B, B4 = B2 * B2;
  const double q0 = 1.0 + B * 0.5, q1 = 1.0 / 6.0 + B * (1.0 / 24.0), q2 = 1.0 / 120.0 + B * (1.0 / 720.0);
  const double q3 = 1.0 / 5040.0 + B * (1.0 / 40320.0), q4 = 1.0 / 362880.0 + B * (1.0 / 3628800.0);
  return (q0 + B2 * q1) + B4 * ((q2 + B2 * q3) + B4 * q4);
}

// Whether some cell of a block of n is marked (1) in `mark`.
bool any_of_block(const double* mark, int n) {
  double sum = 0.0;
  for (int c = 0; c < n; ++c) sum += mark[c];
  return sum > 0.0;
}

}  // namespace

// Every quantity of every cell is computed; selections keep what the cell's
// case asks for (a cell without old snow, without new snow, without a change
// of temperature), and a division a cell's case does not use is by 1. The
// stages are short loops over the block that the compiler runs two or more
// cells at a time.
KAVRO_WIDE_VECTORS void depth_block_update(main_state& ms, const depth_block& b, double h, double mbase) {
  constexpr int N = depth_block_size;
  const int n = b.count;
  double* const swe_a = ms.swe.data() + b.first;
  double* const depth_a = ms.swe_scaled.data() + b.first;
  double* const density_a = ms.snow_density.data() + b.first;
  double* const temp_a = ms.snowpack_temp.data() + b.first;
  double* const last_a = ms.snow_last_air_temp.data() + b.first;
  // Per-step factors: compaction by weight, by wetting (c5 = 2 with melt
  // water), and the damping of the temperature wave over an h-hour step.
  const double weight_step = h * 0.026 * 0.1;
  const double wetting_step = 2.0 * 0.005 * h;
  const double damping_step = 3.14159 / (0.0442 * 2.0 * 3600.0 * h);
  double rho[N], W[N], x1[N], x2[N], e1[N], e2[N];
  // Old density (a pack with depth but no density yet, a hotstart: its bulk
  // density) and old snow (mm: the pack less the new snow of the hour).
  double wet[N], large[N], fresh[N];  // 1 where the cell needs the term, else 0
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const double swe = swe_a[c], depth_m = depth_a[c], density = density_a[c], Ts0 = temp_a[c];
    const double P = b.P[c];
    const bool deep = 100.0 * depth_m > tiny_amount;
    const double bulk = swe / (deep ? depth_m : 1.0);
    const double r = deep ? (density > tiny_amount ? density : bulk) : 0.0;
    const double new_snow = b.Ta[c] <= mbase && P > tiny_amount ? P : 0.0;
    const double w = 1000.0 * swe - new_snow;
    rho[c] = r;
    W[c] = w < 1e-6 ? 0.0 : w;
    // Exponents of the compaction by weight and by wetting (below a density
    // of 0.15 without the 23-fold damping).
    x1[c] = 0.08 * Ts0 - 21.0 * r;
    const double x = 0.1 * Ts0 - 151.0 * (r > 0.15 ? 23.0 : 0.0) * (r - 0.15);
    x2[c] = x;
    // Without melt water the wetting factor is exactly 1; so it is where the
    // exponent is below -80 (e^-80 times the step rounds away against 1),
    // which a pack denser than 0.18 below melting always is.
    wet[c] = ((b.L[c] > tiny_amount) & (x >= -80.0)) ? 1.0 : 0.0;
  }
#pragma omp simd
  for (int c = 0; c < n; ++c) e1[c] = block_exp(x1[c]);
  if (any_of_block(wet, n)) {
#pragma omp simd
    for (int c = 0; c < n; ++c)
      e2[c] = block_exp(b.L[c] > tiny_amount ? wetting_step * block_exp(x2[c]) : 0.0);
  } else {
    for (int c = 0; c < n; ++c) e2[c] = 1.0;
  }
  // Compacted density of the old snow: (e^B - 1)/B by its series, or
  // directly where B is large.
  double rho_c[N];
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const double B = e1[c] * weight_step * W[c];
    x1[c] = B;
    large[c] = B < growth_series_limit ? 0.0 : 1.0;
    rho_c[c] = rho[c] * e2[c] * growth_series(B);
  }
  if (any_of_block(large, n)) {
#pragma omp simd
    for (int c = 0; c < n; ++c) {
      const double B = x1[c];
      const bool small = B < growth_series_limit;
      const double direct = (block_exp(B) - 1.0) / (small ? 1.0 : B);
      rho_c[c] = small ? rho_c[c] : rho[c] * e2[c] * direct;
    }
  }
  // Depths of old and new snow (cm), mixed density, and the damping k (1/m)
  // of the temperature change with depth from the heat capacity and
  // conductivity of snow of the compacted density and liquid-water share.
  double Do[N], Dn[N], D[N], rho_m[N], x3[N];
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const double Ta = b.Ta[c], P = b.P[c], L = b.L[c], w = W[c], rc = rho_c[c];
    const bool old_snow = rc > tiny_amount;
    const double d_old_c = 0.1 * w / (old_snow ? rc : 1.0);
    const double d_old = old_snow ? d_old_c : 0.0;
    // New snow below the melt base: colder snow is lighter.
    const double t15 = Ta + 15.0 > 0.0 ? Ta + 15.0 : 0.0;
    const double rho_n = 0.05 + 0.0017 * (t15 * std::sqrt(t15));
    const bool cold = Ta <= mbase;
    const double d_new = cold ? 0.1 * P / rho_n : 0.0;
    const double d = cold ? d_new + d_old : d_old;
    const bool mixed = d_old > tiny_amount;
    const double rho_mixed = 0.1 * (w + P) / (mixed ? d : 1.0);
    const double rm = cold ? (mixed ? rho_mixed : rho_n) : rc;
    const bool over = rm > max_density;
    D[c] = over ? d * rm * (1.0 / max_density) : d;
    rho_m[c] = over ? max_density : rm;
    Do[c] = d_old, Dn[c] = d_new;
    const double wl = w + L;
    const double f = L / (wl > 0.0 ? wl : 1.0);
    x1[c] = (2.1e6 * rc * (1.0 - rc - f) + 4.2e6 * f) * damping_step;
    x3[c] = -2.5905 * rc;
  }
  double k[N];
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    k[c] = std::sqrt(x1[c]) * block_exp(x3[c]);
    e2[c] = block_exp(-0.01 * k[c] * Do[c]);
    fresh[c] = Dn[c] > tiny_amount ? 1.0 : 0.0;
  }
  // The new layer's term, e^0 = 1 without new snow.
  if (any_of_block(fresh, n)) {
#pragma omp simd
    for (int c = 0; c < n; ++c) e1[c] = block_exp(-0.01 * k[c] * (Dn[c] <= tiny_amount ? 0.0 : Dn[c]));
  } else {
    for (int c = 0; c < n; ++c) e1[c] = 1.0;
  }
  // Temperature: heat spreads from the surface into the old snow; a pack
  // never warms above melting; a cell without snow has no pack.
#pragma omp simd
  for (int c = 0; c < n; ++c) {
    const double Ta = b.Ta[c], L = b.L[c], w = W[c], d_old = Do[c], d_new = Dn[c];
    const double Ts0 = temp_a[c], last = last_a[c];
    const bool bare =
        (w <= tiny_amount) | (d_old <= tiny_amount) | (w + L < tiny_amount) | (d_new + d_old < tiny_amount);
    const double gap = d_old - d_new;
    const bool still = (gap < 1e-5) & (gap > -1e-5);
    const bool conducts = !bare & !still;
    double dT = Ta - last;
    dT = last > tiny_amount ? (Ta > tiny_amount ? (dT < 0.0 ? -dT : dT) : Ta) : dT;
    const double Dn_c = d_new <= tiny_amount ? 0.0 : d_new;
    const double Ts1 = Ts0 + dT * (e1[c] - e2[c]) / (conducts ? 0.01 * k[c] * (d_old - Dn_c) : 1.0);
    const double Ts2 = (Ts1 * d_old + d_new * Ta) / (conducts ? d_new + d_old : 1.0);
    // A pack whose ice leaves its liquid water no room (a bulk density above
    // water's: rain soaked into a shallow pack whose depth was not yet
    // known) has a negative heat capacity and no damping depth: it is slush
    // at the melting point, the temperature of a cell without snow.
    const bool slush = x1[c] < 0.0;
    const double Ts = bare ? Ta : (still ? Ts0 : (slush ? 0.0 : Ts2));
    e1[c] = Ts > 0.0 ? 0.0 : Ts;
  }
  // A cell left out keeps its values; one without snow has no pack.
  for (int c = 0; c < n; ++c) {
    if (!b.on[c]) continue;
    const bool pack = swe_a[c] > tiny_amount;
    depth_a[c] = pack ? D[c] * 0.01 : 0.0;
    density_a[c] = pack ? rho_m[c] : 0.0;
    temp_a[c] = pack ? e1[c] : 0.0;
    last_a[c] = b.Ta[c];
  }
}

void snow_depth_update(main_state& ms, long i, double L, double Ta, double h, double P, double mbase) {
  depth_block b;
  b.first = i, b.count = 1;
  b.on[0] = true, b.L[0] = L, b.Ta[0] = Ta, b.P[0] = P;
  depth_block_update(ms, b, h, mbase);
}

}  // namespace kavro
