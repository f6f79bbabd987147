// The output-location lists: the links and nodes, grid cells, soil-column
// nodes and pipe-network junctions whose time series are written at every
// hydrograph interval. Each list file holds a count, then its entries, in
// free format. A reader does nothing when its card is off; a list that ends
// early, a number that does not parse, a negative count, a row or column
// outside the grid or a soil-column node beyond the declared largest stops
// the run with a message naming the file and the entry (code 4000).
#pragma once

#include <string>

namespace kavro {

struct main_state;
class file_wrapper;

// The whole numbers of one location list in reading order, across lines
// (blanks, tabs and line ends alike; a byte-order mark before the count is
// no part of it). Every list of output places reads through it, so a bad
// list is refused alike whatever it names: each failure prints one message
// naming the file, the line, the entry and the text, and reports it (code
// 4000); the callers then return.
class list_reader {
 public:
  list_reader(file_wrapper& f, const std::string& path) : f_(f), path_(path) {}

  // The count of entries, 0 to `most`.
  bool count(int& n, long most = 2147483647L);
  // The next number, `what` of entry `entry` ("the row"), or of the header
  // before the entries when `entry` is 0 ("the largest node count").
  bool next(int& out, int entry, const char* what);
  // A row and column of entry `entry`, both inside the grid.
  bool cell(const main_state& ms, int entry, int& row, int& col);
  // The watershed's cell number of `row` and `col` of entry `entry`, a cell
  // of the grid; 0 after a refusal when it lies outside the watershed, where
  // no water stands and no soil column holds any.
  int watershed_cell(const main_state& ms, int entry, int row, int col);
  // Nothing but blanks after the entries: a count below the entries that
  // follow would leave the places listed after it without their series, and
  // a word after the last entry is no part of the list.
  bool nothing_after();
  // The line of the last number read.
  int line() const { return line_no_; }
  // Prints `text` and reports the failure.
  void fail(const std::string& text);

 private:
  file_wrapper& f_;
  const std::string& path_;
  std::string line_;
  int line_no_ = 0;
  int count_ = 0;
};

// The six lists in their order (hydrographs, groundwater fluxes, cells,
// sediment, superjunctions, superlink nodes); the link and node lists are
// checked against the channel network, which must exist by then.
void read_output_locations(main_state& ms);

// IN_HYD_LOCATION: link and node pairs into hlink, hnode.
void read_hyd_locations(main_state& ms);
// IN_GWFLUX_LOCATION: link and node pairs into gwflink, gwfnode.
void read_gwflux_locations(main_state& ms);
// IN_CELLDEPDIS_LOCATION: rows and columns into celrowloc, celcolloc and
// their cell numbers into gnumlocater.
void read_cell_locations(main_state& ms);
// IN_SED_LOC (with overland sediment outputs): link and node pairs into
// slink, snode, echoed to the OUT_SED_LOC file.
void read_sed_locations(main_state& ms);
// SUPERLINK_JUNC_LOCATION: superjunctions into sjunc.
void read_superlink_junc_locations(main_state& ms);
// SUPERLINK_NODE_LOCATION: superlink and node pairs into sl_link, sl_node.
void read_superlink_node_locations(main_state& ms);

// The line of list file `path` on which entry `entry` (from 1) begins, each
// entry `values_per_entry` numbers after the count; 0 when the file does not
// open or holds no such entry. For messages about an entry already read.
int list_entry_line(const std::string& path, int entry, int values_per_entry);

}  // namespace kavro
