// TIME_SERIES_FILE against a run span: the series read, RELATIVE ones moved
// onto the run's start, every series held against the run from its start
// for 1 to 65,536 minutes (the first two bytes), and looked up at both ends.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  kavro_fuzz::write_named("p.ts", std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
  const double start = 2455378.875;  // 2010-07-01 09:00
  const double end = start + (1.0 + data[0] * 256.0 + data[1]) / 1440.0;
  kavro_fuzz::as_the_driver_runs([&] {
    kavro::read_time_series_file("p.ts");
    if (kavro::error_rec.code != 0) return;
    kavro::shift_relative_time_series(start);
    kavro::warn_of_short_time_series(start, end);
    for (const auto& s : kavro::time_series_list)
      if (s->count() > 0) kavro::time_series_at(*s, start), kavro::time_series_at(*s, end);
  });
  kavro_fuzz::reset_process_state();
  return 0;
}
