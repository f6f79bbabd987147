// Boundary inputs of an inset run: the point files of overland depths,
// water-surface stages and groundwater heads, the interpolation onto the
// boundary cells of type 8, the per-step setting of depths and heads with
// their volumes, and the stream boundary hydrographs that enter the channels.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "channel/channel_steps.h"
#include "channel/link_kinds.h"
#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "framework/run_warnings.h"
#include "input/series_common.h"
#include "input/time_series.h"
#include "output/xy_boundary.h"

namespace kavro {

namespace {

// Prints a refusal and stops the run once the current step is done.

// A whole token that is a finite number.

bool whole_number(const std::string& token, int& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(token.c_str(), &end, 10);
  if (end != token.c_str() + token.size() || v < -2147483647L || v > 2147483647L) return false;
  value = static_cast<int>(v);
  return true;
}

// The n numbers of `line` after its first `skip` tokens; false when the
// line holds fewer, or a token in their place is not a finite number.
template <class T>
bool numbers_after(const std::string& line, int skip, int n, std::vector<T>& out) {
  token_cursor cursor(line);
  std::string token;
  for (int k = 0; k < skip; ++k)
    if (!cursor.next_token(token)) return false;
  // Grown token by token: a count far beyond the line never sizes anything.
  out.clear();
  for (int k = 0; k < n; ++k) {
    T value{};
    if (!cursor.next_token(token)) return false;
    bool ok = false;
    if constexpr (std::is_same_v<T, int>) {
      ok = whole_number(token, value);
    } else {
      ok = finite_number(token, value);
    }
    if (!ok) return false;
    out.push_back(value);
  }
  return true;
}

// The n series read_time_series_table has just appended.
std::vector<const time_series*> last_series(int n) {
  std::vector<const time_series*> out;
  const size_t total = time_series_list.size();
  for (size_t k = total - static_cast<size_t>(n); k < total; ++k) out.push_back(time_series_list[k].get());
  return out;
}

// Reads the count line (line 2) of a point or stream file: the count, or -1
// after the refusal of a line that holds no whole number from 0.
int read_count_line(file_wrapper& f, const std::string& what) {
  std::string line, token;
  int n = 0;
  if (!read_line(line, f)) line.clear();
  if (const number_fault fault = pop_whole(line, n, token, 0); fault != number_fault::none) {
    print_as_pending(format_string("Error: line 2 of the %s %s gives no count of points: %s.\n", what.c_str(),
                                   f.name.c_str(), number_fault_text(fault, token, 0, INT_MAX).c_str()));
    return -1;
  }
  return n;
}

// The coordinate lines of a coordinate or stream file: the label, then n x
// (line 3) and n y (line 4). False after the refusal is printed.
bool read_coordinate_lines(file_wrapper& f, const std::string& what, int n, std::vector<double>& xs,
                           std::vector<double>& ys) {
  std::string line;
  for (int k = 0; k < 2; ++k) {
    std::vector<double>& out = k == 0 ? xs : ys;
    if (!read_line(line, f) || !numbers_after(line, 1, n, out)) {
      print_as_pending(
          format_string("Error: line %d of the %s %s does not hold a label and %d %s coordinates.\n", k + 3,
                        what.c_str(), f.name.c_str(), n, k == 0 ? "x" : "y"));
      return false;
    }
  }
  return true;
}

// The dated rows of a point or stream file, below its first `lines_read`
// lines, as n series named after `base_name`; empty after the refusal when
// the file holds no rows.
std::vector<const time_series*> read_rows(file_wrapper& f, const std::string& what, int n,
                                          const char* base_name, int lines_read) {
  read_time_series_table(f, n, base_name, lines_read);
  std::vector<const time_series*> series = last_series(n);
  if (series.front()->count() == 0) {
    print_as_pending(format_string("Error: the %s %s holds no dated rows.\n", what.c_str(), f.name.c_str()));
    series.clear();
  }
  return series;
}

// Depths below 0 in an overland depth file are set as 0: a warning counts
// the rows that hold one.
void warn_negative_depths(const std::vector<const time_series*>& series, const std::string& what,
                          const std::string& path) {
  const std::size_t rows = series.front()->values.size();
  std::size_t clipped = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    bool negative = false;
    for (const time_series* s : series) negative = negative || (r < s->values.size() && s->values[r] < 0.0);
    if (negative) ++clipped;
  }
  if (clipped > 0)
    warn(format_string("Warning: %zu of the %zu rows of the %s %s hold a negative depth; such a depth is taken as "
                       "0.\n",
                       clipped, rows, what.c_str(), path.c_str()));
}

// The dates of the rows of a file (every series of it has the same).
xy_input::dated_file dated_rows(const std::string& what, const std::string& name, const time_series& s) {
  const std::vector<double>& t = s.times;
  return {what, name, t.front(), t.back(), t.size() > 1 ? t[1] - t[0] : 0.0};
}

// Count and cell check of the cell-number points of one list.
bool cells_in_grid(const checked_array<xy_point>& pts, int n, long n_cells, const char* kind,
                   const std::string& file) {
  bool ok = true;
  for (int k = 1; k <= n; ++k) {
    const int id = pts[k].id;
    if (id >= 1 && id <= n_cells) continue;
    std::printf("Error: point %d of the %s xy boundary input file %s names cell %d; the grid has cells 1 to %ld.\n",
                k, kind, file.c_str(), id, n_cells);
    note_error_run_goes_on(error_rec);
    ok = false;
  }
  if (!ok) print_as_pending("Program stopped.\n");
  return ok;
}

// The coordinate points of one list that lie beyond the grid's extent are
// refused, each by its position, place and file (the x on line 3, the y on
// line 4). False when one was.
bool sources_in_extent(const checked_array<xy_point>& src, int n, const grid_extent& extent, const char* kind,
                       const std::string& file) {
  bool ok = true;
  for (int k = 1; k <= n; ++k) {
    const std::string beyond = beyond_extent_text(extent, src[k].x, src[k].y);
    if (beyond.empty()) continue;
    std::printf("Error: point %d (x=%.2lf, y=%.2lf) of the %s xy boundary input file %s, lines 3 and 4,%s.\n",
                k, src[k].x, src[k].y, kind, file.c_str(), beyond.c_str());
    note_error_run_goes_on(error_rec);
    ok = false;
  }
  if (!ok) print_as_pending("Program stopped.\n");
  return ok;
}

// The reach nearest to (x, y) among the links of cross sections of their
// own with two or more defining nodes, measured to the midpoint of each pair
// of defining nodes j, j + 1 (node j is that reach); the first of equal
// distances wins. Only reaches nearer than `limit` count: link 0 when none is.
double nearest_reach(int links, const ivec& nx1, const ivec& nx, const ivec& ltype, const dmat& lnx,
                     const dmat& lny, double x, double y, double limit, int& link, int& node) {
  double best = limit;
  link = node = 0;
  for (int l = 1; l <= links; ++l) {
    if (!(ltype[l] & section_bits) || nx1[l] <= 1) continue;
    const int last = std::min<long>(nx1[l], lnx.size1());
    for (int j = 1; j < last; ++j) {
      const double dx = 0.5 * (lnx[j][l] + lnx[j + 1][l]) - x;
      const double dy = 0.5 * (lny[j][l] + lny[j + 1][l]) - y;
      const double d = std::fabs(dx) < 1e-5 && std::fabs(dy) < 1e-5 ? 0.0 : std::sqrt(dx * dx + dy * dy);
      if (d < best && j <= nx[l]) {
        best = d;
        link = l;
        node = j;
      }
    }
  }
  return best;
}

// The interpolation entries of every type-8 cell: its (at most) five
// nearest source points with the weights 1/d^2. `hold_head` turns each such
// cell into a held groundwater head (type 2).
void build_interp_cells(ivec& types, long n_cells, const checked_array<double>& cell_x,
                        const checked_array<double>& cell_y, const checked_array<xy_point>& src, int n_src,
                        checked_array<xy_interp_cell>& cells, int& n_out, bool hold_head, const char* kind) {
  const long n = std::min<long>(n_cells, types.size());
  std::vector<long> typed;
  for (long j = 1; j <= n; ++j)
    if (types[j] == 8) typed.push_back(j);
  n_out = static_cast<int>(typed.size());
  cells.release();
  if (typed.empty()) return;
  if (n_src < 1) {
    // Without a source the weighted value of a cell would be 0/0.
    for (long j : typed)
      std::printf("Error: %s boundary cell %ld is of type 8 (valued from xy points), but no %s xy source points "
                  "were read.\n",
                  kind, j, kind);
    n_out = 0;
    print_as_pending("Program stopped.\n");
    return;
  }
  cells.grow(n_out);
  const int m = std::min(n_src, 5);
  std::vector<double> d(static_cast<size_t>(n_src) + 1);
  std::vector<int> idx(static_cast<size_t>(n_src));
  int k = 0;
  for (long j : typed) {
    if (hold_head) types[j] = 2;
    for (int s = 1; s <= n_src; ++s) {
      const double dx = src[s].x - cell_x[j], dy = src[s].y - cell_y[j];
      double dist = std::fabs(dx) < 1e-5 && std::fabs(dy) < 1e-5 ? 0.0 : std::sqrt(dx * dx + dy * dy);
      d[static_cast<size_t>(s)] = std::max(dist, 1e-4);
      idx[static_cast<size_t>(s) - 1] = s;
    }
    if (n_src > 5) quicksort_by_distance(d, idx, 0, n_src - 1);
    xy_interp_cell& e = cells[++k];
    for (int q = 0; q < m; ++q) {
      const int s = idx[static_cast<size_t>(q)];
      e.sources[static_cast<size_t>(q)] = s;
      e.weights[static_cast<size_t>(q)] = 1.0 / (d[static_cast<size_t>(s)] * d[static_cast<size_t>(s)]);
    }
    e.n_points = m;
    e.cell = static_cast<int>(j);
  }
}

// The value of every source point at `now`, into values[1..n].
void source_values_at(checked_array<xy_point>& src, int n, double now, std::vector<double>& values) {
  if (values.size() < static_cast<size_t>(n) + 1) values.resize(static_cast<size_t>(n) + 1);
  for (int s = 1; s <= n; ++s) {
    xy_point& p = src[s];
    values[static_cast<size_t>(s)] = time_series_at(*p.series, now, p.cursor);
  }
}

// Sets `state` of a cell to v and books the change times `factor` (m2) as
// water added or removed.
void set_and_book(double& state, double v, double factor, double& added, double& removed) {
  const double change = v - state;
  if (change < 0.0)
    removed += -change * factor;
  else
    added += change * factor;
  state = v;
}

// The overland form: depths, or stages over the ground when `elevation` is
// given. A depth set on a cell moves its change over the area the cell's
// water stands on (`water_area`: the open share of a partly built-over cell).
// A cell with no such area holds no water of its own (a channel lake's cell,
// whose water the lake's level holds): it is left as it is, as a depth set
// there would be water no book received.
void apply_ov(xy_input& xy, double now, const std::function<double(long)>& water_area, const dvec* elevation,
              dvec& depth, double& vol_in, double& vol_out) {
  vol_in = vol_out = 0.0;
  auto hold = [&](int cell, double v) {
    const double area = water_area(cell);
    if (!(area > 0.0)) return;
    set_and_book(depth[cell], std::max(elevation ? v - (*elevation)[cell] : v, 0.0), area, vol_in, vol_out);
  };
  for (int k = 1; k <= xy.n_ovpts; ++k) {
    xy_point& p = xy.ovpts[k];
    hold(p.id, time_series_at(*p.series, now, p.cursor));
  }
  if (xy.n_ovInterpPts < 1) return;
  source_values_at(xy.ovInterpSrcPts, xy.n_ovInterpSrcPts, now, xy.source_values);
  for (int k = 1; k <= xy.n_ovInterpPts; ++k) {
    const xy_interp_cell& e = xy.ovInterpPts[k];
    hold(e.cell, weighted_series_value(e, xy.source_values));
  }
}

// Keyword of a line of a stream time-series file: 1 KAVRO_XY_ST_BDY_TS,
// 2 KAVRO_TS, 3 XY, 4 LINKNODE, 5 END_TS, 6 TIMESERIES, 0 anything else.
// The keyword is taken off the line.
int parse_st_keyword(std::string& line) {
  std::string word;
  if (!pop_token(line, word)) return 0;
  constexpr const char* words[] = {"KAVRO_XY_ST_BDY_TS", "KAVRO_TS", "XY", "LINKNODE", "END_TS", "TIMESERIES"};
  for (int k = 0; k < 6; ++k)
    if (same_keyword(word, words[k])) return k + 1;
  return 0;
}

// Opens a stream xy boundary input file for reading; false, with the error
// noted and the run going on without it, when it does not open.
bool open_stream_input(file_wrapper& f, const std::string& path) {
  if (f.open(path, "r")) return true;
  std::printf("Error: unable to open the stream xy boundary input file %s.\n", path.c_str());
  note_error_run_goes_on(error_rec);
  return false;
}

}  // namespace

