// Node, section and structure cards of the channel input file, and the
// completion of the network: roughness, trapezoid sections, breakpoint
// tables and the bed of the computational nodes.
#include "channel/chan_input_parts.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "channel/breakpoint_tables.h"
#include "channel/chan_input.h"
#include "channel/channel_steps.h"
#include "channel/link_kinds.h"
#include "framework/alloc.h"
#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"
#include "input/elev_series.h"
#include "input/time_series.h"

namespace kavro {

void manning_zero_message(int link) {
  say(format_string("Error encountered when reading the channel input file, link %d:\n", link));
  say("    Manning's Roughness is 0.000\n");
}

void chan_file::load(file_wrapper& f) {
  lines.clear();
  std::string text;
  int number = 0;
  while (f.is_open() && read_line(text, f)) {
    chan_line l;
    l.raw = text;
    l.rest = text;
    l.code = chan_card_code(l.rest);
    l.number = ++number;
    lines.push_back(std::move(l));
  }
}

void chan_file::bad(const chan_line& l, const std::string& why) {
  say(format_string("Error in the channel input file %s, line %d: %s\n", name.c_str(), l.number, why.c_str()));
  ++n_bad;
}

bool chan_file::get_double(std::string& rest, double& out, const chan_line& l) {
  std::string token;
  double v = 0.0;
  const number_fault f = pop_real(rest, v, token);
  if (f != number_fault::none) {
    bad(l, number_fault_text(f, token) + " (" + printable(l.raw) + ")");
    return false;
  }
  out = v;
  return true;
}

bool chan_file::get_real(std::string& rest, double& out, double lo, double hi, const char* what,
                         const chan_line& l) {
  double v = 0.0;
  if (!get_double(rest, v, l)) return false;
  if (v < lo || v > hi) {
    bad(l, format_string("%s %g is outside %g to %g", what, v, lo, hi));
    return false;
  }
  out = v;
  return true;
}

bool chan_file::get_int(std::string& rest, int& out, long long lo, long long hi, const char* what,
                        const chan_line& l) {
  std::string token;
  int v = 0;
  const number_fault f = pop_whole(rest, v, token);
  if (f != number_fault::none) {
    bad(l, format_string("%s: ", what) + number_fault_text(f, token, INT_MIN, INT_MAX));
    return false;
  }
  if (v < lo || v > hi) {
    bad(l, format_string("%s %d is outside %lld to %lld", what, v, lo, hi));
    return false;
  }
  out = v;
  return true;
}

bool chan_file::nothing_follows(std::string& rest, const chan_line& l, int values) {
  std::string token;
  if (!pop_token(rest, token)) return true;
  const std::string takes = values == 1 ? std::string("one value") : format_string("%d values", values);
  bad(l, format_string("the card takes %s; \"%s\" follows it (%s)", takes.c_str(), printable(token).c_str(),
                       printable(l.raw).c_str()));
  return false;
}

int quiet_int(std::string& rest) {
  std::string token;
  int v = 0;
  return pop_whole(rest, v, token) == number_fault::none ? v : 0;
}

bool chan_file::check_range(int v, int lo, int hi, const char* what, const chan_line& l) {
  if (v >= lo && v <= hi) return true;
  bad(l, format_string("%s %d is outside %d..%d", what, v, lo, hi));
  return false;
}

bool chan_file::check_link(int v, const chan_line& l) { return check_range(v, 1, ms->LINKS, "LINK", l); }

namespace {

// STRUCTTYPE of element k: its type and, for the three series-driven types,
// the series. False after codes 85 to 90.
bool read_struct_type(main_state& ms, std::string& rest, hydraulic_structure& h) {
  std::string word, name;
  pop_token(rest, word);
  std::string lower = word;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  constexpr const char* words[] = {"weir",         "sag_weir",          "round_culvert", "oval_culvert",
                                   "rect_culvert", "rating_curve",      "scheduled_release", "rule_curve"};
  h.struct_type = 0;
  for (int i = 0; i < 8 && h.struct_type == 0; ++i)
    if (lower.rfind(words[i], 0) == 0) h.struct_type = i + 1;
  if (h.struct_type < 6) return true;
  const bool named = pop_token(rest, name) != 0;
  const int base = h.struct_type == 6 ? 85 : h.struct_type == 7 ? 87 : 89;
  bool found = false;
  if (named && h.struct_type == 7) {
    h.time_series = find_time_series(name);
    found = h.time_series != nullptr;
    if (found) ms.sched_release_on = 1;
  } else if (named) {
    h.elev_series = find_elev_series(name);
    found = h.elev_series != nullptr;
  }
  if (named && found) return true;
  error_rec.code = named ? base + 1 : base;
  error_rec.what = name;
  error_rec.stop = 1;
  return false;
}

double* struct_field(hydraulic_structure& h, int code) {
  switch (code) {
    case 54: case 66: return &h.length;
    case 47: case 67: return &h.upinvert;
    case 48: return &h.downinvert;
    case 53: return &h.slope;
    case 50: case 69: return &h.coeff_forward;
    case 52: case 70: return &h.coeff_reverse;
    case 55: case 58: case 60: case 71: return &h.width;
    case 56: case 61: case 72: return &h.height;
    case 68: return &h.crest_low_loc;
    case 59: return &h.rough_coeff;
    default: return nullptr;
  }
}

bool is_struct_field(int code) {
  hydraulic_structure h;
  return struct_field(h, code) != nullptr;
}

// A structure element whose sizes give no flow, or a flow of the wrong sign
// or not a number, is refused where its STRUCTTYPE card stands. Before, a
// weir of CREST_LENGTH -3 ran the lake's spill backwards (-4.2 million m3 of
// discharge out of 3,231 m3 of rain, exit 0), a sag weir whose crest had no
// low point made every total nan, and a culvert of DIAMETER 0 passed nothing.
bool judge_structure(chan_file& f, const chan_line& l, int k, int link, const hydraulic_structure& h) {
  const int t = h.struct_type;
  if (t < 1 || t > 5) return true;
  std::string why;
  const auto need = [&why](bool ok, const char* card, double v, const char* rule) {
    if (ok || !why.empty()) return;
    why = format_string("%s %g: %s", card, v, rule);
  };
  const char* name = t == 1 ? "weir" : t == 2 ? "sag weir" : "culvert";
  if (t <= 2) {
    need(h.length > 0, "CREST_LENGTH", h.length, "a crest must be longer than 0 m");
  } else {
    need(h.length > 0, "LENGTH", h.length, "a barrel must be longer than 0 m");
    need(h.width > 0, t == 3 ? "DIAMETER" : "WIDTH", h.width, "a barrel must be wider than 0 m");
    if (t != 3) need(h.height > 0, "HEIGHT", h.height, "a barrel must be higher than 0 m");
    need(h.rough_coeff >= 0, "ROUGH_COEFF", h.rough_coeff, "a roughness may not be negative");
  }
  if (t == 2) {
    // The crest is a parabola falling at STEEP_SLOPE from its start to its
    // low point and rising at SHALLOW_SLOPE to its end: the low point lies
    // on the crest only when the first slope falls and the second rises.
    need(h.width < 0, "STEEP_SLOPE", h.width, "the crest must fall (a slope below 0) toward its low point");
    need(h.height > 0, "SHALLOW_SLOPE", h.height,
         "the crest must rise (a slope above 0) after its low point");
  }
  need(h.coeff_forward >= 0, "the forward discharge coefficient", h.coeff_forward,
       "a coefficient may not be negative");
  need(h.coeff_reverse >= 0, "the reverse discharge coefficient", h.coeff_reverse,
       "a coefficient may not be negative");
  // A weir's flow is its coefficient's share of the free overfall: one
  // whose DISCHARGE_COEFF_FORWARD card was left out (and no reverse one
  // given) held the lake above it for good (0 m3 on from the lake valley,
  // where its weir of 1.7 sends 4,431 m3).
  if (t <= 2)
    need(h.coeff_forward > 0 || h.coeff_reverse > 0, "DISCHARGE_COEFF_FORWARD", h.coeff_forward,
         "a weir with no forward and no reverse discharge coefficient passes no water");
  // An oval barrel's critical depth is not computed, so below a headwater
  // of 1.5 rises (inlet control) it passed nothing: the 3 x 8 lake
  // fixture's lake stood 0.48 m over an oval barrel's invert and sent 0 m3 on.
  if (why.empty() && t == 4) {
    f.bad(l,
          format_string("structure element %d of link %d is an oval_culvert, whose flow under inlet control "
                        "(a headwater below 1.5 rises) is not computed and would be nothing: give the "
                        "barrel as a round_culvert or a rect_culvert",
                        k, link));
    return false;
  }
  if (why.empty()) return true;
  f.bad(l, format_string("the %s of structure element %d of link %d has %s", name, k, link, why.c_str()));
  return false;
}

// Trapezoid values copied from the link's last XSEC node to all its nodes.
bool spread_trapezoid_sections(main_state& ms, const imat& got_xsec) {
  for (int link = 1; link <= ms.LINKS; ++link) {
    if (!(ms.ltype[link] & 4)) continue;
    int sec = 0;
    for (int p = 1; p <= ms.nx1[link]; ++p)
      if (got_xsec[p][link] == ms.ltype[link]) sec = p;
    if (sec == 0) {
      say(format_string("Error: Cross section parameters not found for link %d.\n", link));
      return false;
    }
    const double b = ms.bottom[sec][link], s = ms.sslope[sec][link];
    if (b < 0 || s < 0 || (b == 0 && s == 0)) {
      say(format_string("Error in the channel input file: link %d has BOTTOM_WIDTH %g and SIDE_SLOPE %g; neither "
                        "may be negative, and not both 0\n",
                        link, b, s));
      return false;
    }
    for (int p = 1; p <= ms.nx1[link]; ++p) {
      ms.sslope[p][link] = s;
      ms.bottom[p][link] = b;
      ms.bankfull_dep[p][link] = ms.bankfull_dep[sec][link];
      if (ms.ltype[link] & 2) ms.max_eros[p][link] = ms.max_eros[sec][link];
    }
  }
  return true;
}

// A section whose points all share one x holds no water at any depth: its
// tables would divide by a zero area during the run.
bool section_has_width(chan_file& f, const chan_line& l, const bp_link_sections& sec, int j, int link) {
  const std::vector<double>& x = sec.x[static_cast<std::size_t>(j)];
  const auto [lo, hi] = std::minmax_element(x.begin() + 1, x.end());
  if (*hi > *lo) return true;
  f.bad(l, format_string("the %d X1 points of section %d of link %d all lie at x = %g: a section needs a width",
                         sec.npairs[static_cast<std::size_t>(j)], j, link, *lo));
  return false;
}

// Breakpoint pass: the sections of every breakpoint link and their tables.
bool read_breakpoint_sections(main_state& ms, chan_file& f, chan_elements& el) {
  if (ms.max_num_interp < 1) {
    say("Error: the number of interpolation points has not been specifiedfor any table. Each break-point "
        "cross-section table should have a NUM_INTERP ### card below the NPAIRS card\n");
    return false;
  }
  const long nt = ms.n_xsec_tables;
  for (dmat* m : {&ms.xarea, &ms.xtw, &ms.xk, &ms.xp}) alloc_dmat_zero(*m, ms.max_num_interp, nt, m->name());
  alloc_ivec(ms.numpairs, nt, "numpairs");
  alloc_ivec(ms.numhts, nt, "numhts");
  alloc_dvec(ms.ht_spc, nt, "ht_spc");
  size_xsec_scratch(ms);
  ms.n_xsec_tables_used = 0;
  if (!ms.quiet) print_message("Reading and interpolating break-point cross-sections ");
  bp_link_sections sec;
  int link = 0, node = 0, pair = 0;
  // The tables were counted once per link: a link whose sections come
  // twice would number tables beyond them.
  std::vector<char> tabled(static_cast<size_t>(std::max(ms.LINKS, 0)) + 1, 0);
  auto start_link = [&]() {
    sec = bp_link_sections{};
    sec.node.assign(1, 0), sec.npairs.assign(1, 0), sec.num_interp.assign(1, 0);
    sec.x.assign(1, {}), sec.y.assign(1, {});
    if (link >= 1 && el.num_xsec[link] > 1) sec.first = el.first[link], sec.last = el.last[link];
  };
  for (const chan_line& l : f.lines) {
    std::string rest = l.rest;
    int v = 0;
    switch (l.code) {
      case 8: v = quiet_int(rest), link = (v >= 1 && v <= ms.LINKS) ? v : 0, start_link(); break;
      case 33: v = quiet_int(rest), node = (v >= 1 && v <= ms.MAXNODES) ? v : 0; break;
      case 41:
        if (!link || !(ms.ltype[link] & 8)) break;
        v = std::max(quiet_int(rest), 0);  // judged by the counting pass
        ++sec.n_sections;
        sec.node.push_back(node), sec.npairs.push_back(v), sec.num_interp.push_back(0);
        sec.x.emplace_back(v + 1, 0.0), sec.y.emplace_back(v + 1, 0.0);
        pair = 0;
        if (node < 1 || node > ms.nx1[link]) f.bad(l, format_string("NPAIRS at node %d outside 1..%d of link %d", node, ms.nx1[link], link));
        break;
      case 74:
        if (sec.n_sections > 0) sec.num_interp.back() = quiet_int(rest);
        break;
      case 39: {
        if (!link || !(ms.ltype[link] & 8)) break;
        const int j = sec.n_sections;
        if (j == 0) {
          f.bad(l, "X1 before the NPAIRS card of its section");
          break;
        }
        if (++pair > sec.npairs[j]) {
          say(format_string("\n\nError: There are more X1 cards than the NPAIRS card specifies \nfor table %d in "
                            "link %d.\n",
                            j, link));
          return false;
        }
        f.get_real(rest, sec.x[j][pair], -chan_limit::length, chan_limit::length, "X1 x", l) &&
            f.get_real(rest, sec.y[j][pair], -chan_limit::elevation, chan_limit::elevation, "X1 y", l) &&
            f.nothing_follows(rest, l, 2);
        if (f.n_bad) return false;
        if (pair > 1 && sec.x[j][pair] < sec.x[j][pair - 1]) {
          // A profile that folds back gives negative widths and areas at
          // its lower levels: a dry node then stood 0.75 m deep.
          f.bad(l, format_string(
                       "X1 point %d of section %d of link %d lies at x = %g, left of the point before it "
                       "(x = %g): a section's points go from left to right",
                       pair, j, link, sec.x[j][pair], sec.x[j][pair - 1]));
          return false;
        }
        if (pair == sec.npairs[j] && !section_has_width(f, l, sec, j, link)) return false;
        if (j == el.num_xsec[link] && pair == sec.npairs[j]) {
          if (tabled[static_cast<size_t>(link)]) {
            f.bad(l, format_string("the break-point cross-sections of link %d are given a second time", link));
            return false;
          }
          tabled[static_cast<size_t>(link)] = 1;
          interp_bp_xsecs(ms, link, sec, el.manning[link]);
          if (error_rec.code != 0) return false;
          if (!ms.quiet) print_message(".");
        }
        break;
      }
      default: break;
    }
    if (f.n_bad) return false;
  }
  if (!ms.quiet) print_message("\n");
  return true;
}

}  // namespace

namespace {

// Every defining node of a section link needs its bed elevation: a node
// without an ELEV card would keep a bed of 0 m, far below its neighbours,
// and hold the link's water in that pit (the sample valley with the last 19
// ELEV cards of its outlet link cut off reported no discharge at all, exit
// 0). The link's NODES card is named, and the first node without one.
void judge_missing_elevations(main_state& ms, chan_file& f, const imat& got_elev) {
  std::vector<const chan_line*> nodes_card(static_cast<size_t>(ms.link_dim), nullptr);
  int link = 0;
  for (const chan_line& l : f.lines) {
    std::string rest = l.rest;
    if (l.code == 8) link = quiet_int(rest);
    if (l.code == 9 && link >= 1 && link <= ms.LINKS) nodes_card[static_cast<size_t>(link)] = &l;
  }
  for (link = 1; link <= ms.LINKS; ++link) {
    const chan_line* card = nodes_card[static_cast<size_t>(link)];
    if (!(ms.ltype[link] & section_bits) || !card) continue;
    int first = 0, missing = 0;
    for (int node = ms.nx1[link]; node >= 1; --node)
      if (!got_elev[node][link]) first = node, ++missing;
    if (missing == 0) continue;
    f.bad(*card, format_string("link %d has NODES %d, but %d of them (node %d first) %s no ELEV card: every "
                               "node of a link needs its bed elevation, under its NODE card",
                               link, ms.nx1[link], missing, first, missing == 1 ? "has" : "have"));
  }
}

// A structure link passes its water through its elements alone: one without
// any (a file cut short after its STRUCTURE card, NUMSTRUCTS 0) held the
// lake above it for good (the lake valley's weir link without its element
// sent 0 m3 on, where its weir sends 4,431 m3, exit 0). Its STRUCTURE card
// is named.
void judge_empty_structures(main_state& ms, chan_file& f) {
  int link = 0;
  for (const chan_line& l : f.lines) {
    std::string rest = l.rest;
    if (l.code == 8) link = quiet_int(rest);
    if (l.code != 22 || link < 1 || link > ms.LINKS || !is_structure(ms.ltype[link])) continue;
    if (!ms.link_structs.empty() && ms.link_structs[link].first <= ms.link_structs[link].last) continue;
    f.bad(l, format_string("link %d is a structure link with no structure element (a NUMSTRUCTS card and a "
                           "STRUCTTYPE card with its fields under it): it would pass no water",
                           link));
  }
}

}  // namespace

bool read_elements(main_state& ms, chan_file& f, size_t from, chan_elements& el) {
  imat& got_xsec = el.got_xsec;
  alloc_imat_zero(got_xsec, ms.max_nodes_per_link, ms.link_dim, "got_xsec");
  imat got_elev{"got_elev"};
  alloc_imat_zero(got_elev, ms.max_nodes_per_link, ms.link_dim, "got_elev");
  int link = 0, node = 0, k = 0;
  int node_link = 0;  // the link in force at the last NODE card
  std::vector<std::pair<const chan_line*, int>> struct_card(
      static_cast<size_t>(std::max(ms.n_hydr_structs, 0)) + 1);
  for (size_t i = from; i < f.lines.size(); ++i) {
    const chan_line& l = f.lines[i];
    std::string rest = l.rest;
    int v = 0;
    switch (l.code) {
      case 8:
        link = f.get_int(rest, v, 1, ms.LINKS, "LINK", l) && f.nothing_follows(rest, l) ? v : 0;
        break;
      case 33:
        node = f.get_int(rest, v, 1, ms.MAXNODES, "NODE", l) && f.nothing_follows(rest, l) ? v : 0;
        node_link = link;
        break;
      case 34:
        if (f.get_real(rest, ms.bel[node][link], -chan_limit::elevation, chan_limit::elevation, "ELEV", l) &&
            f.nothing_follows(rest, l))
          got_elev[node][link] = 1;
        break;
      case 40:
        f.get_double(rest, ms.lnx[node][link], l) && f.get_double(rest, ms.lny[node][link], l) &&
            f.nothing_follows(rest, l, 2);
        break;
      case 35: got_xsec[node][link] = ms.ltype[link]; break;
      case 36:
        f.get_real(rest, ms.bottom[node][link], 0.0, chan_limit::length, "BOTTOM_WIDTH", l) &&
            f.nothing_follows(rest, l);
        break;
      case 37:
        f.get_real(rest, ms.bankfull_dep[node][link], 0.0, chan_limit::length, "BANKFULL_DEPTH", l) &&
            f.nothing_follows(rest, l);
        break;
      case 38:
        f.get_real(rest, ms.sslope[node][link], 0.0, chan_limit::length, "SIDE_SLOPE", l) &&
            f.nothing_follows(rest, l);
        break;
      case 25:
        f.get_real(rest, ms.max_eros[node][link], 0.0, chan_limit::length, "MAX_EROSION", l) &&
            f.nothing_follows(rest, l);
        break;
      case 46:
        if (link && !ms.link_structs.empty()) ms.link_structs[link].count = quiet_int(rest);  // judged when counted
        break;
      case 23:
        if (++k > ms.n_hydr_structs) break;
        if (link && !ms.link_structs.empty()) {
          ms.link_structs[link].first = std::min(ms.link_structs[link].first, k);
          ms.link_structs[link].last = std::max(ms.link_structs[link].last, k);
        }
        if (!read_struct_type(ms, rest, ms.hydr_struct[k])) return false;
        struct_card[static_cast<size_t>(k)] = {&l, link};
        break;
      case 73: {
        // A named series of inflow to the node (m3/s), which the routing
        // adds to the node with the rest of its inflow. Before, the card was
        // read and its series never bound: the node took nothing.
        std::string name;
        pop_token(rest, name);
        if (ms.stream_pointsource.empty()) break;
        if (!link) {
          f.bad(l,
                "POINTSOURCE comes before any LINK and NODE card: put it under the NODE card of the node it "
                "feeds");
          break;
        }
        const int place = time_series_place(name);
        if (place == 0) {
          f.bad(l, format_string("POINTSOURCE at node %d of link %d names the time series \"%s\", which no "
                                 "TIME_SERIES_FILE gives",
                                 node, link, name.c_str()));
          break;
        }
        if (!is_ordinary_link(ms.ltype[link])) {
          f.bad(l, format_string(
                       "POINTSOURCE at node %d of link %d: a lake or structure link's nodes take no point "
                       "input; place it on a node of the channel above or below",
                       node, link));
          break;
        }
        // A card with no NODE card of its link above it names no node: it
        // fed nothing, or the node number of the link before.
        if (!node || node_link != link) {
          f.bad(l,
                format_string("POINTSOURCE in link %d comes before any NODE card of the link: put it under "
                              "the NODE card of the node it feeds",
                              link));
          break;
        }
        const time_series& s = *time_series_list[static_cast<std::size_t>(place - 1)];
        const auto out = std::find_if(s.values.begin(), s.values.end(), [](double q) { return q < 0.0; });
        if (const char* left = mass_left_by_withdrawals(ms); left && out != s.values.end()) {
          f.bad(l, format_string("POINTSOURCE at node %d of link %d: the time series \"%s\" gives %g m3/s, a "
                                 "withdrawal, and %s; give withdrawals in runs without them",
                                 node, link, s.name.c_str(), *out, left));
          break;
        }
        ms.stream_pointsource[node][link] = place;
        break;
      }
      case 75:
        if (!ms.stream_pumps.empty() && link) ms.stream_pumps[node][link] = add_chan_pump(ms, rest, link, ms.ltype[link]);
        break;
      default:
        if (double* field = k >= 1 && k <= ms.n_hydr_structs ? struct_field(ms.hydr_struct[k], l.code) : nullptr) {
          if (!link || ms.link_structs.empty() || ms.link_structs[link].last != k) {
            warn(format_string("Warning: channel input file %s, line %d: a structure field with no structure "
                              "element open in link %d is skipped\n",
                              f.name.c_str(), l.number, link),
                 run_log_file);
            break;
          }
          f.get_real(rest, *field, -chan_limit::elevation, chan_limit::elevation, "the structure value", l) &&
              f.nothing_follows(rest, l);
        } else if (k == 0 && is_struct_field(l.code)) {
          warn(format_string("Warning: channel input file %s, line %d: a structure field before any STRUCTTYPE "
                            "card is skipped\n",
                            f.name.c_str(), l.number),
               run_log_file);
        }
        break;
    }
  }
  for (int e = 1; e <= k && e <= ms.n_hydr_structs; ++e)
    if (const auto [card, at] = struct_card[static_cast<size_t>(e)]; card)
      judge_structure(f, *card, e, at, ms.hydr_struct[e]);
  if (f.n_bad == 0) judge_missing_elevations(ms, f, got_elev);
  if (f.n_bad == 0) judge_empty_structures(ms, f);
  return f.n_bad == 0;
}

bool complete_network(main_state& ms, chan_file& f, chan_elements& el) {
  if (!ms.Krb.empty()) {
    for (int link = 1; link <= ms.LINKS; ++link) {
      const bool own = (ms.ltype[link] & 1) && (ms.ltype[link] & 12);
      for (int p = 1; p <= ms.nx1[link]; ++p) {
        ms.Krb[p][link] = own ? el.kbed[link] : ms.k_river;
        ms.Mrb[p][link] = own ? el.mbed[link] : ms.m_river;
      }
    }
  }
  for (int link = 1; link <= ms.LINKS; ++link) {
    const bool sectioned = ms.ltype[link] & (4 | 8 | 16);
    if (sectioned && !(el.manning[link] >= 1e-8)) {
      manning_zero_message(link);
      return false;
    }
    ms.link_inv_n[link] = el.manning[link] > 0 ? 1.0 / el.manning[link] : 0.0;
  }
  if (!spread_trapezoid_sections(ms, el.got_xsec)) return false;
  el.got_xsec.reset();
  bool any_bp = false;
  for (int link = 1; link <= ms.LINKS; ++link) any_bp = any_bp || (ms.ltype[link] & 8);
  if (any_bp && !read_breakpoint_sections(ms, f, el)) return false;
  for (int link = 1; link <= ms.LINKS; ++link) {
    ms.nx[link] = (ms.ltype[link] & (4 | 8 | 16)) ? ms.nx1[link] - 1 : ms.nx1[link];
    ms.og_nx1[link] = ms.nx[link];
    for (int i = 1; i <= ms.nx[link]; ++i) {
      ms.bel[i][link] = (ms.bel[i][link] + ms.bel[i + 1][link]) * 0.5;
      ms.yp[i][link] = ms.bel[i][link];
      ms.qp[i][link] = 0.0;
    }
  }
  return true;
}

void save_network_copies(main_state& ms) {
  alloc_ivec(ms.og_ndep, ms.link_dim, "og_ndep");
  alloc_ivec(ms.og_dslink, ms.link_dim, "og_dslink");
  alloc_ivec(ms.og_ltype, ms.link_dim, "og_lytpe");
  alloc_imat_zero(ms.og_uslinks, ms.link_dim, std::max(ms.max_ndep, 4), "og_uslinks");
  ms.og_links = ms.LINKS;
  for (int link = 1; link <= ms.LINKS; ++link) {
    ms.og_nx1[link] = ms.nx[link];
    ms.og_ndep[link] = ms.ndep[link];
    ms.og_dslink[link] = ms.dslink[link];
    ms.og_ltype[link] = ms.ltype[link];
    for (int k = 1; k <= ms.ndep[link]; ++k) ms.og_uslinks[link][k] = ms.uslinks[link][k];
  }
}

}  // namespace kavro
