// Speed of the nutrient soil-surface exchange: 10^6 cells of one soil layer,
// a limit of 1 g per pair and call. It prints the exchange's cell rate on
// one thread and on all threads beside a plain loop, measured in the same
// run, that reads the same five top-layer pool values and adds to the same
// ten accumulator rows.
#include <omp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>

#include "framework/main_state.h"
#include "transport/nutrient_seams.h"
#include "transport/nutrient_soil.h"

namespace {

using kavro::main_state;

constexpr long cells = 1000000;
constexpr int repeats = 20;

// Up to 1 g of what a pool has on offer.
double one_gram(double a, double, double) { return std::min(a, 1.0); }

// The five partner pairs: pool label, species offset.
constexpr std::array<std::array<int, 2>, 5> pairs = {{{2, 2}, {3, 1}, {4, 3}, {8, 5}, {10, 4}}};

struct exchange_run {
  std::unique_ptr<kavro::nsm_model> model = kavro::nsm_model_init();
  std::unique_ptr<main_state> ms = std::make_unique<main_state>();
  kavro::dvec rain{"rain"};

  exchange_run() {
    ms->nsm = model.get();
    ms->nutrients_on = ms->soil_contam_on = 1;
    ms->first_nsm_constituent = 1;
    ms->n_cells = cells;
    kavro::nsm_soil_alloc(model->soil, cells, 1);
    ms->ov_uptake_cell_mass.add_rows(kavro::nsm_pool_count, cells);
    ms->soil_to_ov_mass.add_rows(kavro::nsm_pool_count, cells);
    rain.allocate(cells);
    const double top[5] = {10.0, 4.0, 2.0, 1.0, 0.5};
    for (size_t k = 0; k < pairs.size(); ++k) {
      double** rows = model->soil.pools[static_cast<size_t>(pairs[k][0]) + 1];
      for (long i = 1; i <= cells; ++i) rows[i][1] = top[k] * (1.0 + 1e-7 * static_cast<double>(i));
    }
  }
};

// The plain loop: the same reads and adds, nothing else.
void plain_loop(main_state& ms) {
  const long b = ms.first_nsm_constituent;
  std::array<double* const*, 5> pool{};
  std::array<double*, 5> to_surface{}, from_soil{};
  for (size_t k = 0; k < pairs.size(); ++k) {
    pool[k] = ms.nsm->soil.pools[static_cast<size_t>(pairs[k][0]) + 1];
    to_surface[k] = ms.ov_uptake_cell_mass[b + pairs[k][1]];
    from_soil[k] = ms.soil_to_ov_mass[b + pairs[k][0]];
  }
#pragma omp parallel for schedule(static)
  for (long i = 1; i <= cells; ++i) {
    for (size_t k = 0; k < pairs.size(); ++k) {
      const double x = std::min(pool[k][i][1], 1.0);
      to_surface[k][i] += x;
      from_soil[k][i] += x;
    }
  }
}

// Cells per second of `f` over `repeats` calls, after one warm-up call.
template <class F>
double cell_rate(F f) {
  f();
  const auto a = std::chrono::steady_clock::now();
  for (int r = 0; r < repeats; ++r) f();
  const auto b = std::chrono::steady_clock::now();
  return static_cast<double>(cells) * repeats / std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main() {
  exchange_run run;
  main_state& ms = *run.ms;
  // Every processor this program may use: the library's default thread
  // count leaves out the ones that other work keeps busy, which would make
  // the "all threads" figures depend on the load when the bench starts.
  const int all = omp_get_num_procs();
  std::printf("nutrient soil exchange, %ld cells, one layer, limit 1 g, %d calls\n", cells, repeats);
  bool met = true;
  for (int threads : {1, all}) {
    omp_set_num_threads(threads);
    const double exchange = cell_rate([&] { kavro::nsm_soil_exchange_cells(ms, 1.0 / 288, run.rain, one_gram); });
    const double plain = cell_rate([&] { plain_loop(ms); });
    const double ratio = exchange / plain;
    met = met && ratio >= 0.7;
    std::printf("  %2d thread(s): exchange %8.1f Mcells/s, plain loop %8.1f Mcells/s, ratio %.2f (target >= 0.70)\n",
                threads, exchange / 1e6, plain / 1e6, ratio);
  }
  std::printf("  target %s\n", met ? "met" : "NOT met");
  return 0;
}