grid_extent active_cell_extent(const checked_array<double>& cell_x, const checked_array<double>& cell_y,
                               long n_cells, double dx) {
  grid_extent g;
  const long n = std::min({n_cells, cell_x.size(), cell_y.size()});
  if (n < 1) return g;
  g.west = g.east = cell_x[1];
  g.south = g.north = cell_y[1];
  for (long j = 2; j <= n; ++j) {
    g.west = std::min(g.west, cell_x[j]), g.east = std::max(g.east, cell_x[j]);
    g.south = std::min(g.south, cell_y[j]), g.north = std::max(g.north, cell_y[j]);
  }
  g.west -= 0.5 * dx, g.east += 0.5 * dx, g.south -= 0.5 * dx, g.north += 0.5 * dx;
  return g;
}

double distance_outside(const grid_extent& g, double x, double y) {
  const double ex = std::max({g.west - x, x - g.east, 0.0});
  const double ey = std::max({g.south - y, y - g.north, 0.0});
  return std::hypot(ex, ey);
}

double extent_diagonal(const grid_extent& g) { return std::hypot(g.east - g.west, g.north - g.south); }

std::string beyond_extent_text(const grid_extent& g, double x, double y) {
  const double off = distance_outside(g, x, y), diagonal = extent_diagonal(g);
  if (off <= diagonal) return "";
  return format_string(
      " lies %.2lf m outside the area of the grid's active cells, farther than the area's diagonal "
      "(%.2lf m)",
      off, diagonal);
}

