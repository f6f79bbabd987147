// Set-up of the drain network: its pipe file and grid pipe file, the checks
// that make one pass over its links in number order carry every flow to an
// outlet, the cells of its junctions and nodes, its output file, and the
// join of its outlets to channel nodes and superjunctions.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "channel/channel_steps.h"
#include "channel/pipe_file.h"
#include "channel/pipe_networks.h"
#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "input/run_control_checks.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"
#include "input/setup_lines.h"

namespace kavro {
namespace {

// Link order, junction roles and 666 targets. The drains route in one pass
// over the links in number order, so each junction drains through at most
// one link, no link starts where an earlier link ends, and every junction
// that is not an outlet starts a link (else its water would stay nowhere).
bool check_drain_cards(const main_state& ms, const pipe_network_cards& cards) {
  // A false result here skips the link loop, and the test after it returns before any junction is
  // looked at. Junction numbers from the cards are used as indexes below only when this check has
  // passed.
  bool ok = check_pipe_junctions(ms, cards, "drain");
  const int nj = cards.n_junctions(), nl = cards.n_links();
  // Slot 0 stays unused because junctions count from 1. After the loop, starts[n] holds the number
  // of the link that leaves junction n, or 0 if none does, which the junction checks below rely
  // on.
  std::vector<int> starts(static_cast<size_t>(nj) + 1, 0);
  for (int l = 1; l <= nl && ok; ++l) {
    const int u = cards.connects[static_cast<size_t>(l)].up, d = cards.connects[static_cast<size_t>(l)].down;
    // Falling junction numbers only draw a warning, since the routing pass follows link numbers
    // and not junction numbers. The two tests below refuse what would break that pass.
    if (d < u) {
      warn(format_string("For link %d upstream junc %d has higher number than downstream junc %d \n"
                         "Junction numbers should increase in the downstream direction \n",
                         l, u, d),
           run_log_file);
    }
    // Each link is compared with the links numbered before it. Say link 1 runs from junction 2 to
    // 3 and link 2 from 1 to 2: at l = 2, m = 1 the down junction 2 equals link 1's up junction,
    // so the network is refused. Link 1 would be routed before link 2 had brought its water to
    // junction 2. With the two numbers swapped the same network passes.
    for (int m = 1; m < l; ++m) {
      if (cards.connects[static_cast<size_t>(m)].up == u) {
        say("invalid network for drains\n");
        say(format_string("Superjunction %d is upstream of more than one link \n", u));
        pipe_file_refusal(cards.path, cards.connects[static_cast<size_t>(l)].line,
                          format_string("junction %d already starts link %d", u, m));
        return false;
      }
      if (cards.connects[static_cast<size_t>(m)].up == d) {
        say("invalid network for drains\n");
        say(format_string("Link %d has higher number than downstream links \n", l));
        say("Link numbers must increase in the downstream direction \n");
        pipe_file_refusal(cards.path, cards.connects[static_cast<size_t>(l)].line,
                          format_string("link %d ends at junction %d, where link %d starts", l, d, m));
        return false;
      }
    }
    starts[static_cast<size_t>(u)] = l;
  }
  if (!ok) return false;
  // Unlike the link loop, which returns at its first refusal, this loop and the inlet loop below
  // only clear ok and go on, so one run reports the refusals of all junctions and inlets together.
  for (int n = 1; n <= nj; ++n) {
    const pipe_junction_card& j = cards.junctions[static_cast<size_t>(n)];
    if (!is_outlet_type(j.type) && starts[static_cast<size_t>(n)] == 0) {
      pipe_file_refusal(cards.path, j.line,
                        format_string("junction %d (type %d) is neither an outlet (999, 888, 666) nor the start of "
                                      "a link: the water it gathers would go nowhere",
                                      n, j.type));
      ok = false;
    }
    if (j.type != outlet_to_superlink) continue;
    // The order of this chain matters. The network must exist and j.i must lie in
    // 1..n_sl_junctions before j.i may index bound, inlet_type and sjunc_area. The area test is
    // written as "not greater than 0" so that a NaN area is refused along with zero and negative
    // ones. connect_drain_outlets later indexes by the same number without testing it again.
    if (ms.storm_sewer_on != 1 || ms.n_sl_junctions < 1) {
      pipe_file_refusal(cards.path, j.line,
                        format_string("junction %d is an outlet into superjunction %d, but the run has no superlink "
                                      "network (card STORM_SEWER)",
                                      n, j.i));
      ok = false;
    } else if (j.i < 1 || j.i > ms.n_sl_junctions) {
      pipe_file_refusal(cards.path, j.line,
                        format_string("junction %d is an outlet into superjunction %d; the superlink network has "
                                      "1..%d",
                                      n, j.i, ms.n_sl_junctions));
      ok = false;
    } else if (ms.bound[j.i] != 0) {
      pipe_file_refusal(cards.path, j.line,
                        format_string("junction %d is an outlet into superjunction %d, which holds a fixed head "
                                      "(type %d) and cannot take water in",
                                      n, j.i, ms.inlet_type[0][j.i]));
      ok = false;
    } else if (!(ms.sjunc_area[j.i] > 0.0)) {
      // The superjunction stores what the drain brings over its plan area.
      pipe_file_refusal(cards.path, j.line,
                        format_string("junction %d is an outlet into superjunction %d, whose plan area %g cannot "
                                      "store the water it brings",
                                      n, j.i, ms.sjunc_area[j.i]));
      ok = false;
    }
  }
  for (int l = 1; l <= nl; ++l) {
    const pipe_link_cards& link = cards.links[static_cast<size_t>(l)];
    // A link has one node more than it has pipes, so a link of 3 pipes is checked at nodes 1 to 4.
    // Nodes without an inlet are passed over, so their cell may lie outside the active grid.
    for (int k = 1; k <= link.pipes + 1; ++k) {
      const pipe_node_card& nd = link.nodes[static_cast<size_t>(k)];
      if (!is_inlet_type(nd.inlet_type) || pipe_cell_at(ms, nd.i, nd.j) >= 1) continue;
      pipe_file_refusal(cards.path, nd.line,
                        format_string("the inlet of node %d of link %d stands at row %d column %d, which is not an "
                                      "active cell of the grid",
                                      k, l, nd.i, nd.j));
      ok = false;
    }
  }
  return ok;
}

// Writes the title and one column label for each outlet junction. The caller must have opened the
// output file, as the stream is used without a test.
void write_drain_output_header(main_state& ms, const drain_network& d) {
  std::FILE* f = ms.drain_output_file.fp;
  std::fputs(ms.qout_cfs_on ? "Outlet Junction Discharges in CFS for overland and channel discharges \n"
                            : "Outlet Junction Discharges in CMS for overland and channel discharges \n",
             f);
  std::fputs(ms.long_term_on ? "   Date            " : "Elasped Time(min)", f);
  for (int i = 1; i <= d.n_junctions; ++i) {
    const int type = d.inlet_type[0][i];
    if (type == outlet_to_cell) std::fprintf(f, "    Junc %d Ov ", i);
    else if (type == outlet_to_channel) std::fprintf(f, "    Junc %d Ch ", i);
    else if (type == outlet_to_superlink) std::fprintf(f, "    Junc %d SL ", i);
    // Pads by the number of digits so that columns keep one width up to four-digit junctions:
    // junction 7 gets three spaces, 42 gets two, 123 gets one and 1000 none.
    if (holds_fixed_head(type)) {
      if (i < 1000) std::fputc(' ', f);
      if (i < 100) std::fputc(' ', f);
      if (i < 10) std::fputc(' ', f);
    }
  }
  std::fputc('\n', f);
}

}  // namespace

// Returns -1 when a card is refused, before any table of the network is allocated. A missing grid
// pipe file is signalled differently, through error_rec with a return of 0, so the caller has to
// test both.
int read_drain_file(main_state& ms, drain_network& d, file_wrapper& pipe_file, file_wrapper& grid_file) {
  pipe_network_cards cards;
  if (read_pipe_network_file(pipe_file, ms.storm_drain_path, true, cards) != 0) return -1;
  if (!check_drain_cards(ms, cards)) return -1;
  const int nj = cards.n_junctions(), nl = cards.n_links(), np = cards.max_pipes;
  d.n_junctions = nj;
  d.n_links = nl;
  d.max_pipes = np;
  // The warning looks at the true largest count, before 1 is added: 2000 passes quietly and 2001
  // warns. With 12 junctions, 11 links and 5 pipes, max_dim ends as 13.
  d.max_dim = std::max({nl, nj, np});
  if (d.max_dim > 2000) warn(format_string("MAX dimension of drain arrays is large. %d \n", d.max_dim), run_log_file);
  d.max_dim += 1;

  // Indexes start at 1 and nodes run to pipes + 1, so 5 pipes need rows 0 to 6, which is np + 2 =
  // 7. Columns serve junctions in some places and links in others, hence the larger of the two
  // counts plus one. Row 0 of inlet_type holds the junction types, the rows from 1 those of the
  // link nodes.
  const long rows = np + 2, cols = std::max(nj, nl) + 1;
  for (ivec* v : {&d.us_junc, &d.ds_junc, &d.nnodes, &d.bound, &d.junct_i, &d.junct_j, &d.drain_junc_gnum})
    v->allocate(cols);
  for (dvec* v : {&d.junc_area, &d.junc_grate_side, &d.junc_grate_dia, &d.junc_ground_elev, &d.junc_invert,
                  &d.junc_head, &d.junc_flow})
    v->allocate(cols);
  for (imat* m : {&d.sec_type, &d.inlet_type, &d.node_i, &d.node_j, &d.node_gnum}) m->allocate(rows, cols);
  for (dmat* m : {&d.grate_sidelength_node, &d.grate_dia_node, &d.As, &d.slink_node_Zinv, &d.slink_node_depth,
                  &d.pipe_dx, &d.M_n, &d.S0, &d.diameter, &d.width, &d.node_ground_elev, &d.Q_node,
                  &d.pipe_conductivity, &d.spacing, &d.multiplier})
    m->allocate(rows, cols);

  for (int n = 1; n <= nj; ++n) {
    const pipe_junction_card& j = cards.junctions[static_cast<size_t>(n)];
    d.junc_ground_elev[n] = j.ground;
    d.junc_invert[n] = j.invert;
    d.junc_area[n] = j.area;
    d.inlet_type[0][n] = j.type;
    d.junct_i[n] = j.i;
    d.junct_j[n] = j.j;
    d.junc_grate_side[n] = j.grate_side;
    d.junc_grate_dia[n] = j.grate_dia;
    d.bound[n] = holds_fixed_head(j.type) ? 1 : 0;
    // The meaning of i and j depends on the type: link and node for a channel outlet,
    // superjunction number in i for a superlink outlet, row and column otherwise. Each branch must
    // therefore find the cell in its own way.
    if (j.type == outlet_to_channel) d.drain_junc_gnum[n] = static_cast<int>(outlet_stream_cell(ms, j.i, j.j, true));
    else if (j.type == outlet_to_superlink) d.drain_junc_gnum[n] = ms.superlink_junc_gnum[j.i];
    else d.drain_junc_gnum[n] = static_cast<int>(pipe_cell_at(ms, j.i, j.j));
  }
  for (int l = 1; l <= nl; ++l) {
    const pipe_link_cards& link = cards.links[static_cast<size_t>(l)];
    d.us_junc[l] = cards.connects[static_cast<size_t>(l)].up;
    d.ds_junc[l] = cards.connects[static_cast<size_t>(l)].down;
    d.nnodes[l] = link.pipes;
    for (int k = 1; k <= link.pipes + 1; ++k) {
      const pipe_node_card& nd = link.nodes[static_cast<size_t>(k)];
      d.node_ground_elev[k][l] = nd.ground;
      d.slink_node_Zinv[k][l] = nd.invert;
      d.As[k][l] = nd.area;
      d.inlet_type[k][l] = nd.inlet_type;
      d.node_i[k][l] = nd.i;
      d.node_j[k][l] = nd.j;
      d.grate_sidelength_node[k][l] = nd.grate_side;
      d.grate_dia_node[k][l] = nd.grate_dia;
      // The checks covered inlet nodes only, so for other nodes this can be a number below 1. Test
      // the inlet type before using it as a cell index.
      d.node_gnum[k][l] = static_cast<int>(pipe_cell_at(ms, nd.i, nd.j));
    }
    for (int k = 1; k <= link.pipes; ++k) {
      const pipe_card& p = link.pipe[static_cast<size_t>(k)];
      d.sec_type[k][l] = p.section;
      d.diameter[k][l] = p.diameter;
      d.width[k][l] = p.width;
      d.S0[k][l] = p.slope;
      d.M_n[k][l] = p.manning_n;
      d.pipe_dx[k][l] = p.length;
      d.pipe_conductivity[k][l] = p.conductivity;
      d.spacing[k][l] = p.spacing;
      d.multiplier[k][l] = p.multiplier;
      // One pipe with a conductivity above 1e-16 is enough to switch tile drainage on for the
      // whole network.
      if (p.conductivity > 1e-16) d.tile_drains_on = 1;
    }
  }
  if (!d.tile_drains_on) return 0;
  // The file is closed here either because no path was given or because the caller could not open
  // it. Only leaky pipes need it, so this is the first place where its absence becomes an error.
  if (!grid_file.is_open()) {
    say("\n Since you have leaky pipes you must include the GRID_PIPE card and grid pipe input file in your project "
        "file");
    error_rec.what = "tile drain grid pipe";
    error_rec.name = ms.drain_grid_pipe_path;
    error_rec.code = 4;
    return 0;
  }
  return read_grid_pipe_file(ms, grid_file, ms.drain_grid_pipe_path, nl, d.nnodes,
                             {d.gpi_num_cells, d.gpi_max_pipes, d.gpi_ncellsingrid, d.gpi_link, d.gpi_node, d.gpi_gnum,
                              d.gpi_pct});
}

// Must run after the superlink network is set up, since the card checks read its junction count,
// fixed heads and plan areas. Failures are left in error_rec for the caller to test.
void setup_drain_network(main_state& ms) {
  // Made before the switch is tested, so a run without drains still has an empty network here and
  // not a null pointer.
  ms.drain = std::make_unique<drain_network>();
  if (ms.storm_drain_on != 1) return;
  drain_network& d = *ms.drain;
  file_wrapper pipe_file, grid_file;
  if (!pipe_file.open(ms.storm_drain_path, "r")) {
    // A missing file is named, with its card and line, in one line.
    if (report_missing_input(ms.run_params, ms.storm_drain_path) ||
        report_unnamed_file(ms.run_params, ms.storm_drain_path, "STORM_DRAIN", "drain pipe input file")) {
      error_rec.code = already_printed_code;
      return;
    }
    error_rec.name = ms.storm_drain_path;
    error_rec.what = "non superlink drain pipe input";
    error_rec.code = 4;
    return;
  }
  // A failed open is only noted at this point, because a network without leaky pipes never reads
  // this file.
  if (!ms.drain_grid_pipe_path.empty() && !grid_file.open(ms.drain_grid_pipe_path, "r"))
    print_setup_line(ms, "\n No non superlink grid pipe file found \n");
  if (read_drain_file(ms, d, pipe_file, grid_file) < 0) {
    error_rec.code = already_printed_code;
    return;
  }
  if (error_rec.code != 0) return;
  if (d.tile_drains_on) {
    // vol_tile_grid is shared with the superlink tiles. It is allocated only if they have not done
    // so already, and the flag then marks it as present.
    if (!ms.superlink_tiles_on) {
      alloc_dvec(ms.vol_tile_grid, ms.n_cells, "vol_tile_grid");
      ms.superlink_tiles_on = 1;
    }
    alloc_dmat(d.drain_tile_flow, d.max_pipes + 1, d.n_links, "drain_tile_flow");
    alloc_dvec(d.drain_Q_tile_grid, ms.n_cells, "drain_Q_tile_grid");
    alloc_dvec(d.drain_vol_tile_grid, ms.n_cells, "drain_vol_tile_grid");
  }
  print_setup_line(ms, format_string("read drain pipe file, %d junctions, %d links\n", d.n_junctions, d.n_links));
  // The output file is opened last because mode "w" empties it: a refused pipe file leaves the
  // output of an earlier run untouched.
  if (ms.drain_output_on) {
    if (!ms.drain_output_file.open(ms.drain_output_path, "w")) {
      if (report_unnamed_file(ms.run_params, ms.drain_output_path, "DRAIN_OUTPUT", "drain output file")) {
        error_rec.code = already_printed_code;
        return;
      }
      error_rec.name = ms.drain_output_path;
      error_rec.what = "drain output";
      error_rec.code = 4;
      return;
    }
    write_drain_output_header(ms, d);
  }
}

// Needs the junction tables that setup_drain_network fills. The allocation helpers here are given
// the highest index used, nj, whereas the allocate calls above are given one more.
void connect_drain_outlets(main_state& ms) {
  if (ms.storm_drain_on != 1 || !ms.drain) return;
  drain_network& d = *ms.drain;
  const long nj = d.n_junctions;
  alloc_ivec(d.chan_con_node, nj, "drain->chan_con_node");
  alloc_ivec(d.chan_con_link, nj, "drain->chan_con_link");
  alloc_dvec(d.junc_chan_wse, nj, "junc_chan_wse");
  alloc_dvec(d.junc_chan_vol, nj, "junc_chan_vol");
  alloc_dvec(d.junc_ov_vol, nj, "junc_ov_vol");
  if (ms.storm_sewer_on) {
    const long ns = ms.n_sl_junctions;
    alloc_dvec(d.q_to_superlink, ns, "drain->q_to_superlink");
    alloc_ivec(d.superlink_junc, nj, "drain->superlink_junc");
    alloc_ivec(d.superlink_drain_junc, ns, "superlink_drain_junc");
  }
  alloc_dvec(d.cell_vol, ms.n_cells, "cell_vol");
  int to_channel = 0, to_cells = 0;
  for (long i = 1; i <= nj; ++i) {
    const int type = d.inlet_type[0][i];
    if (type == outlet_to_channel) {
      d.chan_con_node[i] = d.junct_j[i];
      d.chan_con_link[i] = d.junct_i[i];
      ++to_channel;
    } else if (type == outlet_to_superlink) {
      // The link is kept in both directions: if drain junction 4 empties into superjunction 9,
      // superlink_junc[4] is 9 and superlink_drain_junc[9] is 4. Both arrays exist here because
      // check_drain_cards refuses such an outlet when the run has no superlink network.
      d.superlink_junc[i] = d.junct_i[i];
      d.superlink_drain_junc[d.junct_i[i]] = static_cast<int>(i);
    } else if (type == outlet_to_cell) {
      ++to_cells;
    }
  }
  print_setup_line(ms, format_string("Your drain network has %d channel outlets and %d overland outlets \n",
                                     to_channel, to_cells));
  index_pipe_outlets(ms);
}

}  // namespace kavro
