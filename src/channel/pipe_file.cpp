// Reader of the pipe network files and the grid pipe files.
#include "channel/pipe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "channel/pipe_networks.h"
#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/readers.h"
#include "framework/run_warnings.h"

namespace kavro {
namespace {

// A warning of the reader: on the console and listed in the run's summary.
void warn_run(const std::string& text) { warn(text, run_log_file); }

// A number as the pipe files write it: an optional sign, decimal digits with
// at most one point, and an optional decimal exponent; nothing else (no
// hexadecimal, no words, no stray bytes).
bool plain_number(const std::string& t) {
  // The cursor k only moves forward through sign, digits, point and exponent. "-1.5e3" is taken as
  // the sign, one digit, the point, one digit, then "e" and one digit, which leaves k at the end.
  size_t k = 0;
  const auto digits = [&] {
    // Returns how many digits it passed, so a caller can tell an absent part from a present one.
    const size_t from = k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
    return k - from;
  };
  if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
  // n adds up the digits on both sides of the point, so "5." and ".5" pass while "." and "+" do
  // not.
  size_t n = digits();
  if (k < t.size() && t[k] == '.') {
    ++k;
    n += digits();
  }
  if (n == 0) return false;
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    // An exponent letter needs a digit of its own: "1e" and "1e+" are refused.
    if (digits() == 0) return false;
  }
  // Whatever is left over refuses the token: "0x10" stops at the x with k = 1, short of its size
  // of 4.
  return k == t.size();
}

// Bounds of what the solvers can run.
constexpr double least_elevation = -1000.0, greatest_elevation = 9000.0;  // m
constexpr double least_size = 0.01, greatest_size = 20.0;                 // pipe size and width (m)
constexpr double greatest_length = 100000.0;                              // m
// Used with both signs, so slopes from -1 to 1 are accepted.
constexpr double greatest_slope = 1.0;
constexpr double least_manning_n = 0.005, greatest_manning_n = 1.0;
constexpr double greatest_plan_area = 1e5;  // m2
constexpr double greatest_grate = 10.0;     // m

// One line of a network file with the tokens still to be read.
struct card_line {
  std::string text;  // the whole line, for messages
  std::string rest;  // what is left after the tokens taken so far
  int number = 0;    // line number (from 1)
};

// Walks the lines of one file and collects its problems.
class network_reader {
 public:
  network_reader(const std::string& path, bool drain, pipe_network_cards& out)
      : path_(path), drain_(drain), out_(out) {}

  // Reports and counts, but stops nothing: reading goes on, so one run lists the file's other
  // problems too. The count alone decides whether the file is accepted.
  void bad(const card_line& l, const std::string& why) {
    pipe_file_refusal(path_, l.number, why);
    ++problems_;
  }

  // A pipe error in the wording users know, then the file, line and card it stands on.
  void pipe_error(const card_line& l, const std::string& first) {
    say(first);
    say(format_string("  (pipe file %s, line %d: %s)\n", path_.c_str(), l.number, l.text.c_str()));
    ++problems_;
  }

  // The next token as a whole number; false (and a message) when absent or not one.
  bool take_int(card_line& l, const char* what, int& out, bool required = true) {
    std::string token;
    // An absent optional value returns true and leaves `out` untouched, so the value the card was
    // created with stands.
    if (!pop_token(l.rest, token)) {
      if (required) bad(l, format_string("%s is missing", what));
      return !required;
    }
    char* end = nullptr;
    errno = 0;
    // Base 10 is fixed, so "010" reads as ten and not as an octal eight.
    const long v = std::strtol(token.c_str(), &end, 10);
    // The test on `end` refuses "3.5" and "12abc", errno catches what overflows a long, and the
    // two limits keep the value inside an int where long is wider.
    if (end == token.c_str() || *end != '\0' || errno != 0 || v < -2147483647L || v > 2147483647L) {
      bad(l, format_string("%s \"%s\" is not a whole number", what, token.c_str()));
      return false;
    }
    out = static_cast<int>(v);
    return true;
  }

