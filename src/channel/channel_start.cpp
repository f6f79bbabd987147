// Start of a channel run (outlet head boundary, initial sections and
// volume, the point-source file) and the timed changes of the point
// inputs during the run.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "channel/channel_routing.h"
#include "channel/channel_steps.h"
#include "channel/cross_sections.h"
#include "channel/link_kinds.h"
#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_clock.h"
#include "input/run_control_checks.h"
#include "input/time_series.h"
#include "subsurface/subsurface_steps.h"
#include "transport/chan_constituents.h"

namespace kavro {
namespace {

constexpr int token_limit = 10000;

// Next whitespace-separated token of the point-source file; false at its end.
bool next_token(main_state& ms, std::string& tok) {
  while (!pop_token(ms.chan_point_pending, tok)) {
    if (!read_line(ms.chan_point_pending, ms.chan_point_file)) return false;
    ++ms.chan_point_line;
  }
  return true;
}

bool keyword_is(const std::string& tok, const char* word) {
  if (tok.size() < 5) return false;
  for (int i = 0; i < 5; ++i)
    if (std::toupper(static_cast<unsigned char>(tok[i])) != word[i]) return false;
  return true;
}

enum class num_status { ok, end, bad };

// Where the point-source file ended early: its name, the card that named it
// and the last line read (0: the file is empty).
void say_where_file_ended(const main_state& ms) {
  const std::string card = card_naming(ms.run_params, ms.chan_point_input_path);
  say(format_string("The channel point source file %s%s ends after line %d.\n",
                    ms.chan_point_input_path.c_str(), card.empty() ? "" : (" (" + card + ")").c_str(),
                    ms.chan_point_line));
}

void refuse_number(const main_state& ms, const char* what, number_fault fault, const std::string& tok) {
  say(format_string("Error: %s in the channel point source file %s, line %d: %s.\n", what,
                    ms.chan_point_input_path.c_str(), ms.chan_point_line,
                    number_fault_text(fault, tok, INT_MIN, INT_MAX).c_str()));
}

// A finite number, naming the file, line and token when it is not one.
num_status next_number(main_state& ms, double& out, const char* what) {
  std::string tok;
  if (!next_token(ms, tok)) return num_status::end;
  const number_fault fault = read_real(tok, out);
  if (fault == number_fault::none) return num_status::ok;
  refuse_number(ms, what, fault, tok);
  return num_status::bad;
}

// A whole number in the int range (a count, a node, a link, a date field).
num_status next_whole(main_state& ms, int& out, const char* what) {
  std::string tok;
  if (!next_token(ms, tok)) return num_status::end;
  const number_fault fault = read_int(tok, out);
  if (fault == number_fault::none) return num_status::ok;
  refuse_number(ms, what, fault, tok);
  return num_status::bad;
}

// A withdrawal (a negative discharge) takes the node's water as the node
// holds it, but the channel constituents or sediment would leave its mass
// behind: with them it is refused, naming the point, the file, the line and
// the value.
bool withdrawal_followed(const main_state& ms, double q, const std::string& point, int line) {
  const char* const left = mass_left_by_withdrawals(ms);
  if (!(q < 0.0) || !left) return true;
  say(
      format_string("Error: %s in the channel point source file %s, line %d: the discharge %g m3/s is a "
                    "withdrawal, and %s; give withdrawals in runs without them.\n",
                    point.c_str(), ms.chan_point_input_path.c_str(), line, q, left));
  return false;
}

bool withdrawal_followed(main_state& ms, double q, const std::string& point) {
  return withdrawal_followed(ms, q, point, ms.chan_point_line);
}

// A point's concentration (g/m3) of constituent c is a mass in its water,
// never below 0: a negative one ran with every constituent row at 0.00 and
// left a hotstart the continued run refused.
bool concentration_taken(const main_state& ms, double conc, const std::string& point, int c, int line) {
  if (!(conc < 0.0)) return true;
  say(
      format_string("Error: %s in the channel point source file %s, line %d: the concentration %g g/m3 of "
                    "constituent %d is below 0.\n",
                    point.c_str(), ms.chan_point_input_path.c_str(), line, conc, c));
  return false;
}

bool concentration_taken(const main_state& ms, double conc, const std::string& point, int c) {
  return concentration_taken(ms, conc, point, c, ms.chan_point_line);
}

// With channel constituents, a withdrawal in a timed change is refused
// before the run, as one in the file's head is, rather than when it falls
// due, after the run has written its outputs up to then. A pass of its own
// over the changes (from the NRPDS card on), looking at the discharges
// and, the same way, at the concentrations, none below 0: the format of
// each change is judged when the run reads it.
bool timed_changes_fit(const main_state& ms) {
  const bool withdrawals = mass_left_by_withdrawals(ms) != nullptr;
  if ((!withdrawals && ms.n_constituents < 1) || ms.chan_point_nrpds <= 0) return true;
  std::ifstream in(ms.chan_point_input_path);
  std::string text;
  int line = 0;
  std::istringstream words;
  const auto next = [&](std::string& tok) {
    while (!(words >> tok)) {
      if (!std::getline(in, text)) return false;
      ++line;
      words.clear();
      words.str(text);
    }
    return true;
  };
  std::string tok;
  bool found = false;
  while (!found && next(tok)) found = keyword_is(tok, "NRPDS");
  if (!found || !next(tok)) return true;
  for (int change = 1; change <= ms.chan_point_nrpds; ++change) {
    if (!next(tok) || !keyword_is(tok, "INPUT")) return true;
    for (int k = 0; k < 5; ++k)
      if (!next(tok)) return true;
    for (int k = 1; k <= ms.chan_point_numpt; ++k) {
      double q = 0.0;
      if (!next(tok) || read_real(tok, q) != number_fault::none) return true;
      if (withdrawals && !withdrawal_followed(ms, q, format_string("point %d", k), line)) return false;
      for (int c = 1; c <= ms.n_constituents; ++c) {
        double conc = 0.0;
        if (!next(tok) || read_real(tok, conc) != number_fault::none) return true;
        if (!concentration_taken(ms, conc, format_string("point %d", k), c, line)) return false;
      }
    }
  }
  return true;
}

// Reads an INPUT line: 1 with a new date, -1 at the end of the file, -2
// after a refused line (printed).
int read_input_line(main_state& ms) {
  std::string tok;
  int date[5];
  bool ok = next_token(ms, tok);
  if (ok && !keyword_is(tok, "INPUT")) {
    say(format_string("Error: the channel point source file %s, line %d, has \"%s\" where INPUT is due.\n",
                      ms.chan_point_input_path.c_str(), ms.chan_point_line, tok.c_str()));
    return -2;
  }
  for (int k = 0; ok && k < 5; ++k) {
    const num_status s = next_whole(ms, date[k], "INPUT date");
    if (s == num_status::bad) return -2;
    ok = s == num_status::ok;
  }
  if (!ok) {
    const int* d = ms.chan_point_next_date;
    say(format_string("\n last year %d last month %d last day %d last hour %d last minute %d \n", d[0], d[1], d[2], d[3],
                      d[4]));
    return -1;
  }
  if (date[0] < 100) date[0] += 1900;
  // A date the calendar has not would be turned into some other day.
  const std::string fault = calendar_fault(date[0], date[1], date[2], date[3], date[4], false);
  if (!fault.empty()) {
    say(format_string("Error: the channel point source file %s, line %d: INPUT %d %d %d %d %d: %s.\n",
                      ms.chan_point_input_path.c_str(), ms.chan_point_line, date[0], date[1], date[2],
                      date[3], date[4], fault.c_str()));
    return -2;
  }
  // Every change whose time has come is applied, in the file's order: a
  // change dated before the one it follows would undo that one at once.
  const double when = julian_date(date[0], date[1], date[2], date[3], date[4], 0.0);
  if (ms.chan_point_changes_read > 0 && when < ms.chan_point_next_time - ms.time_tol) {
    say(format_string(
        "Error: the channel point source file %s, line %d: the change of %s comes before the change "
        "it follows, of %s; the INPUT times must not go back.\n",
        ms.chan_point_input_path.c_str(), ms.chan_point_line, minute_date_text(when).c_str(),
        minute_date_text(ms.chan_point_next_time).c_str()));
    return -2;
  }
  for (int k = 0; k < 5; ++k) ms.chan_point_next_date[k] = date[k];
  return 1;
}

// Head of the point-source file: 1 with a first change time, 0 without
// one, -1 at an unexpected end, -2 after a refusal (printed, code set).
int read_chan_point_file(main_state& ms) {
  std::string tok;
  int n = 0;
  for (;; ++n) {
    if (n >= token_limit) {
      say("There is a problem with your channel source input file.  KAVRO cannot\n");
      say("find the first card.  Check the format of your channel source file\n\n");
      stop_printed();
      return 0;
    }
    if (!next_token(ms, tok)) return -1;
    if (keyword_is(tok, "NUMPT")) break;
  }
  int numpt = 0;
  num_status s = next_whole(ms, numpt, "NUMPT");
  if (s != num_status::ok) return s == num_status::end ? -1 : -2;
  const long slots = ms.node_link_dim;
  if (numpt < 0 || numpt > slots) {
    say(format_string("Error: NUMPT %d in the channel point source file %s, line %d, is outside 0..%ld.\n", numpt,
                      ms.chan_point_input_path.c_str(), ms.chan_point_line, slots));
    return -2;
  }
  ms.chan_point_numpt = numpt;
  int read = 0;
  for (n = 0; read < numpt; ++n) {
    if (n >= token_limit) {
      say("There is a problem with your channel source input file.  KAVRO cannot\n");
      say("find the point source location card.  Check the format of your channel source file\n\n");
      stop_printed();
      return 0;
    }
    if (!next_token(ms, tok)) return -1;
    if (!keyword_is(tok, "POINT")) continue;
    int ni = 0, li = 0;
    double q = 0;
    for (auto [dst, what] : {std::pair{&ni, "POINT node"}, {&li, "POINT link"}}) {
      s = next_whole(ms, *dst, what);
      if (s != num_status::ok) return s == num_status::end ? -1 : -2;
    }
    s = next_number(ms, q, "POINT discharge");
    if (s != num_status::ok) return s == num_status::end ? -1 : -2;
    if (li < 1 || li > ms.LINKS || ni < 1 || ni > ms.nx[li]) {
      say(format_string("Error: POINT %d %d in the channel point source file %s, line %d, is not a node of the "
                        "channel network.\n", ni, li, ms.chan_point_input_path.c_str(), ms.chan_point_line));
      return -2;
    }
    // A structure's nodes carry no routed water of their own: a point there
    // was read and then never given (10,800 m3 asked, none booked).
    if (!is_ordinary_link(ms.ltype[li])) {
      say(
          format_string("Error: POINT %d %d in the channel point source file %s, line %d, lies on link %d, a "
                        "structure link, whose nodes take no point input; place it on a node of the channel "
                        "above or below.\n",
                        ni, li, ms.chan_point_input_path.c_str(), ms.chan_point_line, li));
      return -2;
    }
    if (!withdrawal_followed(ms, q, format_string("POINT %d %d", ni, li))) return -2;
    const long slot = static_cast<long>(ni) + static_cast<long>(li) * ms.max_nodes_per_link;
    // One discharge per node: a second point there replaced the first.
    for (int k = 1; k <= read; ++k) {
      if (ms.chan_point_address[k] != slot) continue;
      say(format_string(
          "Error: POINT %d %d in the channel point source file %s, line %d, is given twice: one "
          "point per node, with the sum of the discharges.\n",
          ni, li, ms.chan_point_input_path.c_str(), ms.chan_point_line));
      return -2;
    }
    ms.chan_point_address[++read] = static_cast<int>(slot);
    ms.chan_point_q[slot] = q;
    for (int c = 1; c <= ms.n_constituents; ++c) {
      double conc = 0;
      s = next_number(ms, conc, "POINT concentration");
      if (s != num_status::ok) return s == num_status::end ? -1 : -2;
      if (!concentration_taken(ms, conc, format_string("POINT %d %d", ni, li), c)) return -2;
      if (ms.chan_contam_on && !ms.chan_point_conc.empty()) ms.chan_point_conc[c][slot] = conc;
    }
  }
  for (n = 0;; ++n) {
    if (n >= token_limit) {
      say("There is a problem with your channel source input file.  KAVRO cannot\n");
      say("find the number of timed changes to your point inputs.  Check the format of your channel source file\n\n");
      stop_printed();
      return -2;
    }
    if (!next_token(ms, tok)) {
      ms.chan_point_nrpds = 0;
      return 0;
    }
    if (keyword_is(tok, "NRPDS")) break;
  }
  s = next_whole(ms, ms.chan_point_nrpds, "NRPDS");
  if (s != num_status::ok) return s == num_status::end ? -1 : -2;
  if (ms.chan_point_nrpds <= 0) return 0;
  const int r = read_input_line(ms);
  return r;
}

double next_date_time(const main_state& ms) {
  const int* d = ms.chan_point_next_date;
  return julian_date(d[0], d[1], d[2], d[3], d[4], 0.0);
}

// Reads the open point-source file from where it stands (its start) to its
// first change: the points and their first inflows, and the time of that
// change. False, with the message printed and the run stopped, when the file
// ends early or holds a refused value.
bool read_to_first_change(main_state& ms) {
  ms.chan_point_changes_read = 0;
  ms.chan_point_line = 0;
  ms.chan_point_pending.clear();
  int r = read_chan_point_file(ms);
  if (r >= 0 && !timed_changes_fit(ms)) r = -2;
  if (r == 1) ms.chan_point_next_time = next_date_time(ms);
  if (r == 0) ms.chan_point_next_time = never_time;
  if (r == -1) {
    say("Unexpected end of file in chan point data file.\n");
    say_where_file_ended(ms);
    say("Check the format of the data file.\nProgram terminated.");
  }
  if (r < 0) stop_printed();
  return r >= 0;
}

}  // namespace

const char* mass_left_by_withdrawals(const main_state& ms) {
  if (ms.chan_contam_on)
    return "the channel constituents (CHAN_CON_TRANS or NUTRIENTS) do not yet take the mass of withdrawn "
           "water";
  // Before, the wash load of the water withdrawn stayed in the node: 1.37 m3
  // of it "in suspension" in channels holding 1.00 m3 of water.
  if (ms.ov_sed_out_on == 1 && ms.sed_transport_mode == 1)
    return "the channel sediment (SOIL_EROSION) does not yet take the load of withdrawn water";
  return nullptr;
}

int apply_stream_head_boundary(main_state& ms) {
  if (ms.bound_ts_on && ms.bound_ts) ms.bound_depth = time_series_value(ms.now, ms.bound_ts);
  const int L = ms.LINKS, n = ms.nx[L];
  ms.yp[n][L] = ms.bel[n][L] + ms.bound_depth;
  ms.chan_depth[n][L] = ms.bound_depth;
  return 0;
}

void init_channel_run(main_state& ms) {
  if (ms.head_bound_on && ms.LINKS >= 1) {
    // The level is held at the last node of the outlet link; a lake or a
    // structure there has no such node, and its flow would run free of the
    // held level without a word.
    if (!is_ordinary_link(ms.ltype[ms.LINKS])) {
      say(format_string(
          "Error: card HEAD_BOUND holds the water level at the last node of the outlet link %d, "
          "which is a %s link without nodes of its own: the held level would be ignored. Add a "
          "trapezoid or breakpoint link below it to hold the level, or remove HEAD_BOUND.\n",
          ms.LINKS, (ms.ltype[ms.LINKS] & lake_bit) ? "lake" : "structure"));
      stop_printed();
      return;
    }
    if (ms.bound_ts_on) {
      ms.bound_ts = find_time_series(ms.bound_ts_path);
      if (!ms.bound_ts) {
        error_rec.what = ms.bound_ts_path;
        error_rec.code = 127;
        return;
      }
    }
    const double now = ms.now;
    ms.now = run_start_time(ms);
    apply_stream_head_boundary(ms);
    ms.now = now;
    ms.chan_active = 1;
  }
  if (ms.channel_on && ms.LINKS >= 1) {
    // A POINTSOURCE on a node a channel lake holds from the start would give
    // nothing: the routing passes over the nodes the lake holds.
    for (int l = 1; l <= ms.LINKS && !ms.stream_pointsource.empty(); ++l) {
      for (int j = ms.nx[l] + 1; j <= ms.MAXNODES && j < static_cast<int>(ms.stream_pointsource.size1());
           ++j) {
        if (ms.stream_pointsource[j][l] <= 0) continue;
        say(format_string(
            "Error: the POINTSOURCE at node %d of link %d in the channel input file lies on a node "
            "a channel lake holds from the start, which takes no point input; place it on a node "
            "above the lake.\n",
            j, l));
        stop_printed();
        return;
      }
    }
    // A lake draining straight into a section link has no defined outflow.
    for (int l = 1; l <= ms.LINKS; ++l) {
      const int d = ms.dslink[l];
      if ((ms.ltype[l] & lake_bit) && d > 0 && !(ms.ltype[d] & structure_bit)) {
        say(format_string("Error: lake link %d drains straight into link %d, which is not a structure link. A lake "
                          "must drain through a structure link.\n", l, d));
        stop_printed();
        return;
      }
    }
    // Areas carried by a channel hotstart give the levels; else the levels
    // give the areas.
    ex_section(ms, ms.chan_area_from_hotstart ? 1 : 2, ms.area);
    if (error_rec.code != 0) return;
    for (int l = 1; l <= ms.LINKS; ++l) {
      const int lt = ms.ltype[l];
      if (!is_ordinary_link(lt)) continue;
      for (int j = 1; j <= ms.nx[l]; ++j) {
        ms.vol_channel_init_total += ms.area[j][l] * ms.chan_dx[l];
        if (!ms.chan_contam_on || ms.chan_node_mass.empty()) continue;
        const long s = static_cast<long>(l) * ms.max_nodes_per_link + j;
        for (int i = 1; i <= ms.n_constituents; ++i) {
          if (ms.area[j][l] > 1e-16) {
            ms.chan_node_mass[i][s] = ms.area[j][l] * ms.chan_dx[l] * ms.chan_node_conc[i][s];
          } else {
            ms.chan_node_mass[i][s] = ms.chan_node_conc[i][s] = 0.0;
          }
          if (!ms.GLOBAL_MASS_INIT.empty()) ms.GLOBAL_MASS_INIT[i] += ms.chan_node_mass[i][s] / 1000.0;
        }
      }
    }
  }
  init_chan_constituent_mass(ms);
  // A point-source card asks for the inflows of its file: one without a
  // name is refused naming the card, a file not found names card and line.
  if (!ms.chan_point_input_path.empty() ||
      given_without_name(ms.run_params, project_card::chan_point_input)) {
    if (!name_input_card(ms.run_params, ms.chan_point_input_path, "CHAN_POINT_INPUT",
                         "channel point source file")) {
      error_rec.code = already_printed_code;
      return;
    }
    if (!ms.chan_point_file.open(ms.chan_point_input_path, "r")) {
      // A named point-source file that cannot be read stops the run: running
      // on without its inflows would lose water the user asked for.
      say(format_string("Can't open %s to read channel point source input file \n", ms.chan_point_input_path.c_str()));
      error_rec.code = already_printed_code;
      return;
    } else {
      ms.chan_point_inputs_on = 1;
      ms.chan_active = 1;
      ms.chan_point_q.allocate(ms.node_link_dim + 1);
      ms.chan_point_address.allocate(ms.node_link_dim + 1);
      if (ms.chan_contam_on) ms.chan_point_vol.allocate(ms.node_link_dim);
      if (!read_to_first_change(ms)) return;
    }
  }
  if (ms.stream_cell_on && ms.sed_control.erosion_on && ms.n_gst_cells >= 1 && !ms.channel_cells.empty())
    for (int i = 1; i <= ms.n_gst_cells; ++i)
      for (int j = 1; j <= ms.gst_ncellsingrid[i]; ++j) ms.channel_cells[ms.gst_gnum[i][j]] = 1;
}

namespace {

// Reads the change due: a discharge (m3/s) and the concentration of every
// constituent for each point, then the date of the next change. 1 with a
// next change, 0 after the last, -1 at an unexpected end of the file, -2
// after a refused number (printed).
int read_change_block(main_state& ms) {
  ++ms.chan_point_changes_read;
  int r = 1;
  for (int k = 1; k <= ms.chan_point_numpt && r == 1; ++k) {
    const long slot = ms.chan_point_address[k];
    double q = 0;
    num_status s = next_number(ms, q, "point discharge");
    if (s == num_status::ok && !withdrawal_followed(ms, q, format_string("point %d", k))) return -2;
    if (s == num_status::ok) ms.chan_point_q[slot] = q;
    for (int c = 1; c <= ms.n_constituents && s == num_status::ok; ++c) {
      double conc = 0;
      s = next_number(ms, conc, "point concentration");
      if (s == num_status::ok && !concentration_taken(ms, conc, format_string("point %d", k), c)) return -2;
      if (s == num_status::ok && ms.chan_contam_on && !ms.chan_point_conc.empty()) ms.chan_point_conc[c][slot] = conc;
    }
    if (s != num_status::ok) r = s == num_status::end ? -1 : -2;
  }
  if (r == 1) r = ms.chan_point_changes_read >= ms.chan_point_nrpds ? 0 : read_input_line(ms);
  if (r == 1) ms.chan_point_next_time = next_date_time(ms);
  if (r == 0) ms.chan_point_next_time = never_time;
  return r;
}

// The stop after a block that could not be read.
void refuse_change_block(const main_state& ms, int r) {
  if (r == -1) {
    say("Unexpected end of file in chan point input data file.\n");
    say_where_file_ended(ms);
    say("Check the format of the data file.\nProgram terminated.");
  }
  stop_printed();
}

// The time of a change, for messages: its date, or "none" after the last.
std::string change_time_text(double when) {
  if (when >= never_time) return "none";
  const calendar_instant c = calendar_date(when);
  return format_string("%d %d %d %d %d", c.year, c.month, c.day, c.hour, c.minute);
}

}  // namespace

// Every change whose time has come since the last pass, in the file's
// order, so the last of them holds: a change dated between two passes (a
// TIMESTEP that does not divide its minute, a long-term run's jump between
// events) is applied at the first pass at or after it, not skipped.
void chan_point_input_step(main_state& ms) {
  if (!ms.chan_point_inputs_on) return;
  while (ms.chan_point_next_time < ms.now + ms.time_tol) {
    const int r = read_change_block(ms);
    if (r < 0) {
      refuse_change_block(ms, r);
      return;
    }
  }
}

bool resume_chan_point_file(main_state& ms, const std::string& companion) {
  // The state read: the changes the other run had applied, the inflows in
  // force, its next change and the line it had read the file to.
  const int changes = ms.chan_point_changes_read;
  const double next = ms.chan_point_next_time;
  const int line = ms.chan_point_line;
  std::vector<double> q(ms.chan_point_q.data() + 1, ms.chan_point_q.data() + 1 + ms.chan_point_q.size());
  std::vector<double> conc;
  for (long c = 1; c <= ms.chan_point_conc.size1(); ++c)
    for (long k = 1; k <= ms.chan_point_conc.size2(); ++k) conc.push_back(ms.chan_point_conc[c][k]);
  // The file is read again from its start, on to the same place.
  std::rewind(ms.chan_point_file.fp);
  if (!read_to_first_change(ms)) return false;
  while (ms.chan_point_changes_read < changes) {
    const int r = read_change_block(ms);
    if (r < 0) {
      refuse_change_block(ms, r);
      return false;
    }
  }
  const bool none_then = next >= never_time, none_now = ms.chan_point_next_time >= never_time;
  const bool same_next =
      none_then || none_now ? none_then == none_now : std::fabs(next - ms.chan_point_next_time) < ms.time_tol;
  if (!same_next || ms.chan_point_line != line) {
    say(format_string("Error: the channel point source file %s, read on to its change %d, stands at line %d with "
                      "its next change at %s, where the run that wrote %s stood at line %d with its next change at "
                      "%s: it is not the file that run read.\n",
                      ms.chan_point_input_path.c_str(), changes, ms.chan_point_line,
                      change_time_text(ms.chan_point_next_time).c_str(), companion.c_str(), line,
                      change_time_text(next).c_str()));
    stop_printed();
    return false;
  }
  for (long k = 1; k <= ms.chan_point_q.size(); ++k) ms.chan_point_q[k] = q[static_cast<size_t>(k - 1)];
  size_t i = 0;
  for (long c = 1; c <= ms.chan_point_conc.size1(); ++c)
    for (long k = 1; k <= ms.chan_point_conc.size2(); ++k) ms.chan_point_conc[c][k] = conc[i++];
  return true;
}

}  // namespace kavro
