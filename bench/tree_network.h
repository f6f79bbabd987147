// The channel network both channel benches route: a binary tree of `links`
// links of `nodes` nodes each, DX `dx`, laid out in heap order (link l at
// h = links + 1 - l, its downstream link at h / 2), with the link arrays the
// routing and the transport read. Each bench sets the kinds, sections and
// water of its own.
#pragma once

#include "framework/main_state.h"

namespace kavro_bench {

inline void lay_out_tree(kavro::main_state& ms, int links, int nodes, double dx) {
  ms.LINKS = links;
  ms.MAXNODES = nodes + 1;
  ms.max_nodes_per_link = nodes + 2;
  ms.link_dim = links + 1;
  ms.node_link_dim = (links + 1) * (nodes + 2);
  for (kavro::ivec* v :
       {&ms.ltype, &ms.ldex, &ms.nx, &ms.nx1, &ms.og_nx1, &ms.dslink, &ms.ndep, &ms.lake2link})
    v->allocate(links + 1);
  ms.chan_dx.allocate(links + 1);
  ms.uslinks.allocate(links + 1, 3);
  for (int l = 1; l <= links; ++l) {
    ms.ldex[l] = l;
    ms.nx[l] = ms.og_nx1[l] = nodes;
    ms.nx1[l] = nodes + 1;
    ms.chan_dx[l] = dx;
    const int h = links + 1 - l;
    if (h >= 2) {
      const int d = links + 1 - h / 2;
      ms.dslink[l] = d;
      ms.uslinks[d][++ms.ndep[d]] = l;
    }
  }
}

}  // namespace kavro_bench
