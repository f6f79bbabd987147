// Set-up of the superlink network: its pipe file and grid pipe file, the
// refinement of its reaches (card SUPERLINK_C_OPT), the cells of its
// junctions and nodes, its output locations and flow log, and the join of
// its outlets to the channel nodes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "channel/channel_steps.h"
#include "channel/pipe_file.h"
#include "channel/pipe_hydraulics.h"
#include "channel/pipe_networks.h"
#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/event_volumes.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "input/run_control_checks.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"
#include "input/location_lists.h"
#include "input/setup_lines.h"

namespace kavro {
namespace {

// The computational nodes and pipes of one superlink.
struct comp_link {
  // Slot 0 of each vector goes unused so that indices match the file's numbering. The reach count
  // N is taken elsewhere as pipes.size() - 1, so nodes must keep N + 2 slots and pipes N + 1.
  std::vector<pipe_node_card> nodes;  // 1..N+1
  std::vector<pipe_card> pipes;       // 1..N
  // Each cut in refine has to update both maps, because they are the only link back from a file
  // number to its place among the computational nodes and pipes.
  std::vector<int> otc_node;          // file node -> computational node (1..n+1)
  std::vector<int> otc_pipe;          // file pipe -> computational pipe (1..n)
};

// A node between a and b at share t of the way: ground and invert
// interpolated, no inlet.
pipe_node_card between(const pipe_node_card& a, const pipe_node_card& b, double t) {
  pipe_node_card n;
  // Share 0 gives a and share 1 gives b: with grounds 10 and 8 and t = 0.25 the new ground is 9.5.
  n.ground = a.ground + t * (b.ground - a.ground);
  n.invert = a.invert + t * (b.invert - a.invert);
  // The new node has no line of its own in the file, so it borrows that of a; the order of the
  // arguments therefore matters beyond the sign of t.
  n.line = a.line;
  return n;
}

// The reaches of one superlink: as read, or refined so that the first and
// last reaches are short (the free ends of a superlink need short reaches to
// carry their end conditions). A superlink of one pipe is always cut: its
// end flows are those of one reach, and only nodes inside it tie them to
// the water it holds. Without SUPERLINK_C_OPT it becomes four equal reaches.
comp_link refine(const pipe_link_cards& l, bool c_opt, int number, main_state& ms) {
  const int n = l.pipes;
  comp_link c;
  // Both copies include the unused slot 0, so l.pipe must hold exactly slots 0..n; a longer vector
  // would later be counted as extra reaches.
  c.nodes.assign(l.nodes.begin(), l.nodes.end());
  c.pipes.assign(l.pipe.begin(), l.pipe.end());
  c.otc_node.resize(static_cast<size_t>(n) + 2);
  c.otc_pipe.resize(static_cast<size_t>(n) + 1);
  // The maps start as the identity, which is already right for a superlink that is returned uncut.
  for (int k = 1; k <= n + 1; ++k) c.otc_node[static_cast<size_t>(k)] = k;
  for (int k = 1; k <= n; ++k) c.otc_pipe[static_cast<size_t>(k)] = k;
  if (!c_opt && n != 1) return c;
  if (n == 1) {
    const double lp = l.pipe[1].length;
    // The end length steps with a quarter of the pipe: a 500 m pipe (125) gets 10 m ends, a 300 m
    // pipe (75) 2 m and a 160 m pipe (40) 1 m.
    const double end = lp / 4 > 100 ? 10.0 : lp / 4 > 50 ? 2.0 : 1.0;
    std::vector<double> pieces;
    // The limit of six end lengths keeps each middle piece at least as long as an end. A 500 m
    // pipe becomes 10, four of 120, and 10; a 5 m pipe falls short of 6 and is cut into four of
    // 1.25.
    if (c_opt && lp >= 6 * end) pieces = {end, (lp - 2 * end) / 4, (lp - 2 * end) / 4, (lp - 2 * end) / 4,
                                 (lp - 2 * end) / 4, end};
    else pieces = {lp / 4, lp / 4, lp / 4, lp / 4};
    const size_t m = pieces.size();
    c.nodes.assign(m + 2, {});
    // Each piece starts as a full copy of the file's pipe, keeping its section, slope and
    // roughness; only the length is replaced below.
    c.pipes.assign(m + 1, l.pipe[1]);
    c.nodes[1] = l.nodes[1];
    c.nodes[m + 1] = l.nodes[2];
    double run = 0.0;
    for (size_t k = 1; k <= m; ++k) {
      c.pipes[k].length = pieces[k - 1];
      run += pieces[k - 1];
      // The share is measured from the start of the whole pipe. For 500 m in six pieces node 2
      // stands at 10/500 = 0.02 and node 3 at 130/500 = 0.26. The last node is skipped because it
      // was copied from the file with its own data.
      if (k < m) c.nodes[k + 1] = between(l.nodes[1], l.nodes[2], run / lp);
    }
    c.otc_node[1] = 1;
    // The file's second node is now the last one: node 7 after six pieces, node 5 after four. File
    // pipe 1 maps to its first piece.
    c.otc_node[2] = static_cast<int>(m) + 1;
    c.otc_pipe[1] = 1;
    return c;
  }
  double total = 0.0;
  for (int k = 1; k <= n; ++k) total += l.pipe[static_cast<size_t>(k)].length;
  // d is 5 % of the superlink's length held within 1 to 10 m, and no longer than either end pipe.
  // A total of 300 m gives 15, held to 10; if the first pipe is 8 m, d is 8 and that pipe stays
  // whole.
  const double d = std::min({std::clamp(0.05 * total, 1.0, 10.0), l.pipe[1].length,
                             l.pipe[static_cast<size_t>(n)].length});
  // Cutting only beyond 2 d leaves a remainder longer than the new end reach: with d = 10 a 30 m
  // pipe becomes 10 and 20, while a 20 m pipe is left alone.
  if (c.pipes[1].length > 2 * d) {
    const double first = c.pipes[1].length;
    // The node goes in at slot 2, just after the first node, and its pipe copy likewise; the
    // original length is kept in `first` because the share and the remainder both need it.
    c.nodes.insert(c.nodes.begin() + 2, between(c.nodes[1], c.nodes[2], d / first));
    c.pipes.insert(c.pipes.begin() + 2, c.pipes[1]);
    c.pipes[1].length = d;
    c.pipes[2].length = first - d;
    // Everything downstream of the cut moves up by one. File pipe 1 keeps index 1, which is now
    // its short piece.
    for (int k = 2; k <= n + 1; ++k) ++c.otc_node[static_cast<size_t>(k)];
    for (int k = 2; k <= n; ++k) ++c.otc_pipe[static_cast<size_t>(k)];
    print_setup_line(ms, format_string("Your first node in Superlink %d is greater than %lf from the SuperNode \n",
                                       number, 2 * d));
    print_setup_line(ms, format_string("KAVRO has added a new node %lf m from the beginnig of this pipe  \n \n", d));
  }
  // This index is taken after the first cut, which may have lengthened the list. One-pipe
  // superlinks have returned above, so this is a different file pipe from the one cut there.
  const size_t last = c.pipes.size() - 1;
  if (c.pipes[last].length > 2 * d) {
    const double len = c.pipes[last].length;
    // The new node stands d upstream of the last node.
    c.nodes.insert(c.nodes.begin() + static_cast<long>(last) + 1,
                   between(c.nodes[last + 1], c.nodes[last], d / len));
    // The long piece stays at its old index and the short one is appended, so no pipe mapping
    // changes and only the last file node moves. Two file pipes cut at both ends give file nodes
    // 1, 2, 3 at 1, 3, 5 and file pipes 1, 2 at 1, 3.
    c.pipes.push_back(c.pipes[last]);
    c.pipes[last].length = len - d;
    c.pipes[last + 1].length = d;
    ++c.otc_node[static_cast<size_t>(n) + 1];
    print_setup_line(ms, format_string("Your last node in Superlink %d is greater than %lf from the SuperNode \n",
                                       number, 2 * d));
    print_setup_line(ms, format_string("KAVRO has added a new node %lf m from the beginnig of this pipe  \n \n", d));
  }
  return c;
}

// Checks that need the network and the grid: the cells of node inlets, and
// ends of superlinks whose section has a critical and a normal depth.
bool check_superlink_cards(const main_state& ms, const pipe_network_cards& cards) {
  // The result is gathered rather than returned at once, so that one run reports the refusals of
  // junctions, nodes and end pipes together.
  bool ok = check_pipe_junctions(ms, cards, "superlink");
  for (int l = 1; l <= cards.n_links(); ++l) {
    const pipe_link_cards& link = cards.links[static_cast<size_t>(l)];
    for (int k = 1; k <= link.pipes + 1; ++k) {
      const pipe_node_card& nd = link.nodes[static_cast<size_t>(k)];
      if (is_inlet_type(nd.inlet_type) && pipe_cell_at(ms, nd.i, nd.j) < 1) {
        pipe_file_refusal(cards.path, nd.line,
                          format_string("the inlet of node %d of superlink %d stands at row %d column %d, which is "
                                        "not an active cell of the grid",
                                        k, l, nd.i, nd.j));
        ok = false;
      }
    }
    // The step jumps from the first pipe straight to the last: five pipes give k = 1 and 5, two
    // give 1 and 2. The lower bound of 1 on the step keeps a one-pipe superlink from looping
    // forever.
    for (int k = 1; k <= link.pipes; k += std::max(link.pipes - 1, 1)) {
      const pipe_card& p = link.pipe[static_cast<size_t>(k)];
      if (p.section == pipe_arch) {
        pipe_file_refusal(cards.path, p.line,
                          format_string("pipe %d ends superlink %d, and an arch has no critical or normal depth "
                                        "for the end of a superlink; use a circle or a box there",
                                        k, l));
        ok = false;
      }
    }
  }
  return ok;
}

// The output locations of the network, read once the network is known.
bool read_superlink_locations(main_state& ms) {
  if (ms.superlink_junc_location_on) {
    read_superlink_junc_locations(ms);
    // The reader reports failure through the error record, so this has to be looked at before its
    // count and entries are used.
    if (error_rec.stop) return false;
    for (int k = 1; k <= ms.n_sl_junc_locations; ++k) {
      if (ms.sjunc[k] >= 1 && ms.sjunc[k] <= ms.n_sl_junctions) continue;
      say(format_string(
          "Error: entry %d of the superjunction location file %s, line %d, names superjunction %d; "
          "the network has 1..%d.\n",
          k, ms.superlink_junc_location_path.c_str(), list_entry_line(ms.superlink_junc_location_path, k, 1),
          ms.sjunc[k], ms.n_sl_junctions));
      return false;
    }
  }
  if (ms.superlink_node_location_on) {
    read_superlink_node_locations(ms);
    if (error_rec.stop) return false;
    for (int k = 1; k <= ms.n_sl_node_locations; ++k) {
      const int l = ms.sl_link[k], n = ms.sl_node[k];
      // The link is tested first because nnodes is indexed by it below.
      const bool link_ok = l >= 1 && l <= ms.n_sl_links;
      // Nodes are numbered here as in the pipe file, not after refinement: nnodes holds the file's
      // pipe count, so a superlink of 3 file pipes accepts nodes 1 to 4 even when it was cut into
      // more reaches.
      if (link_ok && n >= 1 && n <= ms.nnodes[l] + 1) continue;
      say(
          format_string("Error: entry %d of the superlink node location file %s, line %d, names node %d of "
                        "superlink %d, which the network does not have.\n",
                        k, ms.superlink_node_location_path.c_str(),
                        list_entry_line(ms.superlink_node_location_path, k, 2), n, l));
      return false;
    }
  }
  return true;
}

}  // namespace

// Turns a row and column into a cell number, with 0 for a place outside the grid or the active
// cells. Callers rely on that 0, testing for less than 1 instead of checking the bounds
// themselves.
long pipe_cell_at(const main_state& ms, long i, long j) {
  if (i < 1 || j < 1 || i > ms.rows || j > ms.cols || ms.mask.empty()) return 0;
  if (i > ms.mask.size1() || j > ms.mask.size2()) return 0;
  const long c = ms.mask[i][j];
  return c >= 1 && c <= ms.n_cells ? c : 0;
}

// Searches the table of stream cells for the grid cell that carries a channel link's node. Several
// cells may carry the same node: `last` chooses between the first and the last match in table
// order, and 0 means that none was found.
long outlet_stream_cell(const main_state& ms, int link, int node, bool last) {
  long found = 0;
  for (long s = 1; s <= ms.n_gst_cells && s <= ms.gst_ncellsingrid.size(); ++s) {
    // The second bound keeps the entry count from running past the table's columns.
    for (long e = 1; e <= ms.gst_ncellsingrid[s] && e <= ms.gst_link.size2(); ++e) {
      if (ms.gst_link[s][e] != link || ms.gst_node[s][e] != node) continue;
      if (!last) return ms.gst_gnum[s][e];
      found = ms.gst_gnum[s][e];
    }
  }
  return found;
}

// Checks the junctions of either pipe network and carries on after a refusal, so that each faulty
// junction is named. The tests of an outlet into a channel go from coarse to fine, and a failed
// one skips the rest, because the later ones index channel arrays by the link number.
bool check_pipe_junctions(const main_state& ms, const pipe_network_cards& cards, const char* network) {
  bool ok = true;
  std::vector<int> upstream_of(static_cast<size_t>(cards.n_junctions()) + 1, 0);
  // Holds one link that starts at each junction, the highest numbered if there are several, and 0
  // if none does; it serves both as the test and as the source of the line number.
  for (int l = 1; l <= cards.n_links(); ++l) upstream_of[static_cast<size_t>(cards.connects[l].up)] = l;
  for (int n = 1; n <= cards.n_junctions(); ++n) {
    const pipe_junction_card& j = cards.junctions[static_cast<size_t>(n)];
    // The solver gathers outlet flow only from the downstream ends of superlinks, so water at a
    // link starting from an outlet would not be passed on.
    if (is_outlet_type(j.type) && upstream_of[static_cast<size_t>(n)] != 0) {
      pipe_file_refusal(cards.path, cards.connects[static_cast<size_t>(upstream_of[static_cast<size_t>(n)])].line,
                        format_string("link %d starts at junction %d, an outlet (type %d); an outlet can only end "
                                      "links",
                                      upstream_of[static_cast<size_t>(n)], n, j.type));
      ok = false;
    }
    // Outlets into channels are left out because their i and j are a channel link and node, not a
    // row and column.
    if (is_inlet_type(j.type) || j.type == outlet_to_cell) {
      if (pipe_cell_at(ms, j.i, j.j) < 1) {
        pipe_file_refusal(cards.path, j.line,
                          format_string("junction %d (type %d) stands at row %d column %d, which is not an active "
                                        "cell of the grid",
                                        n, j.type, j.i, j.j));
        ok = false;
      }
    }
    if (j.type != outlet_to_channel) continue;
    // Zero stands for a link or node that was not found; both may be zero, and then both messages
    // appear before the refusal.
    if (j.i == 0 || j.j == 0) {
      const bool drain = std::string(network) == "drain";
      if (j.j == 0)
        say(format_string(drain ? "Drain outlet channel node not found, at superjunction %d\n"
                                : "Superlink outlet channel node not found, at superjunction %d\n",
                          n));
      if (j.i == 0)
        say(format_string(drain ? "Drain outlet channel link not found, at superjunction %d\n"
                                : "Superlink outlet channel link not found, at superjunction %d\n",
                          n));
      say(drain ? "Check your drain input file to insure that superlink outlets\n"
                : "Check your superlink input file to insure that superlink outlets\n");
      say("terminate on stream arcs.\n");
      pipe_file_refusal(cards.path, j.line, format_string("outlet %d names channel link %d node %d", n, j.i, j.j));
      ok = false;
      continue;
    }
    if (ms.channel_on != 1 || ms.LINKS < 1) {
      pipe_file_refusal(cards.path, j.line,
                        format_string("junction %d is an outlet into channel link %d node %d, but the run routes "
                                      "no channels",
                                      n, j.i, j.j));
      ok = false;
      continue;
    }
    // The link's range comes before nx[j.i] in the condition, and the message repeats that guard,
    // so the node count is read only for a link that exists.
    if (j.i < 1 || j.i > ms.LINKS || j.j < 1 || j.j > ms.nx[j.i]) {
      pipe_file_refusal(cards.path, j.line,
                        format_string("outlet %d names channel link %d node %d; the channel network has links 1..%d%s",
                                      n, j.i, j.j, ms.LINKS,
                                      j.i >= 1 && j.i <= ms.LINKS
                                          ? format_string(" and link %d nodes 1..%d", j.i, ms.nx[j.i]).c_str()
                                          : ""));
      ok = false;
      continue;
    }
    if (!is_ordinary_link(ms.ltype[j.i])) {
      pipe_file_refusal(cards.path, j.line,
                        format_string("outlet %d discharges into link %d, a lake or structure link; pipes must "
                                      "end on a link that routes its own nodes",
                                      n, j.i));
      ok = false;
    }
  }
  return ok;
}

// Reads and checks the cards, refines the superlinks, then sizes and fills the network's tables. A
// return of -1 means a reader or check refused the input. A missing grid pipe file instead returns
// 0 with the error record set, so the caller must look at both.
int read_superlink_file(main_state& ms, file_wrapper& pipe_file, file_wrapper& grid_file) {
  pipe_network_cards cards;
  if (read_pipe_network_file(pipe_file, ms.storm_sewer_path, false, cards) != 0) return -1;
  if (!check_superlink_cards(ms, cards)) return -1;
  const int nj = cards.n_junctions(), nl = cards.n_links(), np = cards.max_pipes;
  ms.n_sl_junctions = nj;
  ms.n_sl_links = nl;
  ms.superlink_max_dim = std::max({nl, nj, np});
  // The limit is tested on the bare dimension, before the padding is added.
  if (ms.superlink_max_dim > 2000)
    warn("MAX dimension of superlink arrays too big.  Problem with read routine.\n", run_log_file);
  ms.superlink_max_dim += 3;

  std::vector<comp_link> links(static_cast<size_t>(nl) + 1);
  int max_comp = 0;
  for (int l = 1; l <= nl; ++l) {
    // Refinement comes before the tables are allocated, because their rows depend on the largest
    // reach count it produces.
    links[static_cast<size_t>(l)] = refine(cards.links[static_cast<size_t>(l)], ms.superlink_c_opt_on != 0, l, ms);
    max_comp = std::max(max_comp, static_cast<int>(links[static_cast<size_t>(l)].pipes.size()) - 1);
  }
  // With 3 links, 4 junctions and 10 file pipes the dimension is 10 + 3 = 13; if refinement gives
  // up to 12 reaches it becomes max(13, 12) + 1 = 14.
  if (ms.superlink_c_opt_on) ms.superlink_max_dim = std::max(ms.superlink_max_dim, max_comp) + 1;
  // The solver sizes its node arrays from this count, so it must be the refined maximum and not
  // the file's.
  ms.superlink_max_pipes = max_comp;

  // Tables: rows are nodes 0..N+1 (pipes 1..N), columns 0..max(J, L)+1.
  const long rows = max_comp + 2, cols = std::max(nj, nl) + 1, file_rows = np + 2;
  for (ivec* v : {&ms.us_sjunc, &ms.ds_sjunc, &ms.nnodes, &ms.superlink_cnodes}) v->allocate(cols);
  for (ivec* v : {&ms.bound, &ms.superjunct_i, &ms.superjunct_j, &ms.superlink_junc_gnum}) v->allocate(cols);
  for (dvec* v : {&ms.sjunc_ground_elev, &ms.sjunc_invert, &ms.sjunc_area, &ms.grate_sidelength_sjunc,
                  &ms.grate_dia_sjunc, &ms.sjunc_head, &ms.sjunc_flow, &ms.link_us_invert, &ms.link_ds_invert})
    v->allocate(cols);
  for (imat* m : {&ms.sec_type, &ms.inlet_type, &ms.superlink_node_i, &ms.superlink_node_j, &ms.superlink_node_gnum})
    m->allocate(rows, cols);
  for (dmat* m : {&ms.node_ground_elev, &ms.slink_node_Zinv, &ms.As, &ms.grate_sidelength_node, &ms.grate_dia_node,
                  &ms.Q_node, &ms.slink_node_depth, &ms.M_n, &ms.S0, &ms.diameter, &ms.width,
                  &ms.superlink_pipe_conductivity, &ms.drain_spacing, &ms.drain_multiplier, &ms.dxc})
    m->allocate(rows, cols);
  // These three tables are indexed by file pipe or file node, so their rows follow the file's
  // largest pipe count.
  ms.pipe_dx.allocate(file_rows, cols);
  ms.otc_node.allocate(file_rows, cols);
  ms.otc_pipe.allocate(file_rows, cols);

  for (int n = 1; n <= nj; ++n) {
    const pipe_junction_card& j = cards.junctions[static_cast<size_t>(n)];
    ms.sjunc_ground_elev[n] = j.ground;
    ms.sjunc_invert[n] = j.invert;
    ms.sjunc_area[n] = j.area;
    // Nodes start at row 1, which leaves row 0 of this table free for the junction types; the
    // solver reads them from there.
    ms.inlet_type[0][n] = j.type;
    ms.superjunct_i[n] = j.i;
    ms.superjunct_j[n] = j.j;
    ms.grate_sidelength_sjunc[n] = j.grate_side;
    ms.grate_dia_sjunc[n] = j.grate_dia;
    // A flagged junction gets its head as given in the junction matrix instead of a continuity
    // equation, and its storage is left out of the network's volume.
    ms.bound[n] = holds_fixed_head(j.type) ? 1 : 0;
    // For an outlet into a channel i and j name a link and node, so the cell comes from the stream
    // table; for the others they are row and column. A 0 here makes the solver skip the junction's
    // inlet.
    ms.superlink_junc_gnum[n] = j.type == outlet_to_channel ? outlet_stream_cell(ms, j.i, j.j, false)
                                                            : pipe_cell_at(ms, j.i, j.j);
  }
  int leaky = 0;
  for (int l = 1; l <= nl; ++l) {
    const pipe_link_cards& file = cards.links[static_cast<size_t>(l)];
    const comp_link& c = links[static_cast<size_t>(l)];
    const int n = static_cast<int>(c.pipes.size()) - 1;
    ms.us_sjunc[l] = cards.connects[static_cast<size_t>(l)].up;
    ms.ds_sjunc[l] = cards.connects[static_cast<size_t>(l)].down;
    // Two counts are kept: nnodes is the number of pipes in the file, superlink_cnodes the number
    // of reaches that are solved. Mixing them up goes unnoticed until a superlink has been cut.
    ms.nnodes[l] = file.pipes;
    ms.superlink_cnodes[l] = n;
    for (int k = 1; k <= file.pipes; ++k) ms.pipe_dx[k][l] = file.pipe[static_cast<size_t>(k)].length;
    for (int k = 1; k <= file.pipes + 1; ++k) ms.otc_node[k][l] = c.otc_node[static_cast<size_t>(k)];
    for (int k = 1; k <= file.pipes; ++k) ms.otc_pipe[k][l] = c.otc_pipe[static_cast<size_t>(k)];
    for (int k = 1; k <= n + 1; ++k) {
      const pipe_node_card& nd = c.nodes[static_cast<size_t>(k)];
      ms.node_ground_elev[k][l] = nd.ground;
      ms.slink_node_Zinv[k][l] = nd.invert;
      ms.As[k][l] = nd.area;
      ms.inlet_type[k][l] = nd.inlet_type;
      ms.superlink_node_i[k][l] = nd.i;
      ms.superlink_node_j[k][l] = nd.j;
      ms.grate_sidelength_node[k][l] = nd.grate_side;
      ms.grate_dia_node[k][l] = nd.grate_dia;
      ms.superlink_node_gnum[k][l] = static_cast<int>(pipe_cell_at(ms, nd.i, nd.j));
    }
    for (int k = 1; k <= n; ++k) {
      const pipe_card& p = c.pipes[static_cast<size_t>(k)];
      ms.sec_type[k][l] = p.section;
      ms.diameter[k][l] = p.diameter;
      ms.width[k][l] = p.width;
      ms.S0[k][l] = p.slope;
      ms.M_n[k][l] = p.manning_n;
      ms.dxc[k][l] = p.length;
      ms.superlink_pipe_conductivity[k][l] = p.conductivity;
      ms.drain_spacing[k][l] = p.spacing;
      ms.drain_multiplier[k][l] = p.multiplier;
      // One pipe with a conductivity above zero is enough to call for the grid pipe file and the
      // tile arrays.
      if (p.conductivity > 0) leaky = 1;
    }
    ms.link_us_invert[l] = ms.slink_node_Zinv[1][l];
    ms.link_ds_invert[l] = ms.slink_node_Zinv[n + 1][l];
  }
  // The flag is only raised here and not cleared, so a network without leaky pipes leaves it as it
  // was.
  if (leaky) ms.superlink_tiles_on = 1;
  if (!leaky) return 0;
  if (!grid_file.is_open()) {
    say("\n Since you have leaky pipes you must include the GRID_PIPE card and grid pipe input file in your project "
        "file");
    error_rec.what = "tile drain grid pipe";
    error_rec.name = ms.grid_pipe_path;
    error_rec.code = 4;
    return 0;
  }
  // The grid pipe reader is given the file's pipe counts, not the refined ones.
  return read_grid_pipe_file(ms, grid_file, ms.grid_pipe_path, nl, ms.nnodes,
                             {ms.gpi_num_cells, ms.gpi_max_pipes, ms.gpi_ncellsingrid, ms.gpi_link, ms.gpi_node,
                              ms.gpi_gnum, ms.gpi_pct});
}

// Sets up the network in an order that later steps depend on: the pipe file gives the counts, the
// tile arrays are sized from them, and the output locations are checked against them. Failures are
// left in the error record, with already_printed_code where the message is out already.
void setup_superlink(main_state& ms) {
  ms.superlink_active = 0;
  if (ms.storm_sewer_on != 1) return;
  file_wrapper pipe_file, grid_file;
  if (!pipe_file.open(ms.storm_sewer_path, "r")) {
    // A missing file is named, with its card and line, in one line.
    if (report_missing_input(ms.run_params, ms.storm_sewer_path) ||
        report_unnamed_file(ms.run_params, ms.storm_sewer_path, "STORM_SEWER", "superlink input file")) {
      error_rec.code = already_printed_code;
      return;
    }
    error_rec.name = ms.storm_sewer_path;
    error_rec.what = "superlink input";
    error_rec.code = 4;
    return;
  }
  // An absent grid pipe file is only noted at this point; it becomes an error in
  // read_superlink_file once a leaky pipe is found.
  if (!ms.grid_pipe_path.empty() && !grid_file.open(ms.grid_pipe_path, "r"))
    print_setup_line(ms, "\n No grid pipe file found \n");
  const int result = read_superlink_file(ms, pipe_file, grid_file);
  if (result < 0) {
    error_rec.code = already_printed_code;
    return;
  }
  // Catches the failure that came back with a result of 0, before any array is sized from the
  // tables.
  if (error_rec.code != 0) return;
  if (ms.superlink_tiles_on) {  // only this network's pipes have set it so far
    // Indexed by reach, then superlink. The solver adds tile inflow only when this array is not
    // empty, so allocating it is what switches that inflow on.
    alloc_dmat(ms.superlink_tile_flow, ms.superlink_max_pipes + 2, ms.n_sl_links + 1, "superlink_tile_flow");
    alloc_dvec(ms.Q_tile_grid, ms.n_cells, "Q_tile_grid");
    alloc_dvec(ms.vol_tile_grid, ms.n_cells, "vol_tile_grid");
    alloc_dvec(ms.tilerecharge_to_gw, ms.n_cells, "tilerecharge_to_gw");
  }
  print_setup_line(ms, format_string("read superlink pipe file, %d junctions, %d links\n", ms.n_sl_junctions,
                                     ms.n_sl_links));
  if (ms.n_sl_junctions > 10000)
    warn("Your superlink network has more than 10,000 superjunctions, expect your model to be very slow \n", run_log_file);
  if (ms.superlink_max_pipes > 10000)
    warn("Your superlink network has more than 10,000 nodes, expect your model to be very slow \n", run_log_file);
  if (ms.n_sl_links > 10000)
    warn("Your superlink network has more than 10,000 links, expect your model to be very slow \n", run_log_file);
  if (!read_superlink_locations(ms)) {
    error_rec.code = already_printed_code;
    return;
  }
  // The flow log is written at every step of the run.
  if (!ms.superlink_flows_file.open("superlink_flows.out", "w")) {
    say("Can't open file superlink_flows.out'\n");
    error_rec.code = already_printed_code;
    return;
  }
  // The columns match the line superlink_route writes at each step: call number, volume in, volume
  // out, and both divided by the time step.
  std::fputs("Call# VtoSL VtoKAVRO   QtoSL    QtoKAVRO \n", ms.superlink_flows_file.fp);
}

// Prepares the exchange between the network and its surroundings. It needs the junction count from
// setup_superlink and must run before the first routing step, which writes into these arrays.
void connect_superlink_outlets(main_state& ms) {
  if (ms.storm_sewer_on != 1) return;
  const long nj = ms.n_sl_junctions;
  for (ivec* v : {&ms.superlink_chan_con_node, &ms.superlink_chan_con_link}) v->allocate(nj + 1);
  for (dvec* v : {&ms.sjunc_chan_wse, &ms.superlink_chan_vol, &ms.sjunc_vol_to_ov}) v->allocate(nj + 1);
  alloc_dvec(ms.superlink_cell_vol, ms.n_cells, "superlink_cell_vol");
  // One slot per channel node lets outlets that share a node see each other's pending water.
  // Without this array the solver falls back on the volume of the single junction.
  if (ms.channel_on == 1 && ms.node_link_dim > 0)
    alloc_dvec(ms.superlink_node_slot_vol, ms.node_link_dim, "superlink_node_slot_vol");
  for (long j = 1; j <= nj; ++j) {
    if (ms.inlet_type[0][j] != outlet_to_channel) continue;
    // The junction card holds the channel link in i and the node in j, hence the crossed look of
    // these two lines.
    ms.superlink_chan_con_node[j] = ms.superjunct_j[j];
    ms.superlink_chan_con_link[j] = ms.superjunct_i[j];
  }
  index_pipe_outlets(ms);
}

}  // namespace kavro