double weighted_series_value(const xy_interp_cell& cell, const std::vector<double>& values) {
  double sum = 0.0, weights = 0.0;
  for (int q = 0; q < cell.n_points; ++q) {
    const double w = cell.weights[static_cast<size_t>(q)];
    sum += w * values[static_cast<size_t>(cell.sources[static_cast<size_t>(q)])];
    weights += w;
  }
  return sum / weights;
}

void quicksort_by_distance(const std::vector<double>& d, std::vector<int>& idx, int low, int high) {
  auto dist = [&](int k) { return d[static_cast<size_t>(idx[static_cast<size_t>(k)])]; };
  while (high - low > 0) {
    int p = (low + high) / 2, i = low, j = high;
    while (i <= p && p <= j) {
      while (dist(i) < dist(p) && i <= p) ++i;
      while (dist(j) > dist(p) && j >= p) --j;
      std::swap(idx[static_cast<size_t>(i)], idx[static_cast<size_t>(j)]);
      if (p == j) {  // the pivot moved to i: the scan at i starts there again
        p = i;
        --j;
      } else if (p == i) {  // the pivot moved to j
        p = j;
        ++i;
      } else {
        ++i;
        --j;
      }
    }
    quicksort_by_distance(d, idx, low, p - 1);
    low = p + 1;
  }
}