  // The next token as a finite real; an optional value may be absent.
  bool take_double(card_line& l, const char* what, double& out, bool required = true) {
    std::string token;
    if (!pop_token(l.rest, token)) {
      if (required) bad(l, format_string("%s is missing", what));
      return !required;
    }
    char* end = nullptr;
    // strtod also takes hexadecimal and words such as "inf"; the tests below narrow that down to
    // what plain_number allows.
    const double v = std::strtod(token.c_str(), &end);
    const bool whole = end == token.c_str() + token.size();
    // Comes before the plain-number test so that "inf" or an overflowing "1e999" is called not
    // finite, rather than not a number.
    if (whole && !std::isfinite(v)) {
      bad(l, format_string("%s \"%s\" is not a finite number", what, token.c_str()));
      return false;
    }
    // "0x10" gets this far as a finite 16 that strtod read whole; plain_number is what refuses it.
    if (!whole || !plain_number(token)) {
      bad(l, format_string("%s \"%s\" is not a number", what, token.c_str()));
      return false;
    }
    if (!std::isfinite(v)) {
      bad(l, format_string("%s \"%s\" is not a finite number", what, token.c_str()));
      return false;
    }
    out = v;
    return true;
  }

  // Works in two passes over lines held in memory. The first counts the cards to size the tables,
  // the second fills them; completeness is checked last, so a CONNECT may name a junction whose
  // SJUNC comes later in the file.
  void read(file_wrapper& f) {
    std::vector<card_line> lines;
    std::string text;
    int number = 0;
    while (read_line(text, f)) lines.push_back({text, text, ++number});
    // Counts first: links and junctions are numbered from 1 to their count.
    int n_connect = 0, n_sjunc = 0;
    for (card_line& l : lines) {
      const std::string word = first_word(l.text);
      n_connect += word == "CONNECT";
      n_sjunc += word == "SJUNC";
    }
    // One slot more than the count lets the numbers from the file index directly, with slot 0
    // unused. An empty slot is known by its line being 0, since real lines count from 1.
    out_.connects.assign(static_cast<size_t>(n_connect) + 1, {});
    out_.junctions.assign(static_cast<size_t>(n_sjunc) + 1, {});
    // Sized by the CONNECT lines, not by the SLINK blocks, so a block numbered above the count of
    // CONNECT lines is out of range.
    out_.links.assign(static_cast<size_t>(n_connect) + 1, {});
    // read_link moves k to the last line of its block and the loop's own step then goes past it.
    // Lines that start with none of the words below are passed over without a message.
    for (size_t k = 0; k < lines.size(); ++k) {
      card_line& l = lines[k];
      std::string word;
      pop_token(l.rest, word);
      if (word == "CONNECT") read_connect(l);
      else if (word == "SJUNC") read_junction(l);
      else if (word == "SLINK") k = read_link(lines, k);
      else if (word == "NODE" || word == "PIPE")
        bad(l, format_string("%s stands outside an SLINK block (after its last PIPE)", word.c_str()));
    }
    if (out_.n_junctions() == 0) missing("it has no SJUNC line: a network needs junctions");
    check_complete();
  }

  int problems() const { return problems_; }

 private:
  static std::string first_word(const std::string& text) {
    // pop_token eats what it reads, so it works on a copy and the line stays whole for the second
    // pass.
    std::string copy = text, word;
    pop_token(copy, word);
    return word;
  }

  // Nothing may follow a card's last value: a value too many means a column
  // out of place, the values around it read one column off. The card itself
  // is still read, so no later message calls it missing.
  void ends(card_line& l, const char* card) {
    std::string token;
    // Must run after the card's last value has been taken. Only the first surplus token is named,
    // but it counts as a problem, so the file is refused in the end.
    if (pop_token(l.rest, token))
      bad(l, format_string("\"%s\" follows the last value of its %s card", token.c_str(), card));
  }

  // A value read from the file inside lo..hi, else refused naming it.
  bool within(const card_line& l, const char* what, double v, double lo, double hi) {
    if (v >= lo && v <= hi) return true;
    bad(l, format_string("%s %g is outside %g..%g", what, v, lo, hi));
    return false;
  }

  // Ground, invert, plan area and grates of a junction or node.
  bool place_in_bounds(const card_line& l, double ground, double invert, double area, double side, double dia) {
    bool ok = within(l, "ground elevation", ground, least_elevation, greatest_elevation);
    // The new test stands before `&& ok` on purpose: the other way round, a first failure would
    // short-circuit the rest and their messages would be lost.
    ok = within(l, "invert elevation", invert, least_elevation, greatest_elevation) && ok;
    ok = within(l, "plan area", area, 0.0, greatest_plan_area) && ok;
    ok = within(l, "grate side length", side, 0.0, greatest_grate) && ok;
    return within(l, "grate diameter", dia, 0.0, greatest_grate) && ok;
  }

  // An index read from the file: inside lo..hi, else refused.
  bool in_range(const card_line& l, const char* what, int v, int lo, int hi) {
    if (v >= lo && v <= hi) return true;
    bad(l, format_string("%s %d is outside %d..%d", what, v, lo, hi));
    return false;
  }

