// The uniform-rain plane of the calibration tests: its grids, its project
// "p.prj" and the list "params.txt" of its one key [N].
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace kavro_test {

// A plane of `rows` x `cols` cells of 10 m, all active, its outlet at the
// south-east corner: the ground 100 m there, rising 0.05 m a row northwards
// and 0.02 m a column westwards; a uniform storm of 60 mm/h for 10 minutes,
// the roughness the key [N]; `extra_cards` (whole lines) go at the end.
inline void write_uniform_plane(const std::filesystem::path& dir, int rows, int cols, int tot_time, int threads,
                                const std::string& extra_cards = "") {
  const std::string header = "north: " + std::to_string(rows * 10) + "\nsouth: 0\neast: " + std::to_string(cols * 10) +
                             "\nwest: 0\nrows: " + std::to_string(rows) + "\ncols: " + std::to_string(cols) + "\n";
  std::string mask = header, ground = header;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= cols; ++c) {
      char z[32];
      std::snprintf(z, sizeof z, "%.2f", 100.0 + 0.05 * (rows - r) + 0.02 * (cols - c));
      mask += c == 1 ? "1" : " 1";
      ground += (c == 1 ? "" : " ") + std::string(z);
    }
    mask += "\n";
    ground += "\n";
  }
  write_file(dir / "mask.asc", mask);
  write_file(dir / "elev.asc", ground);
  write_file(dir / "p.prj", "KAVROPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nROWS " + std::to_string(rows) +
                                "\nCOLS " + std::to_string(cols) + "\nGRIDSIZE 10\nTOT_TIME " + std::to_string(tot_time) +
                                "\nTIMESTEP 2\nHYD_FREQ 2\nOUTROW " + std::to_string(rows) + "\nOUTCOL " +
                                std::to_string(cols) +
                                "\nOUTSLOPE 0.005\nMANNING_N [N]\nPRECIP_UNIF\nRAIN_INTENSITY 60\nRAIN_DURATION 10\n"
                                "START_DATE 2020 5 1\nSTART_TIME 10 0\nNUM_THREADS " +
                                std::to_string(threads) + "\nSUMMARY summary.txt\nOUTLET_HYDRO outlet.txt\n" + extra_cards);
  write_file(dir / "params.txt", "1\n[N] \"%.10lf\"\n");
}

}  // namespace kavro_test