void xy_input::read_point_file(const std::string& path, const char* kind_word, const char* header_word,
                               xy_point_set set, bool by_cell_id) {
  checked_array<xy_point>& list = set == xy_point_set::ov          ? ovpts
                                  : set == xy_point_set::gw        ? gwpts
                                  : set == xy_point_set::gw_interp ? gwInterpSrcPts
                                                                   : ovInterpSrcPts;
  int& count = set == xy_point_set::ov          ? n_ovpts
               : set == xy_point_set::gw        ? n_gwpts
               : set == xy_point_set::gw_interp ? n_gwInterpSrcPts
                                                : n_ovInterpSrcPts;
  file_wrapper f;
  if (!f.open(path, "r")) {
    std::printf("Error: unable to open the %s xy boundary input file %s.\n", kind_word, path.c_str());
    note_error_run_goes_on(error_rec);
    return;
  }
  std::string line;
  if (!read_line(line, f) || line.compare(0, std::strlen(header_word), header_word) != 0) {
    std::printf("Error: file used for %s xy boundary input file is not of appropriate type. File header does not "
                "match %s.\n",
                kind_word, header_word);
    note_error_run_goes_on(error_rec);
    return;
  }
  // A later file of the same list replaces the points of an earlier one.
  list.release();
  count = 0;
  const std::string what = std::string(kind_word) + " xy boundary input file";
  const int n = read_count_line(f, what);
  if (n < 0) return;
  if (n == 0) {
    std::printf("Warning: No points in %s xy boundary input file.\n", kind_word);
    return;
  }
  std::vector<int> ids;
  std::vector<double> xs, ys;
  if (by_cell_id) {
    if (!read_line(line, f) || !numbers_after(line, 2, n, ids)) {
      print_as_pending(
          format_string("Error: line 3 of the %s %s does not hold two labels and %d cell numbers.\n",
                        what.c_str(), path.c_str(), n));
      return;
    }
  } else if (!read_coordinate_lines(f, what, n, xs, ys)) {
    return;
  }
  // The header and the count, then the cell numbers or the x and y lines.
  const int lines_read = by_cell_id ? 3 : 4;
  const std::vector<const time_series*> series = read_rows(f, what, n, header_word, lines_read);
  if (series.empty()) return;
  if (set == xy_point_set::ov) warn_negative_depths(series, what, path);
  dated_files.push_back(dated_rows(what, path, *series.front()));
  list.grow(n);
  for (int k = 1; k <= n; ++k) {
    xy_point& p = list[k];
    const size_t i = static_cast<size_t>(k) - 1;
    if (by_cell_id) p.id = ids[i];
    else p.x = xs[i], p.y = ys[i];
    p.series = series[i];
  }
  count = n;
  if (set == xy_point_set::ov) ovpts_file = path;
  if (set == xy_point_set::gw) gwpts_file = path;
  if (set == xy_point_set::ov_interp) ov_src_file = path;
  if (set == xy_point_set::gw_interp) gw_src_file = path;
}