  void read_connect(card_line& l) {
    pipe_connect_card c;
    // The line number doubles as the mark that a slot has been filled.
    c.line = l.number;
    // The values are taken in column order and the first bad one ends the card, as those after it
    // could no longer be placed. take_int has already given the message.
    if (!take_int(l, "link number", c.link) || !take_int(l, "upstream junction", c.up) ||
        !take_int(l, "downstream junction", c.down))
      return;
    ends(l, "CONNECT");
    const int n_links = out_.n_links(), n_junctions = out_.n_junctions();
    bool ok = in_range(l, "link number", c.link, 1, n_links);
    ok = in_range(l, "upstream junction", c.up, 1, n_junctions) && ok;
    ok = in_range(l, "downstream junction", c.down, 1, n_junctions) && ok;
    // Compared only when both numbers are in range, so one wrong number does not draw a second
    // message.
    if (ok && c.up == c.down) {
      bad(l, format_string("link %d runs from junction %d to itself", c.link, c.up));
      ok = false;
    }
    if (!ok) return;
    pipe_connect_card& slot = out_.connects[static_cast<size_t>(c.link)];
    // The first card for a link stays; a later one is refused, with the line of the first in the
    // message.
    if (slot.line != 0) {
      bad(l, format_string("link %d is already connected on line %d", c.link, slot.line));
      return;
    }
    // Stored only after every check that can return early. A card refused above leaves its slot
    // empty, so check_complete also lists the link as having no CONNECT line.
    slot = c;
  }

  void read_junction(card_line& l) {
    pipe_junction_card j;
    j.line = l.number;
    // The two grate sizes are optional; the seven values before them must be there.
    if (!take_int(l, "junction number", j.number) || !take_double(l, "ground elevation", j.ground) ||
        !take_double(l, "invert elevation", j.invert) || !take_double(l, "plan area", j.area) ||
        !take_int(l, "type", j.type) || !take_int(l, "i", j.i) || !take_int(l, "j", j.j) ||
        !take_double(l, "grate side length", j.grate_side, false) ||
        !take_double(l, "grate diameter", j.grate_dia, false))
      return;
    // Tested before anything else because the number becomes the index of the slot below.
    if (!in_range(l, "junction number", j.number, 1, out_.n_junctions())) return;
    ends(l, "SJUNC");
    bool ok = true;
    if (j.area < 0) ok = false, bad(l, format_string("plan area %g is negative", j.area));
    if (j.grate_side < 0 || j.grate_dia < 0)
      ok = false, bad(l, format_string("grate sizes %g and %g may not be negative", j.grate_side, j.grate_dia));
    // Bounds are tested only once the sign checks have passed, so an area of -5 is reported as
    // negative and not a second time as outside its range.
    if (ok) ok = place_in_bounds(l, j.ground, j.invert, j.area, j.grate_side, j.grate_dia);
    // A junction that takes water stores it over its plan area.
    if (ok && j.type >= 1 && j.type <= 10 && !(j.area > 0))
      ok = false, bad(l, format_string("plan area %g of a junction taking water (type %d) must be positive", j.area,
                                       j.type));
    if (j.type < 0) ok = false, bad(l, format_string("junction type %d is negative", j.type));
    if (j.type == 666 && !drain_)
      ok = false, bad(l, "type 666 (an outlet into a superjunction) belongs to the drain network file");
    // Returns only here, after the checks above have each had the chance to report.
    if (!ok) return;
    pipe_junction_card& slot = out_.junctions[static_cast<size_t>(j.number)];
    if (slot.line != 0) {
      bad(l, format_string("junction %d is already given on line %d", j.number, slot.line));
      return;
    }
    // A manhole that takes water from its cell cannot have its rim below
    // its floor; an outlet or a fixed head may stand below the ground.
    if (j.invert > j.ground) {
      if (is_inlet_type(j.type)) {
        bad(l, format_string("junction %d (type %d) has its ground %g m below its invert %g m", j.number, j.type,
                             j.ground, j.invert));
        return;
      }
      // A warning is not counted as a problem: the junction is still stored below and the file can
      // still be accepted.
      warn_run(format_string("WARNING: ground elevation less than node bottom. superjunction %d (pipe file %s, line "
                             "%d: ground %g m, invert %g m)\n",
                             j.number, path_.c_str(), l.number, j.ground, j.invert));
    }
    slot = j;
  }

