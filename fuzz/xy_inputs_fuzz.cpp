// The boundary files of a nested run read on a 3 x 4 grid: point files by
// cell number and by coordinates, the stream hydrographs of an outer run and
// the stream time series. The first byte picks the reader; the rest is the
// file; for the stream time series, a part after "\n%%%\n" is the time
// series file the stream points bind, read first as a project reads it.
#include "fuzz_support.h"
#include "output/xy_boundary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int pick = data[0] % 6;
  const char* const names[] = {"x.txt", "ts.txt"};
  kavro_fuzz::write_parts(data + 1, size - 1, names);
  kavro_fuzz::grid_run ms(3, 4, 10.0);
  kavro::xy_input& xy = ms->project_params.xy_input;
  kavro_fuzz::as_the_driver_runs([&] {
    switch (pick) {
      case 0: xy.read_point_file("x.txt", "overland", "XY_OV_DEPTH", kavro::xy_point_set::ov, true); break;
      case 1: xy.read_point_file("x.txt", "groundwater", "XY_GW_HEAD", kavro::xy_point_set::gw, true); break;
      case 2:
        xy.read_point_file("x.txt", "groundwater", "XY_GW_HEAD_INTERP", kavro::xy_point_set::gw_interp, false);
        break;
      case 3:
        xy.read_point_file("x.txt", "overland", "XY_OV_DEPTH_INTERP", kavro::xy_point_set::ov_interp, false);
        break;
      case 4: xy.read_stream_hydrographs("x.txt"); break;
      default:
        kavro::read_time_series_file("ts.txt");
        xy.read_stream_timeseries("x.txt");
        break;
    }
  });
  return 0;
}
