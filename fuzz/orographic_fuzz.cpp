// The orographic gauge file against a weather record of 24 hours from
// 2010-07-15 0:00 (the first two bytes move its first hour and length): the
// header, the scan of every hourly line by date, and the lapse rate of the
// first hour.
#include "fuzz_support.h"
#include "hydromet/weather_step.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  kavro_fuzz::write_named("orog.txt", std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  kavro_fuzz::grid_run ms(3, 3, 30.0);
  ms->hmet_begin_year = 2010, ms->hmet_begin_month = 7, ms->hmet_begin_day = 15;
  ms->hmet_begin_hour = data[0] % 25;
  ms->hmet_n_records = 1 + data[1] % 48;
  kavro_fuzz::as_the_driver_runs([&] {
    if (!ms->fs_hmet_orog_gages.open("orog.txt", "r")) return;
    if (!kavro::read_orographic_header(*ms)) return;
    kavro::check_orographic_lines(*ms);
  });
  return 0;
}