  // SLINK and its block; returns the index of the block's last line.
  size_t read_link(std::vector<card_line>& lines, size_t at) {
    // Returning `at` on a refusal resumes reading at the line after SLINK. The NODE and PIPE lines
    // of a refused block are then each reported as standing outside a block.
    card_line& l = lines[at];
    int number = 0, n = 0;
    if (!take_int(l, "link number", number) || !take_int(l, "pipe count", n)) return at;
    if (!in_range(l, "link number", number, 1, out_.n_links())) return at;
    ends(l, "SLINK");
    if (n < 1) {
      bad(l, format_string("pipe count %d must be at least 1", n));
      return at;
    }
    pipe_link_cards& link = out_.links[static_cast<size_t>(number)];
    if (link.line != 0) {
      bad(l, format_string("link %d already has its SLINK block on line %d", number, link.line));
      return at;
    }
    // The block cannot hold more pipes than the lines that follow it.
    if (static_cast<size_t>(n) > lines.size() - at) {
      // Refused before the tables below are sized, so a mistyped count such as 2000000000 in a
      // short file does not ask for that much memory.
      bad(l, format_string("pipe count %d is larger than the lines left in the file", n));
      return at;
    }
    // Set before the block's lines are read: even if they fail, the block counts as given, and
    // check_complete names the single nodes and pipes that lack a card.
    link.line = l.number;
    link.pipes = n;
    // n pipes join n + 1 nodes, and slot 0 is unused in both tables. For 3 pipes the nodes are
    // 1..4 in 5 slots and the pipes 1..3 in 4 slots.
    link.nodes.assign(static_cast<size_t>(n) + 2, {});
    link.pipe.assign(static_cast<size_t>(n) + 1, {});
    if (n > out_.max_pipes) out_.max_pipes = n;
    size_t k = at + 1;
    for (; k < lines.size(); ++k) {
      card_line& b = lines[k];
      std::string word;
      if (!pop_token(b.rest, word)) continue;  // a blank line does not end the block
      if (word == "NODE") {
        read_node(b, number, link);
      } else if (word == "PIPE") {
        // The block ends at the PIPE that carries the number n, not after n PIPE lines, so that
        // pipe has to stand last. A NODE after it is outside the block.
        if (read_pipe(b, number, link) == n) return k;
      } else {
        return k;  // any other word ends the block and is skipped
      }
    }
    // The file ended inside the block. This index equals the number of lines, which ends the loop
    // in read() as well.
    return k;
  }

  void read_node(card_line& l, int link_number, pipe_link_cards& link) {
    int k = 0;
    pipe_node_card nd;
    nd.line = l.number;
    if (!take_int(l, "node number", k) || !take_double(l, "ground elevation", nd.ground) ||
        !take_double(l, "invert elevation", nd.invert) || !take_double(l, "plan area", nd.area) ||
        !take_int(l, "inlet type", nd.inlet_type) || !take_int(l, "i", nd.i) || !take_int(l, "j", nd.j) ||
        !take_double(l, "grate side length", nd.grate_side, false) ||
        !take_double(l, "grate diameter", nd.grate_dia, false))
      return;
    // A link of n pipes has nodes 1..n + 1, one more than its pipes.
    if (!in_range(l, "node number", k, 1, link.pipes + 1)) return;
    ends(l, "NODE");
    bool ok = true;
    if (nd.area < 0) ok = false, bad(l, format_string("plan area %g is negative", nd.area));
    if (nd.grate_side < 0 || nd.grate_dia < 0)
      ok = false, bad(l, format_string("grate sizes %g and %g may not be negative", nd.grate_side, nd.grate_dia));
    if (nd.inlet_type < 0) ok = false, bad(l, format_string("inlet type %d is negative", nd.inlet_type));
    // As for a junction, bounds are tested only if no sign check failed, which keeps one mistake
    // to one message.
    if (ok) ok = place_in_bounds(l, nd.ground, nd.invert, nd.area, nd.grate_side, nd.grate_dia);
    if (!ok) return;
    pipe_node_card& slot = link.nodes[static_cast<size_t>(k)];
    if (slot.line != 0) {
      bad(l, format_string("node %d of link %d is already given on line %d", k, link_number, slot.line));
      return;
    }
    if (nd.invert > nd.ground) {
      // An invert above the ground refuses an inlet node, but for other types it only warns and
      // the node is stored.
      if (is_inlet_type(nd.inlet_type)) {
        bad(l, format_string("node %d of link %d (inlet type %d) has its ground %g m below its invert %g m", k,
                             link_number, nd.inlet_type, nd.ground, nd.invert));
        return;
      }
      warn_run(format_string("WARNING: ground elevation less than node bottom. superlink %d, node %d (pipe file %s, "
                             "line %d: ground %g m, invert %g m)\n",
                             link_number, k, path_.c_str(), l.number, nd.ground, nd.invert));
    }
    slot = nd;
  }

