// The depth update of the snow pack (no layered pack) over a block of
// neighbouring cells at a time, one array per quantity: the cells run side
// by side through the same branch-free arithmetic, so their exponentials do
// not wait on each other. snow_depth_update is the same for one cell.
#pragma once

namespace kavro {

struct main_state;

inline constexpr int depth_block_size = 32;

// The cells first .. first + count - 1 of one depth update. `on` marks the
// cells whose depth is updated (the others keep theirs); for them `L` is the
// stored melt (mm), `Ta` the air temperature (C) and `P` the precipitation of
// the hour (mm). The pack itself is read from the cell arrays.
struct depth_block {
  long first = 0;
  int count = 0;
  bool on[depth_block_size] = {};
  double L[depth_block_size] = {}, Ta[depth_block_size] = {}, P[depth_block_size] = {};
};

// New depth, density, temperature and last air temperature of the marked
// cells of the block, for a step of h hours and the melt base temperature.
void depth_block_update(main_state& ms, const depth_block& b, double h, double mbase);

}  // namespace kavro
