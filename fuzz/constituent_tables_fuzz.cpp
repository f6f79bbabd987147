// The constituent inputs on a 3 x 4 grid of 10 m: the contaminant block of
// the mapping table with each contaminant's index map, and the nutrient
// model's aquatic environment file with its cell ID map. The input is the
// mapping table, then "\n%%%\n" and the index maps c1.idx and c2.idx, the
// aquatic environment file aq.env and its cell map aq.idx.
#include <array>

#include "fuzz_support.h"
#include "input/contaminant_tables.h"
#include "input/map_table_format.h"
#include "transport/nutrient_seams.h"
#include "transport/nutrient_setup.h"

namespace {

constexpr const char* file_names[] = {"t.cmt", "c1.idx", "c2.idx", "aq.env", "aq.idx"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro_fuzz::write_parts(data, size, file_names);
  kavro_fuzz::grid_run ms(3, 4, 10.0);
  ms->mapping_table_on = 1;
  ms->mapping_table_path = "t.cmt";
  std::unique_ptr<kavro::nsm_model> nsm = kavro::nsm_model_init();
  kavro_fuzz::as_the_driver_runs([&] {
    kavro::index_map_names("t.cmt");
    std::array<kavro::checked_array_2d<double>, 8> columns{
        kavro::checked_array_2d<double>{"c1"}, kavro::checked_array_2d<double>{"c2"},
        kavro::checked_array_2d<double>{"c3"}, kavro::checked_array_2d<double>{"c4"},
        kavro::checked_array_2d<double>{"c5"}, kavro::checked_array_2d<double>{"c6"},
        kavro::checked_array_2d<double>{"c7"}, kavro::checked_array_2d<double>{"c8"}};
    std::array<kavro::checked_array_2d<double>*, 8> dest{};
    for (std::size_t k = 0; k < dest.size(); ++k) dest[k] = &columns[k];
    kavro::read_contaminant_tables(*ms, dest);
    kavro::error_rec = kavro::error_record{};
    nsm->aquatic_env.file_name = "aq.env";
    ms->nsm = nsm.get();
    kavro::read_aquatic_env(*ms);
  });
  ms->nsm = nullptr;
  return 0;
}