  // A PIPE line; returns its number (0 when it cannot be read).
  int read_pipe(card_line& l, int link_number, pipe_link_cards& link) {
    int k = 0;
    pipe_card p;
    p.line = l.number;
    // Everything up to the length is required; conductivity, drain spacing and multiplier may be
    // left off the end of the line.
    if (!take_int(l, "pipe number", k) || !take_int(l, "section type", p.section) ||
        !take_double(l, "diameter", p.diameter) || !take_double(l, "width", p.width) ||
        !take_double(l, "slope", p.slope) || !take_double(l, "Manning n", p.manning_n) ||
        !take_double(l, "length", p.length) || !take_double(l, "conductivity", p.conductivity, false) ||
        !take_double(l, "drain spacing", p.spacing, false) || !take_double(l, "multiplier", p.multiplier, false))
      return 0;
    // The pipe count of a block is at least 1, so the 0 returned here can never be mistaken for
    // the number of its last pipe.
    if (!in_range(l, "pipe number", k, 1, link.pipes)) return 0;
    // The pipe checks in their order, each worded as users know them.
    ends(l, "PIPE");
    bool ok = true;
    if (p.section < 1 || p.section > 3)
      ok = false, pipe_error(l, format_string("Error: pipe cross-section type not valid: node %d link %d.\n", k,
                                              link_number));
    if (p.manning_n < 1e-8)
      ok = false, pipe_error(l, format_string("Error: pipe roughness value not valid: node %d link %d.\n", k,
                                              link_number));
    // The spacing is needed only with a conductivity: 0.5 with a spacing of 0 is refused, while 0
    // with 0 passes this check.
    if (p.conductivity > 1e-8 && p.spacing < 1e-8)
      ok = false, pipe_error(l, format_string("Error: drain spacing cannot be zero if pipe conductivity greater "
                                              "than zero: node %d link %d.\n",
                                              k, link_number));
    // A pipe may run uphill: a negative slope only warns here, and the bounds below accept it down
    // to -1.
    if (p.slope < 0)
      warn_run(format_string("Warning: pipe slope is negative: node %d link %d (pipe file %s, line %d: slope %g)\n", k,
                             link_number, path_.c_str(), l.number, p.slope));
    if (p.length < 1e-8)
      ok = false, pipe_error(l, format_string("Error: pipe length is zero or negative: node %d link %d.\n", k,
                                              link_number));
    if (!(p.diameter > 0)) ok = false, bad(l, format_string("pipe size %g must be positive", p.diameter));
    // A circle is described by its diameter alone. Its width column must still hold a number, but
    // the value is not checked.
    if (p.section != pipe_section_circle && !(p.width > 0))
      ok = false, bad(l, format_string("width %g of an arch or box pipe must be positive", p.width));
    if (p.conductivity < 0 || p.spacing < 0 || p.multiplier < 0)
      ok = false, bad(l, "conductivity, drain spacing and multiplier may not be negative");
    // These bounds are tighter than the checks above and run only when those passed. A Manning n
    // of 0.001 is not an invalid roughness there, yet it is refused here for lying under 0.005.
    if (ok) {
      ok = within(l, "pipe size", p.diameter, least_size, greatest_size);
      if (p.section != pipe_section_circle) ok = within(l, "width", p.width, least_size, greatest_size) && ok;
      ok = within(l, "length", p.length, 0.0, greatest_length) && ok;
      ok = within(l, "slope", p.slope, -greatest_slope, greatest_slope) && ok;
      ok = within(l, "Manning n", p.manning_n, least_manning_n, greatest_manning_n) && ok;
    }
    // The number is returned even for a refused pipe, so that read_link still recognises the last
    // pipe and ends the block in the right place.
    if (!ok) return k;
    pipe_card& slot = link.pipe[static_cast<size_t>(k)];
    if (slot.line != 0) {
      bad(l, format_string("pipe %d of link %d is already given on line %d", k, link_number, slot.line));
      return k;
    }
    slot = p;
    return k;
  }

