// Speed of the hourly snow model: 1,000 x 1,000 cells under snow, seeded
// weather (-10 to +8 C), 24 model hours of the temperature-index model with
// one melt packet, each hour followed by twelve 300 s melt releases. It
// prints cell-hours per second of the per-cell model and of the release
// (one release step counts as a twelfth of a cell-hour), with one thread and
// with all threads, and beside them a plain loop over the same arrays
// measured in the same run: the weather read and swe, the precipitation
// history, the heat deficit, the liquid water, the packet and the waiting
// melt each updated by one multiply-add. Last, the layered pack's rate.
// The set-up writes every array once, as a run's set-up does, so that no
// kernel pays for the first touch of its memory. The state the hours leave
// is hashed for each thread count: the figures are of the same work.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "framework/main_state.h"
#include "hydromet/hydromet_steps.h"
#include "hydromet/snow_model.h"

namespace {

using kavro::main_state;
constexpr long n_cells = 1000L * 1000L;
constexpr int hours = 24;

std::unique_ptr<main_state> make_snowy_grid() {
  auto ms = std::make_unique<main_state>();
  main_state& m = *ms;
  m.n_cells = n_cells;
  m.dx = 30.0;
  m.long_term_on = 1;
  m.nwsrfs_snow_on = 1;
  m.snap_mode_value = 1;
  for (kavro::dvec* v : {&m.swe, &m.swe_scaled, &m.H_Val, &m.ATI_2, &m.D_2, &m.Wq, &m.Wi, &m.snowpack_temp,
                         &m.snow_density, &m.snow_last_air_temp, &m.snow_melt_to_ov, &m.temper_gridded,
                         &m.rh_gridded, &m.pres_gridded, &m.vel_gridded, &m.eff_temp_gridded, &m.snow_mf_max,
                         &m.snow_mf_min, &m.snow_fr_use, &m.snow_tipm, &m.snow_nmf, &m.snow_plwhc, &m.ov_depth,
                         &m.canopy_snow})
    v->allocate(n_cells);
  m.melt_occurred.allocate(n_cells);
  m.SNOW_PRECIP_6HR.allocate(n_cells, 8);
  m.sn_stat.allocate(n_cells, 23);
  m.snap_kavro_params.allocate(n_cells, 11);
  m.Melt_Waves.allocate(m.snap_mode_value, 2, n_cells);
  m.wave.allocate(n_cells, 51, 5);
  m.snow_cell_flags.assign(static_cast<std::size_t>(n_cells + 1), 0);
  for (kavro::dvec* v : {&m.swe, &m.swe_scaled, &m.H_Val, &m.ATI_2, &m.D_2, &m.Wq, &m.Wi, &m.snowpack_temp,
                         &m.snow_density, &m.snow_last_air_temp, &m.snow_melt_to_ov, &m.ov_depth})
    std::fill(v->begin(), v->end(), 0.0);
  std::fill(m.melt_occurred.begin(), m.melt_occurred.end(), 0);
  std::fill(m.sn_stat.data(), m.sn_stat.data() + m.sn_stat.cell_count(), 0.0);
  std::fill(m.SNOW_PRECIP_6HR.data(), m.SNOW_PRECIP_6HR.data() + m.SNOW_PRECIP_6HR.cell_count(), 0.0);
  // The release's clock: armed, due now, a 300 s step, an event running.
  m.time_tol = 1.1574074074074074e-07;
  m.melt_interval_days = 300.0 / 86400.0;
  m.now = m.next_melt_time = 2454547.0;
  m.last_melt_time = m.now - m.melt_interval_days;
  m.melt_release_armed = 1;
  m.runoff_active = 1;
  std::mt19937 gen(5u);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (long i = 1; i <= n_cells; ++i) {
    m.swe[i] = 0.05 + 0.1 * unit(gen);
    m.swe_scaled[i] = 5.0 * m.swe[i];
    m.temper_gridded[i] = -10.0 + 18.0 * unit(gen);
    m.rh_gridded[i] = 40.0 + 50.0 * unit(gen);
    m.pres_gridded[i] = 1000.0;
    m.vel_gridded[i] = 5.0 * unit(gen);
    m.snow_mf_max[i] = 6.0, m.snow_mf_min[i] = 2.0, m.snow_fr_use[i] = 1.0, m.snow_tipm[i] = 0.5;
    m.snow_nmf[i] = 3.6, m.snow_plwhc[i] = 0.04;
    double* p = m.snap_kavro_params[i];
    p[3] = 3.0, p[4] = 0.67, p[5] = 40.0, p[6] = 10.0, p[7] = 0.05, p[8] = 3600.0, p[9] = 0.3, p[11] = 0.077;
  }
  m.hmet_record.month = 3, m.hmet_record.day = 25;
  return ms;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct rates {
  double model = 0, release = 0, plain = 0, layered = 0;
  std::uint64_t state = 0;  // hash of the snow and surface state after the hours
};

// FNV-1a over the bits of every cell's pack, its records, waiting melt,
// surface depth and packets, cell by cell.
std::uint64_t state_hash(main_state& m) {
  std::uint64_t h = 1469598103934665603ULL;
  const auto add = [&h](double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 8; ++b) h = (h ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ULL;
  };
  for (long i = 1; i <= n_cells; ++i) {
    for (const kavro::dvec* v : {&m.swe, &m.D_2, &m.Wq, &m.Wi, &m.ATI_2, &m.snow_melt_to_ov, &m.ov_depth,
                                 &m.snow_density, &m.snowpack_temp, &m.swe_scaled, &m.snow_last_air_temp, &m.H_Val})
      add((*v)[i]);
    add(m.melt_occurred[i]);
    add(m.snow_cell_flags[static_cast<std::size_t>(i)]);
    for (long k = 1; k <= 11; ++k) add(m.snap_kavro_params[i][k]);
    for (long j = 1; j <= m.snap_mode_value; ++j) add(m.Melt_Waves[j][1][i]), add(m.Melt_Waves[j][2][i]);
  }
  return h;
}

rates measure(int threads) {
  omp_set_num_threads(threads);
  auto ms = make_snowy_grid();
  main_state& m = *ms;
  rates r;
  // The plain loop runs after every model hour, so both see the same load of
  // the machine. Its multiply-adds keep every value (factor 1, addend -0 from
  // where the compiler cannot see them) so that the model's state is the same.
  volatile double opaque_one = 1.0, opaque_zero = -0.0;
  const double one = opaque_one, zero = opaque_zero;
  double t_model = 0, t_release = 0, t_plain = 0;
  for (int h = 0; h < hours; ++h) {
    m.snow_melt_present = 0;
    auto t0 = std::chrono::steady_clock::now();
    kavro::snow_cell_model(m, 3600.0, *kavro::month_day_offset(3, 25));
    t_model += seconds_since(t0);
    if (m.snow_melt_present == 1 && m.melt_release_armed == 0) {
      // The snow step arms the release again when melt waits.
      m.melt_release_armed = 1;
      m.next_melt_time = m.now;
      m.last_melt_time = m.now - m.melt_interval_days;
    }
    t0 = std::chrono::steady_clock::now();
    for (int step = 0; step < 12; ++step) {
      m.now = m.next_melt_time;
      kavro::snowmelt_release_step(m);
    }
    t_release += seconds_since(t0);
    // The plain loop: the same arrays, one multiply-add each.
    t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static)
    for (long i = 1; i <= n_cells; ++i) {
      const double T = std::fabs(m.temper_gridded[i] + m.rh_gridded[i] * 1e-6 + m.vel_gridded[i] * 1e-6);
      m.swe[i] = m.swe[i] * one + zero * T;
      m.SNOW_PRECIP_6HR[i][1] = m.SNOW_PRECIP_6HR[i][1] * one + zero;
      m.D_2[i] = m.D_2[i] * one + zero * T;
      m.Wq[i] = m.Wq[i] * one + zero;
      m.Melt_Waves[1][1][i] = m.Melt_Waves[1][1][i] * one + zero;
      m.snow_melt_to_ov[i] = m.snow_melt_to_ov[i] * one + zero;
    }
    t_plain += seconds_since(t0);
  }
  r.model = n_cells * static_cast<double>(hours) / t_model;
  r.release = n_cells * static_cast<double>(hours) / t_release;
  r.plain = n_cells * static_cast<double>(hours) / t_plain;
  r.state = state_hash(m);
  // The layered pack, fresh calls of one hour.
  const long layered_cells = n_cells / 10;
  auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(static)
  for (long i = 1; i <= layered_cells; ++i) {
    m.sn_stat[i][21] = 0.0;
    kavro::snowpack_layer_step(m, i, 0.1, m.temper_gridded[i], m.rh_gridded[i], m.vel_gridded[i]);
  }
  r.layered = static_cast<double>(layered_cells) / seconds_since(t0);
  return r;
}

}  // namespace

