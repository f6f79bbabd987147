// The parts of the channel input that lie on the grid: the grid-stream file
// (which cells each channel node shares) and the channel lakes with their
// search cells, rating curves and initial extent.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "channel/chan_input.h"
#include "channel/chan_input_parts.h"
#include "channel/lake_rating.h"
#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/readers.h"

namespace kavro {
namespace {

// Active cell number at (row, col), 0 outside the grid or inactive.
int cell_at(const main_state& ms, int row, int col) {
  // The bounds are tested before the lookup because callers pass row and column just as they were
  // read, negative numbers included.
  if (row < 1 || col < 1 || row > ms.mask.size1() || col > ms.mask.size2()) return 0;
  const int c = ms.mask[row][col];
  return c >= 1 && c <= ms.n_cells ? c : 0;
}

// Returns false in every case, so a caller can refuse and return in one statement. The text is
// empty where the chan_file checks were already given the offending line.
bool refuse_gst(const std::string& file, const std::string& text) {
  say(text);
  error_rec.code = 200;
  error_rec.name = file;
  return false;
}

}  // namespace

// Goes over the loaded lines in two passes. The first takes the NUMNODES counts, which size the
// matrices; the second follows the CELLIJ cards and fills one row per stream cell from the
// LINKNODE cards after each. The n-th NUMNODES card belongs to the n-th CELLIJ card by order
// alone, which is why the numbers of both are compared at the end.
bool read_grid_stream_file(main_state& ms) {
  chan_file f;
  f.ms = &ms;
  f.name = ms.project_params.stream_cell;
  f.load(ms.fs_stream_cell);
  std::string first = f.lines.empty() ? std::string() : f.lines[0].raw, token;
  pop_token(first, token);
  if (token.rfind("GRIDSTREAMFILE", 0) != 0)
    return refuse_gst(f.name, format_string("Error: the grid-stream file %s does not begin with GRIDSTREAMFILE.\n",
                                            f.name.c_str()));
  if (f.lines.size() < 2 || f.lines[1].code != 42)
    return refuse_gst(f.name, "The second card in the grid-stream file must be STREAMCELLS\n"
                              "File format error, program terminating.\n");
  std::string rest = f.lines[1].rest;
  // Each stream cell is a cell of the grid: at most every active cell.
  if (!f.get_int(rest, ms.n_gst_cells, 1, std::max(ms.n_cells, 1), "STREAMCELLS", f.lines[1]) ||
      !f.nothing_follows(rest, f.lines[1])) {
    ms.n_gst_cells = 0;
    return refuse_gst(f.name, "");
  }
  alloc_ivec(ms.gst_ncellsingrid, std::max(ms.n_gst_cells, 1), "gst_ncellsingrid");
  int s = 0;
  ms.max_gst_nodes = 0;
  const chan_line& count_line = f.lines[1];
  for (const chan_line& l : f.lines) {
    if (l.code != 44) continue;
    rest = l.rest;
    int n = 0;
    if (!f.check_range(++s, 1, ms.n_gst_cells, "stream cell of NUMNODES", l) ||
        !f.get_int(rest, n, 0, chan_limit::cell_nodes, "NUMNODES", l) || !f.nothing_follows(rest, l))
      continue;
    ms.gst_ncellsingrid[s] = n;
    ms.max_gst_nodes = std::max(ms.max_gst_nodes, n);
  }
  // Stops before the matrices are allocated, because their column count rests on the values just
  // read.
  if (f.n_bad) return refuse_gst(f.name, "");
  // The matrices are rectangular, as wide as the largest stream cell needs. With NUMNODES 2, 5 and
  // 1 they are 3 by 5, and the third cell uses one column of its row.
  const long rows = ms.n_gst_cells, cols = std::max(ms.max_gst_nodes, 1);
  for (imat* m : {&ms.gst_link, &ms.gst_node, &ms.gst_gnum, &ms.gst_row, &ms.gst_col})
    alloc_imat_zero(*m, rows, cols, m->name());
  for (dmat* m : {&ms.gst_pct, &ms.gst_sac_weight, &ms.gst_Vlat}) alloc_dmat_zero(*m, rows, cols, m->name());
  const int numnodes_cards = s;
  s = 0;
  int entry = 1, row = 0, col = 0, cell = 0;
  // LINKNODE cards given per stream cell, and the CELLIJ line of each.
  std::vector<int> filled(static_cast<std::size_t>(ms.n_gst_cells) + 1, 0);
  std::vector<const chan_line*> cell_line(static_cast<std::size_t>(ms.n_gst_cells) + 1, &count_line);
  for (const chan_line& l : f.lines) {
    rest = l.rest;
    if (l.code == 43) {
      row = col = 0;
      if (f.get_int(rest, row, INT_MIN, INT_MAX, "CELLIJ row", l) &&
          f.get_int(rest, col, INT_MIN, INT_MAX, "CELLIJ column", l) && f.nothing_follows(rest, l, 2)) {
        cell = cell_at(ms, row, col);
        if (cell == 0) f.bad(l, format_string("CELLIJ %d %d is outside the grid or not an active cell", row, col));
      }
      // A surplus CELLIJ card sets s to 0, so the LINKNODE cards after it are turned away by the s
      // == 0 test and nothing is written past the last row.
      if (!f.check_range(++s, 1, ms.n_gst_cells, "stream cell of CELLIJ", l)) s = 0;
      if (s > 0) cell_line[static_cast<std::size_t>(s)] = &l;
      entry = 1;
    } else if (l.code == 45) {
      int link = 0, node = 0;
      double pct = 0;
      if (s == 0) {
        f.bad(l, "LINKNODE before the CELLIJ card of its cell");
        continue;
      }
      // The share of the node's length that lies in the cell.
      const bool ok =
          f.check_range(entry, 1, ms.gst_ncellsingrid[s], "LINKNODE entry (beyond NUMNODES)", l) &&
          f.get_int(rest, link, 1, ms.LINKS, "LINKNODE link", l) &&
          f.get_int(rest, node, 1, ms.nx[link], "LINKNODE node", l) &&
          f.get_real(rest, pct, 0.0, 1.0, "LINKNODE fraction", l) && f.nothing_follows(rest, l, 3);
      // The checks above stop at the first failure, so nx[link] is read only once link is in
      // range. A refused card leaves entry where it was, and the stream cell can then come up
      // short when filled is compared with its NUMNODES.
      if (!ok) continue;
      ms.gst_link[s][entry] = link;
      ms.gst_node[s][entry] = node;
      ms.gst_pct[s][entry] = pct;
      ms.gst_gnum[s][entry] = cell;
      ms.gst_row[s][entry] = row;
      ms.gst_col[s][entry] = col;
      filled[static_cast<std::size_t>(s)] = entry;
      ++entry;
    }
  }
  // Every entry a NUMNODES card declares must be filled: an empty one would
  // join its cell to link 0, whose node spacing of 0 divides the lateral flow.
  if (numnodes_cards != ms.n_gst_cells || s != ms.n_gst_cells)
    f.bad(count_line, format_string("STREAMCELLS %d, but the file has %d CELLIJ and %d NUMNODES cards",
                                    ms.n_gst_cells, s, numnodes_cards));
  for (int k = 1; k <= std::min(s, numnodes_cards); ++k) {
    const int want = ms.gst_ncellsingrid[k], got = filled[static_cast<std::size_t>(k)];
    if (got != want)
      f.bad(*cell_line[static_cast<std::size_t>(k)],
            format_string("stream cell %d has %d LINKNODE cards, its NUMNODES card %d", k, got, want));
  }
  if (f.n_bad) return refuse_gst(f.name, "");
  if (!ms.quiet && ms.tool_mode != 1)
    print_message("Finished reading non-orthogonal channel information from gst file.\n");
  return true;
}

namespace {

void allocate_lakes(main_state& ms, int max_numpts, int max_numrate) {
  const long nl = ms.n_lakes + 1;
  alloc_lake_search(ms.lake_search, nl, std::max(max_numpts, 1));
  for (ivec* v : {&ms.numpts, &ms.lake_cells, &ms.yes_static_lake, &ms.yes_defined_curve_lake, &ms.numrate,
                  &ms.rating_warned})
    alloc_ivec(*v, nl, v->name());
  alloc_ivec(ms.lake2link, ms.link_dim, "lake2link");
  alloc_ivec(ms.lake_mask, ms.n_cells, "lake_mask");
  alloc_ivec(ms.new_flooded_grid, ms.n_cells, "new_flooded_grid");
  for (dvec* v : {&ms.minwse, &ms.initwse, &ms.maxwse, &ms.lake_volume, &ms.cumulative_lake_evap,
                  &ms.prevlake_volume, &ms.lake_volume_last_chan, &ms.lake_area, &ms.lake_elev, &ms.lake_in_dv,
                  &ms.lake_out_dv})
    alloc_dvec(*v, nl, v->name());
  alloc_dmat_zero(ms.pct_flooded, ms.max_nodes_per_link, ms.link_dim, "pct_flooded");
  alloc_imat_zero(ms.status_node, ms.max_nodes_per_link, ms.link_dim, "status_node");
  if (max_numrate > 0) {
    for (dmat* m : {&ms.lake_rate_elev, &ms.lake_rate_area, &ms.lake_rate_volume})
      alloc_dmat_zero(*m, nl, max_numrate, m->name());
  }
  // Mlake and calc_loss get their elements only with losses on, so the code below tests
  // lake_loss_on or Mlake.empty() before it indexes them.
  if (ms.lake_loss_on == 1) {
    alloc_dvec(ms.Mlake, nl, "Mlake");
    alloc_ivec(ms.calc_loss, nl, "calc_loss");
  }
}

// NUMRATE n: the next n lines hold elevation, volume and area.
bool read_rating(main_state& ms, chan_file& f, size_t& i, int lake, int n) {
  // i comes in at the NUMRATE card and goes out at the last line used, so the loop in read_lakes
  // resumes after the table. One bad value ends the reading of the whole table.
  for (int p = 1; p <= n; ++p) {
    if (++i >= f.lines.size()) {
      f.bad(f.lines.back(), format_string("the file ends within the %d NUMRATE lines of lake %d", n, lake));
      return false;
    }
    std::string rest = f.lines[i].raw;
    double e = 0, v = 0, a = 0;
    const chan_line& l = f.lines[i];
    if (!f.get_real(rest, e, -chan_limit::elevation, chan_limit::elevation, "NUMRATE elevation", l) ||
        !f.get_real(rest, v, 0.0, HUGE_VAL, "NUMRATE volume", l) || !f.get_real(rest, a, 0.0, HUGE_VAL, "NUMRATE area", l))
      return false;
    ms.lake_rate_elev[lake][p] = e;
    ms.lake_rate_volume[lake][p] = v;
    ms.lake_rate_area[lake][p] = a;
  }
  return true;
}

// NUMPTS n: n row/column pairs on the lines that follow, as many to a line
// as the lines hold (ten to a line, or all n on one). A line that holds
// more pairs than remain, half a pair, or a value that is not a whole
// number is refused, naming the line.
bool read_search_cells(main_state& ms, chan_file& f, size_t& i, int lake, int n) {
  // With n = 25, lines of 10, 10 and 5 pairs are accepted; a third line of 6 is refused because
  // only 25 - 20 = 5 remain.
  int p = 0;
  while (p < n) {
    if (++i >= f.lines.size()) {
      f.bad(f.lines.back(), format_string("the file ends within the %d NUMPTS cells of lake %d (%d read)", n, lake, p));
      return false;
    }
    const chan_line& l = f.lines[i];
    std::string rest = l.raw, token;
    int values = 0;
    // Counting uses up the copy in scan and leaves rest whole for the reads below.
    for (std::string scan = rest; pop_token(scan, token);) ++values;
    if (values == 0) continue;
    if (values % 2 != 0) {
      f.bad(l, format_string("the NUMPTS cells of lake %d are row column pairs, and the line holds %d values", lake,
                             values));
      return false;
    }
    const int pairs = values / 2;
    if (pairs > n - p) {
      f.bad(l, format_string("%d pairs where %d remain of the %d NUMPTS cells of lake %d", pairs, n - p, n, lake));
      return false;
    }
    for (int k = 0; k < pairs; ++k) {
      int row = 0, col = 0;
      if (!f.get_int(rest, row, INT_MIN, INT_MAX, "NUMPTS row", l) ||
          !f.get_int(rest, col, INT_MIN, INT_MAX, "NUMPTS column", l))
        return false;
      ++p;
      // A cell off the grid does not end the reading, so one run can name several bad cells;
      // read_lakes checks f.n_bad before the cells are used.
      if (cell_at(ms, row, col) == 0)
        f.bad(l, format_string("lake %d search cell %d %d is outside the grid or not an active cell", lake, row, col));
      ms.lake_search[lake][1][p] = row;
      ms.lake_search[lake][2][p] = col;
    }
  }
  return true;
}

void mark_cell(main_state& ms, int lake, int cell) {
  ms.lake_mask[cell] = lake;
  ++ms.lake_cells[lake];
  // The order of the tests matters: calc_loss has no elements unless lake_loss_on is 1, and
  // gwbound may be empty.
  if (ms.lake_loss_on == 1 && ms.calc_loss[lake] == 1 && ms.gw_simulation_on == 1 && !ms.gwbound.empty())
    ms.gwbound[cell] = 7;
}

// Runs after the lines have been read without a bad one, so each search cell maps to an active
// cell and c is a valid index. A lake with a rating curve takes its volume and area from the
// curve; for other lakes both come from the flooded search cells.
void initial_lake_state(main_state& ms, int j) {
  const double cell_area = ms.dx * ms.dx;
  ms.lake_volume[j] = 0;
  ms.lake_cells[j] = 0;
  ms.lake_in_dv[j] = ms.lake_out_dv[j] = 0;
  if (ms.yes_defined_curve_lake[j]) {
    ms.lake_elev[j] = ms.initwse[j];
    ms.lake_volume[j] =
        lake_rating_interp(j, ms.initwse[j], ms.numrate[j], ms.lake_rate_elev, ms.lake_rate_volume, ms.rating_warned);
    // This lookup goes from volume to area, so it needs the volume just found and not the water
    // elevation.
    ms.lake_area[j] =
        lake_rating_interp(j, ms.lake_volume[j], ms.numrate[j], ms.lake_rate_volume, ms.lake_rate_area, ms.rating_warned);
    ms.prevlake_volume[j] = ms.lake_volume[j];
    for (int p = 1; p <= ms.numpts[j]; ++p) {
      const int c = cell_at(ms, ms.lake_search[j][1][p], ms.lake_search[j][2][p]);
      // Here the cells only mark the extent and add no volume, the curve having supplied it. A
      // static lake takes its whole list of search cells, however high the ground.
      if (ms.yes_static_lake[j] || ms.elevation[c] + 1e-7 < ms.initwse[j]) mark_cell(ms, j, c);
    }
    return;
  }
  for (int p = 1; p <= ms.numpts[j]; ++p) {
    const int c = cell_at(ms, ms.lake_search[j][1][p], ms.lake_search[j][2][p]);
    // The margin of 1e-7 leaves out a cell whose ground is level with the water. With dx = 10, a
    // water level of 100 and ground at 98, 99.5 and 101, two cells flood: the volume is (2 + 0.5)
    // * 100 = 250 and the area 200.
    if (ms.elevation[c] + 1e-7 < ms.initwse[j]) {
      mark_cell(ms, j, c);
      ms.lake_volume[j] += (ms.initwse[j] - ms.elevation[c]) * cell_area;
    }
  }
  if (ms.lake_cells[j] == 0) {
    say(format_string("The initial water surface elevation specified for lake %d is below all overland cell "
                      "elevations in the lake \n",
                      j));
    say("Consider raising you initial lake elevation to inundate at least one overland cell in the lake \n");
    say("KAVRO will proceed with your specified initial water surface elevation assuming one overland cell is "
        "inundated \n");
    say("Expect problems if you choose to proceed in this manner \n");
    // One cell is assumed so that lake_area below does not become 0. No cell is marked in
    // lake_mask for it, and the volume stays 0.
    ms.lake_cells[j] = 1;
  }
  ms.lake_elev[j] = ms.initwse[j];
  ms.prevlake_volume[j] = ms.lake_volume_last_chan[j] = ms.lake_volume[j];
  ms.lake_area[j] = ms.lake_cells[j] * cell_area;
}

}  // namespace

// Walks the cards in order and keeps the current link and lake, so a lake's cards apply to the
// lake opened last by a card of code 20. Values are checked and stored first; the starting volume
// and area are worked out only after the last line, so INITWSE, the search cells and the curve may
// come in any order within a lake.
bool read_lakes(main_state& ms, chan_file& f, int max_numpts, int max_numrate) {
  allocate_lakes(ms, max_numpts, max_numrate);
  int link = 0, lake = 0;
  bool mlake_seen = false;
  for (size_t i = 0; i < f.lines.size(); ++i) {
    const chan_line& l = f.lines[i];
    std::string rest = l.rest;
    int n = 0;
    switch (l.code) {
      // A link number out of range becomes 0, and a lake that follows is then not entered in
      // lake2link.
      case 8: n = quiet_int(rest), link = (n >= 1 && n <= ms.LINKS) ? n : 0; break;
      case 20:
        // A surplus lake is folded into the last one to keep the index within the arrays. With
        // n_lakes at 0 it stays 0, and the tests on lake skip its cards.
        if (++lake > ms.n_lakes) lake = ms.n_lakes;
        if (link) ms.lake2link[link] = lake;
        break;
      case 21:
        if (lake >= 1 && !ms.Mlake.empty()) {
          f.get_real(rest, ms.Mlake[lake], 0.0, HUGE_VAL, "MLAKE", l) && f.nothing_follows(rest, l);
          ms.calc_loss[lake] = 1;
        }
        // Set even when losses are off, and for the file as a whole: an MLAKE card for one lake
        // keeps the default m_lake from being given to the others.
        mlake_seen = true;
        break;
      case 31: if (lake >= 1) ms.yes_static_lake[lake] = 1; break;
      case 32:
        n = quiet_int(rest);  // judged when counted
        // n is checked against the allocated width before it is stored, since read_rating writes
        // up to column n.
        if (lake < 1 || !f.check_range(n, 0, static_cast<int>(ms.lake_rate_elev.size2()), "NUMRATE", l)) break;
        ms.numrate[lake] = n;
        ms.yes_defined_curve_lake[lake] = 1;
        if (!read_rating(ms, f, i, lake, n)) return false;
        break;
      case 62:
        if (lake >= 1)
          f.get_real(rest, ms.minwse[lake], -chan_limit::elevation, chan_limit::elevation, "MINWSE", l) &&
              f.nothing_follows(rest, l);
        break;
      case 63:
        if (lake >= 1)
          f.get_real(rest, ms.initwse[lake], -chan_limit::elevation, chan_limit::elevation, "INITWSE", l) &&
              f.nothing_follows(rest, l);
        break;
      case 64:
        if (lake >= 1)
          f.get_real(rest, ms.maxwse[lake], -chan_limit::elevation, chan_limit::elevation, "MAXWSE", l) &&
              f.nothing_follows(rest, l);
        break;
      case 65:
        n = quiet_int(rest);  // judged when counted
        if (lake < 1 || !f.check_range(n, 0, static_cast<int>(ms.lake_search.size3()), "NUMPTS", l)) break;
        ms.numpts[lake] = n;
        if (!read_search_cells(ms, f, i, lake, n)) return false;
        break;
      default: break;
    }
  }
  if (f.n_bad) return false;
  for (int j = 1; j <= ms.n_lakes; ++j) {
    print_message("Minimum Water Surface Elevation Lake #%d: %.2lf\n", j, ms.minwse[j]);
    print_message("Initial Water Surface Elevation Lake #%d: %.2lf\n", j, ms.initwse[j]);
    print_message("Maximum Water Surface Elevation Lake #%d: %.2lf\n", j, ms.maxwse[j]);
    print_message("number of coords for lake #%d's search order: %d\n", j, ms.numpts[j]);
    // calc_loss must be settled before initial_lake_state runs, because mark_cell reads it to
    // decide whether to change gwbound.
    if (ms.lake_loss_on == 1 && !mlake_seen && ms.m_lake_on == 0) {
      ms.Mlake[j] = ms.m_lake;
      ms.calc_loss[j] = 1;
    }
    if (ms.lake_loss_on == 1 && ms.calc_loss[j] == 1)
      print_message("Simulating Lake Losses for Lake #%d, Bed Thickness: %.1lf cm\n", j, ms.Mlake[j]);
    initial_lake_state(ms, j);
  }
  return true;
}

}  // namespace kavro