  // Every link connected and laid out, every node and pipe given.
  void check_complete() {
    for (int l = 1; l <= out_.n_links(); ++l) {
      const pipe_connect_card& c = out_.connects[static_cast<size_t>(l)];
      const pipe_link_cards& link = out_.links[static_cast<size_t>(l)];
      if (c.line == 0) missing(format_string("link %d has no CONNECT line", l));
      if (link.line == 0) {
        missing(format_string("link %d has no SLINK block", l));
        // Without a block the link's node and pipe tables are empty, so the loops and the slope
        // check below must not touch them.
        continue;
      }
      for (int k = 1; k <= link.pipes + 1; ++k)
        if (link.nodes[static_cast<size_t>(k)].line == 0)
          missing(format_string("link %d (SLINK on line %d) has no NODE %d before its last PIPE", l, link.line, k));
      for (int k = 1; k <= link.pipes; ++k)
        if (link.pipe[static_cast<size_t>(k)].line == 0)
          missing(format_string("link %d (SLINK on line %d) has no PIPE %d", l, link.line, k));
      // Runs even when cards are missing; it passes over each pipe that lacks its own card or one
      // of its two nodes.
      check_slopes(link);
    }
    for (int j = 1; j <= out_.n_junctions(); ++j)
      if (out_.junctions[static_cast<size_t>(j)].line == 0) missing(format_string("junction %d has no SJUNC line", j));
    // The shaft check reads the first and last node of every link without testing them, so it may
    // run only after everything above was found complete.
    if (!drain_ && problems_ == 0) check_deep_shafts();
  }

  // A superjunction whose floor lies more than 1 m below the end of every
  // superlink at it keeps the water below them in its shaft for good.
  void check_deep_shafts() {
    for (int j = 1; j <= out_.n_junctions(); ++j) {
      const pipe_junction_card& c = out_.junctions[static_cast<size_t>(j)];
      // Starts at infinity, so a junction that no link touches keeps an infinite value and is
      // passed over below.
      double lowest = HUGE_VAL;
      for (int l = 1; l <= out_.n_links(); ++l) {
        const pipe_connect_card& k = out_.connects[static_cast<size_t>(l)];
        const pipe_link_cards& link = out_.links[static_cast<size_t>(l)];
        // Nodes are numbered from the upstream junction to the downstream one, so node 1 lies at
        // `up` and node pipes + 1 at `down`.
        if (k.up == j) lowest = std::min(lowest, link.nodes[1].invert);
        if (k.down == j) lowest = std::min(lowest, link.nodes[static_cast<size_t>(link.pipes) + 1].invert);
      }
      // With a lowest link end at 12.5 m the limit is 11.5 m, so an invert of 10 m warns. At a
      // plan area of 2 m2 the message gives 2 * 2.5 = 5 m3 held.
      if (!(c.invert < lowest - 1.0) || !std::isfinite(lowest)) continue;
      warn_run(format_string("WARNING: superjunction %d (pipe file %s, line %d) has its invert %g m more than 1 m below "
                             "%g m, the lowest end invert of its superlinks: its shaft holds %.2f m3 below them\n",
                             j, path_.c_str(), c.line, c.invert, lowest, c.area * (lowest - c.invert)));
    }
  }

  // Each pipe's slope agrees with the inverts of its two nodes, within
  // 0.001 and a tenth of their slope: the solver runs on the slope, the
  // books on the inverts.
  void check_slopes(const pipe_link_cards& link) {
    for (int k = 1; k <= link.pipes; ++k) {
      const pipe_card& p = link.pipe[static_cast<size_t>(k)];
      const pipe_node_card &a = link.nodes[static_cast<size_t>(k)], &b = link.nodes[static_cast<size_t>(k) + 1];
      if (p.line == 0 || a.line == 0 || b.line == 0 || !(p.length > 0)) continue;
      // Positive when the pipe falls from node k to node k + 1: 12.0 m to 11.5 m over 100 m gives
      // 0.005.
      const double by_inverts = (a.invert - b.invert) / p.length;
      // For a slope of 0.005 by inverts the tolerance is 0.001 + 0.0005, so a given slope from
      // about 0.0035 to 0.0065 agrees. The fixed part keeps nearly flat pipes from failing on
      // rounding.
      if (std::fabs(p.slope - by_inverts) > 0.001 + 0.1 * std::fabs(by_inverts))
        pipe_file_refusal(path_, p.line,
                          format_string("slope %g disagrees with the inverts of its nodes (%g m over %g m: %g)", p.slope,
                                        a.invert - b.invert, p.length, by_inverts)),
            ++problems_;
    }
  }

  // For cards that are not there, so the message has no line to point at; it counts like any other
  // problem.
  void missing(const std::string& why) {
    say(format_string("Error in the pipe file %s: %s\n", path_.c_str(), why.c_str()));
    ++problems_;
  }

