// Node counts of channel links bounded by the arrays they index: the counts
// come from the channel input file, so a loop over the nodes of a link stays
// inside every [node][link] array it touches.
#pragma once

#include <algorithm>

#include "framework/main_state.h"

namespace kavro {

namespace channel_nodes_detail {
// `n` nodes of `link`, bounded by every array (indexed [node][link]...).
template <class... A>
long bounded(const main_state& ms, long link, long n, const A&... arrays) {
  if (link < 1 || link > ms.nx.size()) return 0;
  if (((link > arrays.size2()) || ...)) return 0;
  ((n = std::min<long>(n, arrays.size1())), ...);
  return std::max(0L, n);
}
}  // namespace channel_nodes_detail

// The number of nodes of `link` that exist in all of `arrays` (each indexed
// [node][link]...): 0 for a link outside the network or an array.
template <class... A>
long nodes_within(const main_state& ms, long link, const A&... arrays) {
  const long n = link >= 1 && link <= ms.nx.size() ? ms.nx[link] : 0;
  return channel_nodes_detail::bounded(ms, link, n, arrays...);
}

// The nodes of `link` as the channel file made it, those a channel lake has
// taken over among them (their beds, and what lies on them, stay under the
// lake until it gives them back), bounded by `arrays` as nodes_within is.
template <class... A>
long network_nodes_within(const main_state& ms, long link, const A&... arrays) {
  long n = link >= 1 && link <= ms.nx.size() ? ms.nx[link] : 0;
  if (ms.lakes_on && link >= 1 && link <= ms.og_nx1.size()) n = std::max<long>(n, ms.og_nx1[link]);
  return channel_nodes_detail::bounded(ms, link, n, arrays...);
}

}  // namespace kavro
