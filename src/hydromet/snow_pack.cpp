// The pack of one cell between melt and the surface: its heat deficit and
// liquid-water holding, and its depth, density and temperature when the
// layered pack is off (compaction of the old snow, density of the new).
#include <algorithm>
#include <cmath>

#include "framework/main_state.h"
#include "hydromet/snow_model.h"
#include "hydromet/snow_pack.h"

namespace kavro {

namespace {

constexpr double none = 1e-16;
constexpr double max_density = 0.6;  // g/cm3

// (e^B - 1)/B, which tends to 1 as B goes to 0.
double growth_factor(double B) { return std::fabs(B) < 1e-12 ? 1.0 : std::expm1(B) / B; }

// Density (g/cm3) of snow fallen at Ta (C): colder snow is lighter.
double new_snow_density(double Ta) { return Ta > -15.0 ? 0.05 + 0.0017 * std::pow(Ta + 15.0, 1.5) : 0.05; }

// e^x of the wetting exponent x >= 0: below 2^-54 it rounds to 1 exactly,
// and from a density of 0.16 the exponent is far smaller than that.
double wetting_factor(double x) { return x >= 0.0 && x < 0x1p-54 ? 1.0 : std::exp(x); }

// Temperature (C) of a pack of old depth Do and new depth Dn (cm) after a
// change of the air by dT, heat spreading from the surface with the damping
// k (1/m) of its density and liquid-water share.
double conducted_pack_temperature(double Ts, double dT, double k, double Do, double Dn) {
  if (Dn <= none) return Ts + dT * (1.0 - std::exp(-0.01 * k * Do)) / (0.01 * k * Do);
  return Ts + dT * (std::exp(-0.01 * k * Dn) - std::exp(-0.01 * k * Do)) / (0.01 * k * (Do - Dn));
}

}  // namespace

double heat_deficit_update(main_state& ms, long i, double W, double c, double plwhc) {
  const double D = ms.D_2[i];
  const double Wq = ms.Wq[i];
  // Written as selections, not branches: warm and cold cells lie mixed.
  const double E = W + Wq - c - D - D * plwhc;
  const double held = W + Wq - D;
  // Deficit met and the holding capacity full: the rest leaves the pack.
  const bool full = E >= 0.0;
  // Deficit met: the pack holds the input. Otherwise the input refreezes
  // into the cold pack.
  const bool met = full || held > 0.0;
  const double excess = full ? E : 0.0;
  const double Wq_new = full ? c : (met ? held : Wq);
  const double D_new = met ? 0.0 : D - W;
  const double Wi_new = ms.Wi[i] + (met ? D : W);
  ms.Wq[i] = Wq_new;
  ms.D_2[i] = std::max(D_new, 0.0);
  ms.Wi[i] = std::max(Wi_new - (excess + Wq_new), 0.0);
  return excess;
}

// The depth update runs in stages over a block of cells: within a stage the
// exponentials of different cells do not wait on each other, so the
// processor overlaps them; each cell's values go through the same operations
// in the same order as in one call.
void depth_begin(main_state& ms, long i, double L, double Ta, double h, double P, double mbase, depth_work& w) {
  w.i = i, w.L = L, w.Ta = Ta, w.h = h, w.P = P, w.mbase = mbase;
  const double swe = ms.swe[i];
  w.done = swe <= none;
  if (w.done) {
    ms.swe_scaled[i] = ms.snowpack_temp[i] = ms.snow_density[i] = 0.0;
    ms.snow_last_air_temp[i] = Ta;
    return;
  }
  const double depth_cm = 100.0 * ms.swe_scaled[i];
  const double density = ms.snow_density[i];
  double rho = depth_cm > none && density > none ? density : 0.0;
  // A pack with depth but no density yet (a hotstart): its bulk density.
  if (rho == 0.0 && depth_cm > none && density <= none) rho = swe / ms.swe_scaled[i];
  w.rho = rho;
  const bool new_snow = Ta <= mbase && P > none;
  double W = 1000.0 * swe - (new_snow ? P : 0.0);
  if (W < 1e-6) W = 0.0;
  w.W = W;
  w.Ts = ms.snowpack_temp[i];
  w.last_air = ms.snow_last_air_temp[i];
}

namespace {

// Compaction of the old snow by its weight and, with melt water, by wetting.
void depth_compaction(depth_work& w) {
  const double c5 = w.L > none ? 2.0 : 0.0;
  const double cx = w.rho > 0.15 ? 23.0 : 0.0;
  w.weight_rate = std::exp(0.08 * w.Ts - 21.0 * w.rho);
  // Without melt water the wetting factor is exactly 1; so it is where the
  // exponent is far below 2^-54 (e^-80 times a step of under 1e18 hours),
  // which a pack denser than 0.18 below melting always is.
  if (c5 == 0.0) {
    w.wetting = 1.0;
  } else {
    const double x = 0.1 * w.Ts - 151.0 * cx * (w.rho - 0.15);
    w.wetting = x < -80.0 && w.h >= 0.0 && w.h < 1e18 ? 1.0 : wetting_factor(c5 * 0.005 * w.h * std::exp(x));
  }
}

// Depth and density of old and new snow; true when the pack temperature
// follows the air by conduction.
bool depth_layers(depth_work& w) {
  const double B = w.weight_rate * w.h * 0.026 * 0.1 * w.W;
  const double rho_c = w.rho * w.wetting * growth_factor(B);
  const double Do = rho_c > none ? 0.1 * w.W / rho_c : 0.0;
  const double Ta = w.Ta, P = w.P;
  double Dn = 0.0, D = Do, rho_m = rho_c;
  if (Ta <= w.mbase) {
    // Without new snow the new layer has no depth (a zero of the sign of P
    // whatever its density), and the density of the new snow matters only
    // to a pack without old snow.
    const bool fresh = P != 0.0 || !(Do > none);
    const double rho_n = fresh ? new_snow_density(Ta) : 0.0;
    Dn = fresh ? 0.1 * P / rho_n : 0.1 * P;
    D = Dn + Do;
    rho_m = Do > none ? 0.1 * (w.W + P) / D : rho_n;
  }
  if (rho_m > max_density) {
    D = D * rho_m / max_density;
    rho_m = max_density;
  }
  w.rho_c = rho_c, w.Do = Do, w.Dn = Dn, w.D = D, w.rho_m = rho_m;
  if (w.W <= none || Do <= none || w.W + w.L < none || Dn + Do < none) {
    w.Ts = Ta;
    return false;
  }
  return !(std::fabs(Do - Dn) < 1e-5);
}

// Damping of the temperature change with depth (1/m): heat capacity and
// conductivity of snow of the compacted density and liquid-water share.
void depth_damping(depth_work& w) {
  const double f = w.L / (w.W + w.L);
  const double rho_c = w.rho_c;
  w.damping = std::sqrt((2.1e6 * rho_c * (1.0 - rho_c - f) + 4.2e6 * f) * 3.14159 /
                        (std::exp(5.181 * rho_c) * 0.0442 * 2.0 * 3600.0 * w.h));
}

void depth_conduction(depth_work& w) {
  const double Ta = w.Ta, last = w.last_air;
  double dT = Ta - last;
  if (last > none && Ta > none)
    dT = std::fabs(dT);
  else if (last > none)
    dT = Ta;
  const double Ts_old = conducted_pack_temperature(w.Ts, dT, w.damping, w.Do, w.Dn);
  w.Ts = (Ts_old * w.Do + w.Dn * Ta) / (w.Dn + w.Do);
}

void depth_store(main_state& ms, const depth_work& w) {
  const long i = w.i;
  // A pack never warms above melting.
  ms.swe_scaled[i] = w.D / 100.0;
  ms.snow_density[i] = w.rho_m;
  ms.snowpack_temp[i] = w.Ts > 0.0 ? 0.0 : w.Ts;
  ms.snow_last_air_temp[i] = w.Ta;
}

}  // namespace

void depth_finish(main_state& ms, depth_work* w, int count) {
  for (int c = 0; c < count; ++c)
    if (!w[c].done) depth_compaction(w[c]);
  for (int c = 0; c < count; ++c)
    if (!w[c].done) w[c].conducts = depth_layers(w[c]);
  for (int c = 0; c < count; ++c)
    if (!w[c].done && w[c].conducts) depth_damping(w[c]);
  for (int c = 0; c < count; ++c)
    if (!w[c].done && w[c].conducts) depth_conduction(w[c]);
  for (int c = 0; c < count; ++c)
    if (!w[c].done) depth_store(ms, w[c]);
}

void snow_depth_update(main_state& ms, long i, double L, double Ta, double h, double P, double mbase) {
  depth_work w;
  depth_begin(ms, i, L, Ta, h, P, mbase, w);
  depth_finish(ms, &w, 1);
}

}  // namespace kavro