  static constexpr int pipe_section_circle = 1;
  // Held by reference, like the tables in out_, so both must outlive the reader.
  // read_pipe_network_file keeps the reader local to one call.
  const std::string& path_;
  bool drain_;
  pipe_network_cards& out_;
  int problems_ = 0;
};

}  // namespace

// Prints only. The reader's own problem count is raised separately by bad() and check_slopes().
void pipe_file_refusal(const std::string& path, int line, const std::string& why) {
  say(format_string("Error in the pipe file %s, line %d: %s\n", path.c_str(), line, why.c_str()));
}

int read_pipe_network_file(file_wrapper& f, const std::string& path, bool drain, pipe_network_cards& out) {
  // Clears whatever the caller's tables held before. When -1 is returned they keep the cards that
  // were accepted, so the result has to be tested before they are used.
  out = pipe_network_cards{};
  out.path = path;
  network_reader reader(path, drain, out);
  reader.read(f);
  return reader.problems() == 0 ? 0 : -1;
}

// Takes the card's first word off `line`, leaving its values for int_value and real_value. The
// result is the word's position in the list below, or 4 for a blank line or another word.
int pipe_card_code(std::string& line) {
  std::string word;
  if (!pop_token(line, word)) return 4;
  // The order is the code that read_grid_pipe_file tests for: 0 PIPECELLS, 1 CELLIJ, 2 NUMPIPES, 3
  // SPIPE.
  constexpr const char* words[] = {"pipecells", "cellij", "numpipes", "spipe"};
  for (int k = 0; k < 4; ++k)
    if (same_keyword(word, words[k])) return k;
  return 4;
}

namespace {

// Lines of a grid pipe file with their numbers.
class grid_pipe_reader {
 public:
  grid_pipe_reader(file_wrapper& f, const std::string& path) : f_(f), path_(path) {}

  bool next(std::string& line) {
    if (!read_line(line, f_)) return false;
    // Keeps the whole line for fail(), since the caller's copy is shortened as its values are
    // taken.
    text_ = line;
    ++number_;
    return true;
  }

  // Returns the reader's error code, so a caller can report and leave in one statement.
  int fail(const std::string& why) {
    say(format_string("Error in the grid pipe file %s, line %d: %s: %s\n", path_.c_str(), number_, why.c_str(),
                      text_.c_str()));
    return -9;
  }

  // Gives no message of its own, unlike take_int; the caller words the failure for its card.
  bool int_value(std::string& line, int& out) {
    std::string token;
    if (!pop_token(line, token)) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(token.c_str(), &end, 10);
    if (end == token.c_str() || *end != '\0' || errno != 0 || v < -2147483647L || v > 2147483647L) return false;
    out = static_cast<int>(v);
    return true;
  }

