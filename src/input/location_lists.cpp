/*
 * Reads the lists that say at which links, nodes and cells the run writes its output, and checks
 * that those places exist. A list is a count followed by its entries, drawn number by number
 * through a list_reader, which keeps the current line, its number and the count for its messages.
 * The calls must run in that order: the count, the entries, then the test that nothing is left
 * over. Link and node lists are afterwards compared with the channel network, while cell lists are
 * compared with the grid and the watershed mask.
 */
#include "input/location_lists.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"
#include "input/cell_loaders.h"
#include "input/grid_connectivity.h"

namespace kavro {

// Takes the next number wherever it stands, because tokens are drawn across line ends and an entry
// may be split over lines. Entry 0 stands for the values ahead of the entries, such as the count,
// and selects the wording of the messages.
bool list_reader::next(int& out, int entry, const char* what) {
  std::string token;
  if (!pop_file_token(line_, f_, line_no_, token)) {
    // A line number still at 0 means that no line could be read at all, so the file is empty
    // rather than cut short.
    if (line_no_ == 0)
      fail(format_string("Error: the location list %s is empty: it holds no count.\n", path_.c_str()));
    else if (entry == 0)
      fail(format_string("Error: the location list %s ends at line %d before %s.\n", path_.c_str(), line_no_,
                         what));
    else
      fail(format_string(
          "Error: the location list %s ends at line %d, before %s of entry %d of the %d its count "
          "announces.\n",
          path_.c_str(), line_no_, what, entry, count_));
    return false;
  }
  // A byte-order mark that an editor wrote before the count.
  if (line_no_ == 1) drop_byte_order_mark(token);
  const number_fault fault = read_int(token, out);
  if (fault == number_fault::none) return true;
  const std::string why = number_fault_text(fault, token, INT_MIN, INT_MAX);
  fail(entry == 0
           ? format_string("Error: file %s, line %d: %s: %s.\n", path_.c_str(), line_no_, what, why.c_str())
           : format_string("Error: entry %d of file %s, line %d: %s: %s.\n", entry, path_.c_str(), line_no_,
                           what, why.c_str()));
  return false;
}

// Zero is a valid count and gives an empty list. count_ is set only once the number has passed all
// tests, as the messages about later entries quote it.
bool list_reader::count(int& n, long most) {
  if (!next(n, 0, "the count")) return false;
  // Every entry takes a digit and a blank at least, so a count beyond half
  // the bytes of the file cannot be met; the arrays are sized by the count,
  // and a stray 2000000000 would reserve gigabytes before the file ran out.
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(f_.name, ec);
  // The smallest list of three single values, "3 5 6 7", has 7 bytes, and 7 / 2 = 3 lets it pass,
  // while a count of 4 in it is refused. When the size cannot be read, `ec` is set and only the
  // limit `most` applies.
  if (!ec && n > 0 && static_cast<unsigned long long>(n) > bytes / 2) {
    fail(
        format_string("Error: file %s, line %d: the count %d is more entries than the file's %llu bytes "
                      "can hold.\n",
                      path_.c_str(), line_no_, n, static_cast<unsigned long long>(bytes)));
    return false;
  }
  if (n >= 0 && n <= most) {
    count_ = n;
    return true;
  }
  fail(n < 0
           ? format_string("Error: file %s, line %d: the count %d is negative.\n", path_.c_str(), line_no_, n)
           : format_string("Error: file %s, line %d: the count %d is more than the %ld cells of the grid.\n",
                           path_.c_str(), line_no_, n, most));
  return false;
}

// The row and column are written before they are tested, so they hold usable grid indices only
// when this returns true.
bool list_reader::cell(const main_state& ms, int entry, int& row, int& col) {
  if (!next(row, entry, "the row") || !next(col, entry, "the column")) return false;
  if (row >= 1 && row <= ms.rows && col >= 1 && col <= ms.cols) return true;
  fail(format_string(
      "Error: entry %d of file %s, line %d, is at row %d column %d, outside the grid of %d rows "
      "and %d columns.\n",
      entry, path_.c_str(), line_no_, row, col, ms.rows, ms.cols));
  return false;
}

// Call this only after cell() has accepted the row and column, since they index the mask without
// another test. A return of 0 means the failure has been reported; valid cell numbers start at 1.
int list_reader::watershed_cell(const main_state& ms, int entry, int row, int col) {
  const int cell = ms.mask.empty() ? 0 : ms.mask[row][col];
  if (cell >= 1) return cell;
  fail(format_string("Error: entry %d of file %s, line %d, is at row %d column %d, outside the watershed.\n",
                     entry, path_.c_str(), line_no_, row, col));
  return 0;
}

bool list_reader::nothing_after() {
  std::string token;
  if (!pop_file_token(line_, f_, line_no_, token)) return true;
  fail(
      format_string("Error: file %s, line %d, holds \"%s\" after the %d entries its count announces; the "
                    "count and the entries of a location list must agree.\n",
                    path_.c_str(), line_no_, printable(token).c_str(), count_));
  return false;
}

void list_reader::fail(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  error_rec.code = already_printed_code;
  report_error(error_rec);
}

namespace {

// A list of link and node pairs (or of single numbers when `second` is null).
void read_pairs(file_wrapper& f, const std::string& path, int& count, ivec& first, ivec* second,
                const char* first_what = "the link", const char* second_what = "the node") {
  list_reader in(f, path);
  int n = 0;
  if (!in.count(n)) return;
  // The caller's count is set before the entries are read. After a bad entry it therefore covers
  // values that were never filled in, and callers must test error_rec.stop before they use the
  // arrays.
  count = n;
  // One element more than the count, because entries are stored from index 1.
  alloc_ivec(first, n + 1L, first.name());
  if (second) alloc_ivec(*second, n + 1L, second->name());
  for (int k = 1; k <= n; ++k) {
    if (!in.next(first[k], k, first_what)) return;
    if (second && !in.next((*second)[k], k, second_what)) return;
  }
  in.nothing_after();
}

}  // namespace

int list_entry_line(const std::string& path, int entry, int values_per_entry) {
  // Messages only: the list is read again up to the first number of the
  // entry, the count first.
  file_wrapper f;
  if (entry < 1 || values_per_entry < 1 || !f.open(path, "r")) return 0;
  std::string line, token;
  int line_no = 0;
  // Token 0 is the count, so entry 3 of a list of pairs starts at token 1 + 2 * 2 = 5. The loop
  // takes tokens 0 to 5 and leaves `line_no` at the line of the last one. A result of 0 means the
  // entry could not be found.
  const long wanted = 1 + static_cast<long>(entry - 1) * values_per_entry;
  for (long k = 0; k <= wanted; ++k)
    if (!pop_file_token(line, f, line_no, token)) return 0;
  return line_no;
}

void read_hyd_locations(main_state& ms) {
  if (!ms.in_hyd_location_on) return;
  read_pairs(ms.fs_in_hyd_location, ms.in_hyd_location_path, ms.n_hyd_locations, ms.hlink, &ms.hnode);
  if (!error_rec.stop) ms.fs_in_hyd_location.close();
}

void read_gwflux_locations(main_state& ms) {
  if (!ms.in_gwflux_location_on) return;
  read_pairs(ms.fs_in_gwflux_location, ms.in_gwflux_location_path, ms.n_gwflux_locations, ms.gwflink,
             &ms.gwfnode);
  if (!error_rec.stop) ms.fs_in_gwflux_location.close();
}

void read_sed_locations(main_state& ms) {
  if (!ms.in_sed_loc_on || !ms.ov_sed_out_on) return;
  read_pairs(ms.fs_in_sed_loc, ms.in_sed_loc_path, ms.n_sed_locations, ms.slink, &ms.snode);
  if (error_rec.stop) return;
  ms.fs_in_sed_loc.close();
  if (!ms.fs_out_sed_loc.is_open()) return;
  // The accepted list is repeated at this point of the output file, the count first and then one
  // pair per line.
  std::fprintf(ms.fs_out_sed_loc.fp, "%d\n", ms.n_sed_locations);
  for (int k = 1; k <= ms.n_sed_locations; ++k) std::fprintf(ms.fs_out_sed_loc.fp, "%4d %4d\n", ms.slink[k], ms.snode[k]);
}

void read_superlink_junc_locations(main_state& ms) {
  if (!ms.superlink_junc_location_on) return;
  read_pairs(ms.fs_superlink_junc_location, ms.superlink_junc_location_path, ms.n_sl_junc_locations, ms.sjunc,
             nullptr, "the superjunction");
}

void read_superlink_node_locations(main_state& ms) {
  if (!ms.superlink_node_location_on) return;
  read_pairs(ms.fs_superlink_node_location, ms.superlink_node_location_path, ms.n_sl_node_locations,
             ms.sl_link, &ms.sl_node, "the superlink", "the node");
}

void read_cell_locations(main_state& ms) {
  if (!ms.in_celldepdis_location_on) return;
  list_reader in(ms.fs_in_celldepdis_location, ms.in_celldepdis_location_path);
  int n = 0;
  if (!in.count(n, static_cast<long>(ms.rows) * ms.cols)) return;
  ms.n_cell_locations = n;
  alloc_ivec(ms.celrowloc, n + 1L, "celrowloc");
  alloc_ivec(ms.celcolloc, n + 1L, "celcolloc");
  alloc_ivec(ms.gnumlocater, n + 1L, "gnumlocater");
  for (int k = 1; k <= n; ++k)
    if (!in.cell(ms, k, ms.celrowloc[k], ms.celcolloc[k])) return;
  if (!in.nothing_after()) return;
  ms.fs_in_celldepdis_location.close();
  // A cell outside the watershed only draws a warning here, unlike in read_output_cell_list, where
  // it stops the run. Its number stays 0, which marks it as having no cell.
  for (int k = 1; k <= n; ++k) {
    find_cell_number(ms.mask, ms.map_rows, ms.map_cols, ms.celrowloc, ms.celcolloc, ms.gnumlocater, k);
    if (ms.gnumlocater[k] == 0)
      warn(format_string(
          "Warning: entry %d of file %s, line %d, row %d column %d, lies outside the watershed; "
          "its depth and discharge are written as 0.\n",
          k, ms.in_celldepdis_location_path.c_str(), list_entry_line(ms.in_celldepdis_location_path, k, 2),
          ms.celrowloc[k], ms.celcolloc[k]));
  }
}

namespace {

// Every link and node of a list names a node of the channel network; a list
// that names another would write nothing, or read outside the network.
bool check_link_nodes(const main_state& ms, const std::string& path, int count, const ivec& links,
                      const ivec& nodes) {
  // Stops at the first entry that does not fit. The tests build on each other: a network must
  // exist, then the link must lie within it, and only then is its node count looked up. With 5
  // nodes on link 2, the pair 2 6 is refused as node 6 of a link that has nodes 1 to 5.
  for (int k = 1; k <= count && k <= links.size() && k <= nodes.size(); ++k) {
    const int link = links[k], node = nodes[k];
    std::string why;
    if (ms.channel_on == 0 || ms.LINKS < 1)
      why = format_string("link %d, but the project has no channel network (card CHANNEL_INPUT)", link);
    else if (link < 1 || link > ms.LINKS)
      why = format_string("link %d; the channel network has links 1 to %d", link, ms.LINKS);
    else if (link <= ms.nx.size() && ms.nx[link] < 1)
      why = format_string("link %d, a lake or structure link, whose water is not routed through nodes", link);
    else if (node < 1 || link > ms.nx.size() || node > ms.nx[link])
      why = format_string("node %d of link %d; the link has nodes 1 to %d", node, link,
                          link <= ms.nx.size() ? ms.nx[link] : 0);
    if (why.empty()) continue;
    std::printf("Error: entry %d of file %s, line %d, names %s.\n", k, path.c_str(),
                list_entry_line(path, k, 2), why.c_str());
    error_rec.code = already_printed_code;
    report_error(error_rec);
    return false;
  }
  return true;
}

}  // namespace

// The channel network must be loaded before this call, since the checks use its link and node
// counts. Each check repeats the switches of its reader, so that it looks only at a list that was
// read. The readers return nothing, hence the test of error_rec.stop after each.
void read_output_locations(main_state& ms) {
  read_hyd_locations(ms);
  if (error_rec.stop) return;
  if (ms.in_hyd_location_on &&
      !check_link_nodes(ms, ms.in_hyd_location_path, ms.n_hyd_locations, ms.hlink, ms.hnode))
    return;
  read_gwflux_locations(ms);
  if (error_rec.stop) return;
  if (ms.in_gwflux_location_on &&
      !check_link_nodes(ms, ms.in_gwflux_location_path, ms.n_gwflux_locations, ms.gwflink, ms.gwfnode))
    return;
  read_cell_locations(ms);
  if (error_rec.stop) return;
  read_sed_locations(ms);
  if (error_rec.stop) return;
  if (ms.in_sed_loc_on && ms.ov_sed_out_on &&
      !check_link_nodes(ms, ms.in_sed_loc_path, ms.n_sed_locations, ms.slink, ms.snode))
    return;
  // The superlink lists are read by the pipe network's set-up, once the
  // network they name is known.
}

// The layout depends on the Richards switch. Without it, an entry is a row and a column. With it,
// the largest node count follows the list's count, and each entry adds its own node count and
// nodes: "1 4" then "10 12 3 1 2 5" asks for nodes 1, 2 and 5 at row 10, column 12. The soil
// columns must be set up first, because the nodes are checked against their depth.
void read_output_cell_list(main_state& ms) {
  if (ms.in_theta_location_on != 1) return;
  list_reader in(ms.fs_in_theta_location, ms.in_theta_location_path);
  int n = 0, k_max = 0;
  if (!in.count(n, static_cast<long>(ms.rows) * ms.cols)) return;
  if (ms.richards_on && !in.next(k_max, 0, "the largest node count")) return;
  if (k_max < 0) {
    in.fail(format_string("Error: the largest node count %d in file %s is negative.\n", k_max,
                          ms.in_theta_location_path.c_str()));
    return;
  }
  ms.n_output_cells = n;
  alloc_ivec(ms.cell_loc, n + 1L, "cell_loc");
  alloc_ivec(ms.cell_num, n + 1L, "cell_num");
  // The second dimension comes from the largest node count in the file, so an entry's own count
  // has to be held to that limit before its nodes are stored.
  if (ms.richards_on && !alloc_imat_zero(ms.cell_theta_nodes, n + 1L, k_max + 1L, "cell_num")) {
    std::printf("Error allocating memory for variable %s\n", "cell_num");
    error_rec.code = already_printed_code;
    report_error(error_rec);
    return;
  }
  for (int i = 1; i <= n; ++i) {
    int row = 0, col = 0;
    if (!in.cell(ms, i, row, col)) return;
    const int cell = in.watershed_cell(ms, i, row, col);
    if (cell == 0) return;
    ms.cell_loc[i] = cell;
    if (!ms.richards_on) continue;
    int m = 0;
    if (!in.next(m, i, "the soil-column node count")) return;
    if (m < 0 || m > k_max) {
      in.fail(
          format_string("Error: entry %d of file %s, line %d, lists %d soil-column nodes; the file allows 0 "
                        "to %d.\n",
                        i, ms.in_theta_location_path.c_str(), in.line(), m, k_max));
      return;
    }
    ms.cell_num[i] = m;
    // The moisture is written at soil nodes 1 to the column's node count:
    // node 0 is the ghost node above the ground and no node lies deeper.
    const int column_nodes = cell <= ms.numcells.size() ? ms.numcells[cell] : 0;
    for (int j = 1; j <= m; ++j) {
      // The reference lets the node go straight into the table before it is tested; a bad one
      // stops the run. A cell without a known column has 0 nodes, so any node named for it is
      // refused.
      int& node = ms.cell_theta_nodes[i][j];
      if (!in.next(node, i, "the node")) return;
      if (node >= 1 && node <= column_nodes) continue;
      in.fail(format_string(
          "Error: entry %d of file %s, line %d, names node %d of the soil column at row %d column "
          "%d, which has nodes 1 to %d.\n",
          i, ms.in_theta_location_path.c_str(), in.line(), node, row, col, column_nodes));
      return;
    }
  }
  in.nothing_after();
}

}  // namespace kavro