int main() {
  // Every processor this program may use: the library's default thread
  // count leaves out the ones that other work keeps busy, which would make
  // the "all threads" figures depend on the load when the bench starts.
  const int all = omp_get_num_procs();
  const rates one = measure(1);
  const rates many = measure(all);
  std::printf("snow model, %ld cells x %d hours (cell-hours per second)\n", n_cells, hours);
  std::printf("%-28s %14s %14s %9s\n", "", "1 thread", "all threads", "speed-up");
  const auto line = [](const char* name, double a, double b) {
    std::printf("%-28s %14.4g %14.4g %9.2f\n", name, a, b, b / a);
  };
  line("snow_cell_model", one.model, many.model);
  line("melt release (12 steps/h)", one.release, many.release);
  line("plain loop", one.plain, many.plain);
  line("layered pack (calls/s)", one.layered, many.layered);
  std::printf("model: plain loop / model per cell-hour on 1 thread %.2f (target at most 4)\n", one.plain / one.model);
  std::printf("release: plain loop / release per cell-hour on 1 thread %.2f (target at most 2)\n",
              one.plain / one.release);
  std::printf("speed-up of the model / of the plain loop %.2f, of the release %.2f (target at least 0.8)\n",
              (many.model / one.model) / (many.plain / one.plain),
              (many.release / one.release) / (many.plain / one.plain));
  std::printf("state hash, 1 thread %016llx, all threads %016llx (%s)\n", static_cast<unsigned long long>(one.state),
              static_cast<unsigned long long>(many.state), one.state == many.state ? "equal" : "DIFFERENT");
  std::printf("threads: %d\n", all);
  return 0;
}
