// Writing a 2,000 x 2,000 grid, every cell active, in each map layout, beside
// the same values written with one fprintf("%f ") per value in the same run.
// Seconds are the best of three; the ratios are the figures that matter
// (target: text layouts at most 0.4, the binary frame at most 0.05).
//
// Then the cost of the per-step output check: once per time step the run
// driver asks every output of the run whether a write to it failed
// (check_all_files: a pointer test for each file slot of the run record, one
// ferror for each open output). Timed with every slot closed and with a
// run's usual outputs open (summary, outlet hydrograph, channel hotstarts,
// cell, channel and lake series, two map datasets: 12 files), beside a
// reference of what a step costs anyway, measured in the same run: one
// triad over the 10,000 cells of a 100 x 100 grid (d = a + r b, the least a
// step of such a grid does per process). CPU time of this thread per call,
// the best of five batches; the ratio is the figure that matters.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "cpu_timer.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/one_based.h"
#include "framework/run_files.h"
#include "input/ascii_map.h"
#include "output/grid_writers.h"

namespace {

using kavro::dvec;
using kavro::imat;

constexpr int rows = 2000, cols = 2000;

double best_of_three(const std::string& path, const char* mode, const std::function<void(std::FILE*)>& write) {
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (f == nullptr) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      std::exit(1);
    }
    write(f);
    std::fclose(f);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// CPU ns per call of `body`, the best of five batches of `calls` calls.
template <class Body>
double ns_per_call(long calls, Body&& body) {
  double best = 1e300;
  for (int batch = 0; batch < 5; ++batch) {
    const double t0 = kavro_bench::thread_cpu_ns();
    for (long k = 0; k < calls; ++k) body();
    best = std::min(best, (kavro_bench::thread_cpu_ns() - t0) / static_cast<double>(calls));
  }
  return best;
}

// The per-step output check against the triad reference; false when an
// output cannot be created.
bool bench_output_check(const std::filesystem::path& dir) {
  using M = kavro::main_state;
  auto ms = std::make_unique<M>();
  kavro::file_wrapper M::*const outputs[] = {
      &M::fs_summary,          &M::outlet_hydro_file, &M::fs_chan_hotstart_out, &M::chan_hotstart_q_out_file,
      &M::fs_out_hyd,          &M::fs_out_celldepdis, &M::fs_lake_out,          &M::chan_depth_file,
      &M::chan_discharge_file, &M::chan_stage_file,   &M::fs_map_dataset_0,     &M::fs_map_dataset_1,
  };
  constexpr long calls = 200000;
  long whole = 0;
  const double closed_ns = ns_per_call(calls, [&] { whole += kavro::check_all_files(*ms) ? 1 : 0; });
  int n_open = 0;
  for (auto member : outputs) {
    kavro::file_wrapper& f = (*ms).*member;
    const std::string name = (dir / ("output" + std::to_string(n_open) + ".txt")).string();
    if (!f.open(name, "w")) {
      std::fprintf(stderr, "cannot create %s\n", name.c_str());
      return false;
    }
    std::fputs("a row\n", f.fp);
    ++n_open;
  }
  const double open_ns = ns_per_call(calls, [&] { whole += kavro::check_all_files(*ms) ? 1 : 0; });
  constexpr std::size_t cells = 100 * 100;
  std::vector<double> a(cells, 0.01), b(cells, 0.002), d(cells, 0.0);
  volatile double r = 0.5;
  double sink = 0.0;
  const double triad_ns = ns_per_call(2000, [&] {
    const double rr = r;
    for (std::size_t k = 0; k < cells; ++k) d[k] = a[k] + rr * b[k];
    sink += d[cells / 2];
  });
  std::printf("per-step output check (check_all_files), CPU time per call, best of five\n");
  std::printf("  %-30s %9.1f ns\n", "every slot closed", closed_ns);
  std::printf("  %-30s %9.1f ns\n", (std::to_string(n_open) + " outputs open").c_str(), open_ns);
  std::printf("  %-30s %9.1f ns (reference)\n", "triad over 10,000 cells", triad_ns);
  std::printf("  check / reference              %9.4f with %d outputs open (%ld checks whole, %.0f)\n",
              open_ns / triad_ns, n_open, whole, sink > 0.0 ? 1.0 : 0.0);
  return true;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("kavro_bench_maps_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  imat mask{"mask"};
  mask.allocate(rows, cols);
  dvec values{"values"};
  values.allocate(static_cast<long>(rows) * cols);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= cols; ++c) mask[r][c] = 1;
  // Depths of a few centimetres to a few metres with full six-decimal tails.
  for (long k = 1; k <= values.size(); ++k) values[k] = 0.001 * static_cast<double>((k * 7919) % 1000003) / 3.0;
  const kavro::grid_frame g{&mask, 20000, 0, 20000, 0, rows, cols, 10};
  kavro::row_buffer buf;

  const double reference = best_of_three((dir / "reference.txt").string(), "w", [&](std::FILE* f) {
    long n = 0;
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) std::fprintf(f, "%f ", values[++n]);
      std::fputc('\n', f);
    }
  });
  struct layout {
    const char* name;
    const char* mode;
    std::function<void(std::FILE*)> write;
    double target;
  };
  const layout layouts[] = {
      {"ESRI ASCII grid", "w", [&](std::FILE* f) { kavro::write_esri_ascii_grid(f, g, values, buf); }, 0.4},
      {"ASCII map", "w", [&](std::FILE* f) { kavro::write_ascii_map(f, mask, 20000, 0, 20000, 0, rows, cols, values); },
       0.4},
      {"ASCII dataset frame", "w", [&](std::FILE* f) { kavro::write_dataset_frame(f, 1.0, g, values, false, buf); }, 0.4},
      {"binary dataset frame", "wb", [&](std::FILE* f) { kavro::write_dataset_frame(f, 1.0, g, values, true, buf); },
       0.05},
  };
  std::printf("map writers, %d x %d grid, best of three\n", rows, cols);
  std::printf("  %-22s %8.3f s (reference: one fprintf(\"%%f \") per value)\n", "reference", reference);
  for (const layout& l : layouts) {
    const double t = best_of_three((dir / "layout.out").string(), l.mode, l.write);
    std::printf("  %-22s %8.3f s  ratio %.3f  (target <= %.2f)\n", l.name, t, t / reference, l.target);
  }
  const bool checked = bench_output_check(dir);
  std::filesystem::remove_all(dir);
  return checked ? 0 : 1;
}