void xy_input::read_stream_hydrographs(const std::string& path) {
  file_wrapper f;
  if (!open_stream_input(f, path)) return;
  std::string line;
  if (!read_line(line, f) || !same_keyword(line, "XY_STREAM_HYDROGRAPHS")) {
    std::printf("Error: file used for stream xy boundary input file is not of appropriate type. File header does "
                "not match XY_STREAM_HYDROGRAPHS.\n");
    note_error_run_goes_on(error_rec);
    return;
  }
  // The hydrograph file's points replace every stream point read before.
  stpts.release();
  n_stpts = 0;
  const int n = read_count_line(f, "stream xy boundary input file");
  if (n < 0) return;
  if (n == 0) {
    std::printf("Warning: No points in the stream xy boundary input file.\n");
    return;
  }
  std::vector<double> xs, ys;
  if (!read_coordinate_lines(f, "stream xy boundary input file", n, xs, ys)) return;
  // The header, the count, the x and the y line.
  const std::vector<const time_series*> series =
      read_rows(f, "stream xy boundary input file", n, "XY_STREAM_HYDROGRAPHS", 4);
  if (series.empty()) return;
  dated_files.push_back(dated_rows("stream xy boundary input file", path, *series.front()));
  stpts.grow(n);
  for (int k = 1; k <= n; ++k) {
    const size_t i = static_cast<size_t>(k) - 1;
    stpts[k].x = xs[i];
    stpts[k].y = ys[i];
    stpts[k].series = series[i];
    stpts[k].source = "the stream xy boundary input file " + path + ", lines 3 and 4";
  }
  n_stpts = n;
}