  bool real_value(std::string& line, double& out) {
    std::string token;
    if (!pop_token(line, token)) return false;
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    // The finite test matters for the share: a NaN would slip through `pct < 0 || pct > 1`, as
    // both comparisons are false for it.
    if (end == token.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    out = v;
    return true;
  }

  void rewind() {
    // The first pass has run into the end of the file; std::rewind clears that state as well as
    // moving back. The line count restarts with it, so messages of the second pass name the right
    // lines.
    std::rewind(f_.fp);
    number_ = 0;
  }

 private:
  file_wrapper& f_;
  const std::string& path_;
  std::string text_;
  int number_ = 0;
};

}  // namespace

// Reads the file twice: the first pass learns how many entries each cell has, which sizes the
// tables, and the second fills them. Returns 0, or -9 at the first error, unlike the network
// reader, which collects its problems. `pipes` must hold the pipe count of each link from 1 to
// n_links.
int read_grid_pipe_file(const main_state& ms, file_wrapper& f, const std::string& path, int n_links,
                        const ivec& pipes, grid_pipe_tables out) {
  grid_pipe_reader in(f, path);
  std::string line;
  if (!in.next(line)) {
    say(format_string("The gridpipe file format is invalid\n"));
    return in.fail("the file is empty");
  }
  std::string word;
  if (!pop_token(line, word) || !same_keyword(word, "GRIDPIPEFILE")) {
    say("The gridpipe file format is invalid\n");
    return in.fail("the first word must be GRIDPIPEFILE");
  }
  int n_cells = 0;
  // PIPECELLS must stand on the very next line; even a blank line between gives code 4 and is
  // refused.
  if (!in.next(line) || pipe_card_code(line) != 0) {
    say("The second card in the grid-pipe file must be PIPECELLS\n");
    say("File format error, program terminating.\n");
    return -9;
  }
  if (!in.int_value(line, n_cells) || n_cells < 1) {
    say("The number of PIPECELLS in the gridpipe (.gpi) file\n");
    say("must be greater than 0.  File format error, program terminating\n");
    return -9;
  }
  out.num_cells = n_cells;
  out.ncellsingrid.allocate(n_cells);
  // Pass A: the entry count of each cell, and their largest.
  int cell = 0, max_pipes = 0;
  while (in.next(line)) {
    const int code = pipe_card_code(line);
    // The && means that `cell` advances only on a CELLIJ card, and a card too many is refused
    // before it can index past the n_cells slots.
    if (code == 1 && ++cell > n_cells)
      return in.fail(format_string("more CELLIJ cards than the %d of PIPECELLS", n_cells));
    if (code != 2) continue;
    int m = 0;
    // Without a CELLIJ the count would be written to slot 0, which belongs to no cell.
    if (cell < 1) return in.fail("NUMPIPES before the first CELLIJ");
    if (!in.int_value(line, m) || m < 0) return in.fail("NUMPIPES needs a count of 0 or more");
    out.ncellsingrid[cell] = m;
    if (m > max_pipes) max_pipes = m;
  }
  // From here the number of CELLIJ cards is known to equal n_cells, so the second pass can advance
  // `cell` without testing it again.
  if (cell != n_cells) return in.fail(format_string("%d CELLIJ cards for the %d of PIPECELLS", cell, n_cells));
  out.max_pipes = max_pipes;
  // At least one column, so that the tables can be allocated when every cell has a count of 0.
  const int width = max_pipes > 0 ? max_pipes : 1;
  out.link.allocate(n_cells, width);
  out.node.allocate(n_cells, width);
  out.gnum.allocate(n_cells, width);
  out.pct.allocate(n_cells, width);
  // Pass B: the entries.
  in.rewind();
  // Steps over the GRIDPIPEFILE and PIPECELLS lines, which were checked above.
  in.next(line);
  in.next(line);
  cell = 0;
  int entry = 0, active = 0;
  // Catches a cell with too few SPIPE cards; too many are caught as they are read. It runs at each
  // new CELLIJ for the cell before it, and does nothing at the first one.
  const auto close_cell = [&]() -> int {
    if (cell >= 1 && entry != out.ncellsingrid[cell])
      return in.fail(format_string("cell %d lists %d SPIPE cards, NUMPIPES gives %d", cell, entry,
                                   out.ncellsingrid[cell]));
    return 0;
  };
  while (in.next(line)) {
    const int code = pipe_card_code(line);
    if (code == 1) {
      if (close_cell() != 0) return -9;
      int row = 0, col = 0;
      if (!in.int_value(line, row) || !in.int_value(line, col)) return in.fail("CELLIJ needs a row and a column");
      // The bounds are tested before the mask is indexed. A place off the grid, or an empty mask,
      // gives 0 and is refused like an inactive cell; otherwise the mask's value is the cell
      // number stored in gnum.
      active = row >= 1 && row <= ms.rows && col >= 1 && col <= ms.cols && !ms.mask.empty() ? ms.mask[row][col] : 0;
      if (active < 1) return in.fail(format_string("row %d column %d is not an active cell of the grid", row, col));
      ++cell;
      entry = 0;
    } else if (code == 3) {
      int link = 0, node = 0;
      double pct = 0;
      if (cell < 1) return in.fail("SPIPE before the first CELLIJ");
      if (!in.int_value(line, link) || !in.int_value(line, node) || !in.real_value(line, pct))
        return in.fail("SPIPE needs a link, a node and a finite share");
      // Tested before the entry is stored. No count exceeds max_pipes, so `entry` also stays
      // within the columns of the tables.
      if (++entry > out.ncellsingrid[cell])
        return in.fail(format_string("cell %d lists more SPIPE cards than its NUMPIPES %d", cell,
                                     out.ncellsingrid[cell]));
      // Must come before the node check, which reads pipes[link].
      if (link < 1 || link > n_links) return in.fail(format_string("link %d is outside 1..%d", link, n_links));
      if (node < 1 || node > pipes[link] + 1)
        return in.fail(format_string("node %d is outside 1..%d of link %d", node, pipes[link] + 1, link));
      if (pct < 0 || pct > 1) return in.fail(format_string("share %g is outside 0..1", pct));
      out.link[cell][entry] = link;
      out.node[cell][entry] = node;
      out.gnum[cell][entry] = active;
      out.pct[cell][entry] = pct;
    }
  }
  // No further CELLIJ follows the last cell, so its entries are checked here.
  if (close_cell() != 0) return -9;
  say("Finished reading gridpipe file.\n");
  return 0;
}

}  // namespace kavro
