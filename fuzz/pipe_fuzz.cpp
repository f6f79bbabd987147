// The pipe network file of the storm sewer and the storm drains, and the
// grid pipe file that lays its leaky pipes under the cells of a 3 x 4 grid
// of 10 m. The input is the network file, then "\n%%%\n" and the grid pipe
// file. The network is read by the sewer's rules and by the drain's; a
// network that both accept has its grid pipe file read.
#include "channel/pipe_file.h"
#include "fuzz_support.h"

namespace {

constexpr const char* file_names[] = {"pipes.txt", "pipes.gpi"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavro_fuzz::write_parts(data, size, file_names);
  kavro_fuzz::grid_run ms(3, 4, 10.0);
  kavro_fuzz::as_the_driver_runs([&] {
    kavro::pipe_network_cards cards[2];
    int result[2] = {-1, -1};
    for (int drain = 0; drain < 2; ++drain) {
      kavro::error_rec = kavro::error_record{};
      kavro::file_wrapper f;
      if (!f.open("pipes.txt", "r")) return;
      result[drain] = kavro::read_pipe_network_file(f, "pipes.txt", drain == 1, cards[drain]);
    }
    if (result[0] != 0) return;
    const int n_links = cards[0].n_links();
    kavro::ivec pipes{"pipes"};
    pipes.allocate(n_links);
    for (int l = 1; l <= n_links; ++l) pipes[l] = cards[0].links[static_cast<std::size_t>(l)].pipes;
    int num_cells = 0, max_pipes = 0;
    kavro::ivec in_cell{"ncellsingrid"};
    kavro::imat link{"link"}, node{"node"}, gnum{"gnum"};
    kavro::dmat pct{"pct"};
    kavro::file_wrapper g;
    if (!g.open("pipes.gpi", "r")) return;
    kavro::error_rec = kavro::error_record{};
    kavro::read_grid_pipe_file(*ms, g, "pipes.gpi", n_links, pipes,
                               {num_cells, max_pipes, in_cell, link, node, gnum, pct});
  });
  return 0;
}