void xy_input::read_stream_timeseries(const std::string& path) {
  file_wrapper f;
  if (!open_stream_input(f, path)) return;
  std::string line;
  if (!read_line(line, f) || parse_st_keyword(line) != 1) {
    std::printf("Error: incorrectly formatted header for stream xy time series boundary input file.\n");
    note_error_run_goes_on(error_rec);
    return;
  }
  // Each KAVRO_TS line starts the block of a new point, END_TS ends it;
  // lines outside a block are ignored. A point is placed by its XY or its
  // LINKNODE line: a block with neither would put its water into whatever
  // reach lies nearest to (0, 0). Its inflow is its TIMESERIES line: a
  // block without one would add no water where the file says some enters.
  std::vector<xy_stream_point> added;
  bool in_block = false;
  bool placed = false;
  bool has_series = false;
  int block_line = 0;
  const auto end_block = [&] {
    if (in_block && !placed)
      print_as_pending(
          format_string("Error: the point that begins on line %d of the stream xy time series boundary "
                        "input file %s (\"KAVRO_TS\") has no XY or LINKNODE line.\n",
                        block_line, path.c_str()));
    if (in_block && !has_series)
      print_as_pending(
          format_string("Error: the point that begins on line %d of the stream xy time series boundary "
                        "input file %s (\"KAVRO_TS\") has no TIMESERIES line: it would add none of its "
                        "inflow.\n",
                        block_line, path.c_str()));
    in_block = false;
  };
  int line_no = 1;
  while (read_line(line, f)) {
    ++line_no;
    const std::string text = line;
    const int key = parse_st_keyword(line);
    if (key == 2) {
      end_block();
      added.emplace_back();
      in_block = true;
      placed = false;
      has_series = false;
      block_line = line_no;
      continue;
    }
    if (!in_block) continue;
    xy_stream_point& p = added.back();
    if (key == 0 && !is_blank_line(text)) {
      print_as_pending(
          format_string("Error: line %d of the stream xy time series boundary input file %s holds "
                        "\"%s\", which is none of XY, LINKNODE, TIMESERIES and END_TS.\n",
                        line_no, path.c_str(), printable(text).c_str()));
    } else if (key == 5) {
      end_block();
    } else if (key == 3 || key == 4) {
      placed = true;
      std::vector<double> v;
      if (!numbers_after(line, 0, 2, v) || (key == 4 && (v[0] != std::floor(v[0]) || v[1] != std::floor(v[1]) ||
                                                         std::fabs(v[0]) > 1e9 || std::fabs(v[1]) > 1e9))) {
        print_as_pending(format_string(
            "Error: line %d of the stream xy time series boundary input file %s needs two %s "
            "after %s.\n",
            line_no, path.c_str(), key == 3 ? "coordinates" : "whole numbers", key == 3 ? "XY" : "LINKNODE"));
        continue;
      }
      if (key == 3) {
        p.x = v[0], p.y = v[1];
        p.source =
            format_string("the stream xy time series boundary input file %s, line %d", path.c_str(), line_no);
      } else {
        p.link = static_cast<int>(v[0]), p.node = static_cast<int>(v[1]);
        p.linked = 1;
      }
    } else if (key == 6) {
      has_series = true;
      std::string name;
      pop_token(line, name);
      strip_quotes(name);
      p.series = name.empty() ? nullptr : find_time_series(name);
      // A point without its series would add none of the inflow it stands
      // for: every block is reported, then the run stops before it starts.
      if (!p.series)
        print_as_pending(format_string(
            "Error!!! unable to find time series [%s] for the xy boundary stream time series file %s, line "
            "%d.\n         Perhaps the related TIME_SERIES_FILE card in the project file is below the "
            "XYBDYINPUT_STTIMESERIES card?\n",
            name.c_str(), path.c_str(), line_no));
    }
  }
  end_block();
  if (added.empty()) return;
  const long k0 = stpts.size();  // the points already read, one cell each
  stpts.grow(static_cast<long>(added.size()));
  for (size_t k = 0; k < added.size(); ++k) stpts[k0 + 1 + static_cast<long>(k)] = added[k];
  n_stpts = static_cast<int>(stpts.size());
}

bool xy_input::mark_ov_point_cells(ivec& boundary_type, long n_cells) const {
  if (!cells_in_grid(ovpts, n_ovpts, std::min<long>(n_cells, boundary_type.size()), "overland", ovpts_file))
    return false;
  for (int k = 1; k <= n_ovpts; ++k) boundary_type[ovpts[k].id] = 9;
  return true;
}

void xy_input::setup_ov_interp(ivec& boundary_type, long n_cells, const checked_array<double>& cell_x,
                               const checked_array<double>& cell_y, double dx) {
  const grid_extent extent = active_cell_extent(cell_x, cell_y, n_cells, dx);
  if (!sources_in_extent(ovInterpSrcPts, n_ovInterpSrcPts, extent, "overland", ov_src_file)) return;
  build_interp_cells(boundary_type, n_cells, cell_x, cell_y, ovInterpSrcPts, n_ovInterpSrcPts, ovInterpPts,
                     n_ovInterpPts, false, "overland");
}

void xy_input::setup_gw_interp(ivec& gwbound, long n_cells, const checked_array<double>& cell_x,
                               const checked_array<double>& cell_y, double dx) {
  if (!cells_in_grid(gwpts, n_gwpts, std::min<long>(n_cells, gwbound.size()), "groundwater", gwpts_file)) return;
  const grid_extent extent = active_cell_extent(cell_x, cell_y, n_cells, dx);
  if (!sources_in_extent(gwInterpSrcPts, n_gwInterpSrcPts, extent, "groundwater", gw_src_file)) return;
  build_interp_cells(gwbound, n_cells, cell_x, cell_y, gwInterpSrcPts, n_gwInterpSrcPts, gwInterpPts,
                     n_gwInterpPts, true, "groundwater");
}

void xy_input::apply_ov_depth(double now, const std::function<double(long)>& water_area, dvec& ov_depth,
                              double& vol_in, double& vol_out) {
  apply_ov(*this, now, water_area, nullptr, ov_depth, vol_in, vol_out);
}

void xy_input::apply_ov_stage(double now, const std::function<double(long)>& water_area, const dvec& elevation,
                              dvec& ov_depth, double& vol_in, double& vol_out) {
  apply_ov(*this, now, water_area, &elevation, ov_depth, vol_in, vol_out);
}

void xy_input::apply_gw_head(double now, double dx, dvec& head, const dvec& storage, double& gain, double& loss) {
  gain = loss = 0.0;
  const double area = dx * dx;
  for (int k = 1; k <= n_gwpts; ++k) {
    xy_point& p = gwpts[k];
    set_and_book(head[p.id], time_series_at(*p.series, now, p.cursor), area * storage[p.id], gain, loss);
  }
  if (n_gwInterpPts < 1) return;
  source_values_at(gwInterpSrcPts, n_gwInterpSrcPts, now, source_values);
  for (int k = 1; k <= n_gwInterpPts; ++k) {
    const xy_interp_cell& e = gwInterpPts[k];
    set_and_book(head[e.cell], weighted_series_value(e, source_values), area * storage[e.cell], gain, loss);
  }
}

void xy_input::match_stream_points(int links, const ivec& nx1, const ivec& nx, const ivec& ltype,
                                   const dmat& lnx, const dmat& lny, const grid_extent& extent) {
  std::printf("Matching up stream input to current link/node network \n");
  bool bad = false;
  for (int p = 0; p < n_stpts; ++p) {
    xy_stream_point& s = stpts[p + 1];
    if (s.linked) {
      if (s.link < 1 || s.link > links || s.node < 1 || s.node > nx[s.link]) {
        std::printf("Error: stream boundary input %d names link %d node %d, which the channel network does not "
                    "have.\n",
                    p, s.link, s.node);
        note_error_run_goes_on(error_rec);
        bad = true;
      }
      continue;
    }
    // A point beyond the grid would pour its inflow into whatever reach
    // lies nearest, however far: refused, with that reach and its distance.
    if (const std::string beyond = beyond_extent_text(extent, s.x, s.y); !beyond.empty()) {
      int l = 0, j = 0;
      const double d = nearest_reach(links, nx1, nx, ltype, lnx, lny, s.x, s.y, HUGE_VAL, l, j);
      const std::string reach =
          l > 0 ? format_string("the nearest channel reach is %.2lf m from it (link %d node %d)", d, l, j)
                : std::string("the channel network has no reach it could join");
      std::printf("Error: stream boundary input %d (x=%.2lf, y=%.2lf) of %s,%s; %s.\n", p, s.x, s.y,
                  s.source.c_str(), beyond.c_str(), reach.c_str());
      note_error_run_goes_on(error_rec);
      bad = true;
      continue;
    }
    int best_link = 0, best_node = 0;
    const double best =
        nearest_reach(links, nx1, nx, ltype, lnx, lny, s.x, s.y, 999999.99, best_link, best_node);
    s.link = best_link;
    s.node = best_node;
    if (best_link == 0) {
      // Its inflow would enter nowhere and be lost unbooked.
      std::printf(
          "Error: stream boundary input %d (x=%.2lf, y=%.2lf) of %s, lies within 999999.99 m of no "
          "channel reach (a link of trapezoid or breakpoint sections with two or more nodes).\n",
          p, s.x, s.y, s.source.c_str());
      note_error_run_goes_on(error_rec);
      bad = true;
      continue;
    }
    std::printf("For input %d the closest link/node pair is %lf m from link %d node %d \n \n", p, best, best_link,
                best_node);
  }
  std::printf("\n");
  if (bad) print_as_pending("Program stopped.\n");
}

void match_xy_stream_points(main_state& ms) {
  xy_input& xy = ms.project_params.xy_input;
  if (xy.n_stpts < 1) return;
  xy.match_stream_points(ms.LINKS, ms.nx1, ms.nx, ms.ltype, ms.lnx, ms.lny,
                         active_cell_extent(ms.cell_x, ms.cell_y, ms.n_cells, ms.dx));
  if (error_rec.code != 0) return;
  bool bad = false;
  for (int p = 0; p < xy.n_stpts; ++p) {
    const xy_stream_point& s = xy.stpts[p + 1];
    if (s.link < 1) continue;
    // The flow enters a reach's node: a lake's or a structure's link routes
    // no node of its own, so the water would be dropped unbooked.
    if (!is_ordinary_link(ms.ltype[s.link])) {
      print_as_pending(
          format_string("Error: stream boundary input %d names link %d, a %s: a stream boundary "
                        "flow enters a channel reach.\n",
                        p, s.link, is_structure(ms.ltype[s.link]) ? "structure" : "channel lake"));
      bad = true;
      continue;
    }
    if (!s.series) {
      std::printf("Warning: stream boundary input %d has no time series; it adds no inflow.\n", p);
      continue;
    }
    // A negative flow (the outer run's reach flowing back out of the inset,
    // or a withdrawal of one's own) takes what the node holds, but the
    // channel constituents or sediment would leave its mass behind.
    const char* const left = mass_left_by_withdrawals(ms);
    if (!left) continue;
    const auto out =
        std::find_if(s.series->values.begin(), s.series->values.end(), [](double q) { return q < 0.0; });
    if (out == s.series->values.end()) continue;
    print_as_pending(
        format_string("Error: stream boundary input %d (time series %s) gives %g m3/s, a withdrawal, "
                      "and %s; give withdrawals in runs without them.\n",
                      p, s.series->name.c_str(), *out, left));
    bad = true;
  }
  if (bad) {
    print_as_pending("Program stopped.\n");
    return;
  }
  ms.xy_stream_q.allocate(ms.node_link_dim + 1);
}

void check_xy_input_dates(main_state& ms) {
  // A long-term run's end is known only as it runs.
  if (ms.long_term_on || ms.qln_on) return;
  const double start = ms.start_time;
  const double end = start + ms.sim_duration_min / 1440.0;
  constexpr double grace = 0.5 / 1440.0;  // half a minute, the rounding of dates written to the minute
  const auto date = minute_date_text;
  for (const xy_input::dated_file& f : ms.project_params.xy_input.dated_files) {
    // An outer run writes its first row one interval after its start.
    if (f.first <= start + f.step + grace && f.last >= end - grace) continue;
    print_as_pending(
        format_string("Error: the %s %s holds rows from %s to %s, which do not span the run from %s to %s.\n",
                      f.what.c_str(), f.name.c_str(), date(f.first).c_str(), date(f.last).c_str(),
                      date(start).c_str(), date(end).c_str()));
  }
}

void set_xy_stream_inflows(main_state& ms) {
  if (ms.xy_stream_q.empty()) return;
  xy_input& xy = ms.project_params.xy_input;
  const long stride = ms.max_nodes_per_link;
  for (int p = 1; p <= xy.n_stpts; ++p) {
    const xy_stream_point& s = xy.stpts[p];
    if (s.link > 0 && s.series) ms.xy_stream_q[s.link * stride + s.node] = 0.0;
  }
  bool any = false;
  for (int p = 1; p <= xy.n_stpts; ++p) {
    xy_stream_point& s = xy.stpts[p];
    if (s.link < 1 || !s.series) continue;
    ms.xy_stream_q[s.link * stride + s.node] += time_series_at(*s.series, ms.now, s.cursor);
    any = true;
  }
  // The inflow must be routed from the first step, before any rain arrives.
  if (any) ms.chan_active = 1;
}

}  // namespace kavro
