/*
 * Turns the lines of an analyzer definition file into watches on channel arrays and runs them when
 * the run reports progress. read_analyzer_file walks the file, makes a one- or two-dimensional
 * analyzer for each line of type 1DS or 2DS, and parse_definition binds it to an array and stores
 * its settings. From then on notify_analyzers passes each notification to on_event, which decides
 * whether a test is due, and run_test hands the comparison and the report to the operator. The
 * analyzers keep pointers into the main state, so its arrays, link counts and clock must be set up
 * before the file is read and stay in place afterwards.
 */
#include "output/analyzers.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "framework/error_record.h"
#include "framework/main_state.h"
#include "framework/readers.h"

namespace kavro {

namespace {

// The longest definition line an analyzer file may hold.
constexpr std::size_t max_definition_length = 1023;

// A timed test is due when the run's time has reached its due time up to
// round-off of the step sum (0.01 s).
constexpr double due_tolerance_days = 0.01 / 86400.0;

// Prints an analyzer set-up error; the run goes on and ends with an error.
[[gnu::format(printf, 1, 2)]] void analyzer_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  note_error_run_goes_on(error_rec);
}

}  // namespace

// The match is by prefix and case: "2DSx" gives 2, while "2ds" gives -1 and its line defines no
// analyzer.
int parse_analyzer_type(std::string& line) {
  std::string token;
  pop_token(line, token);
  if (token.starts_with("2DG")) return 0;
  if (token.starts_with("1DS")) return 1;
  if (token.starts_with("2DS")) return 2;
  if (token.starts_with("NSM_OV")) return 3;
  if (token.starts_with("NSM_ST")) return 4;
  if (token.starts_with("NSM_SL")) return 5;
  return -1;
}

int parse_operator_code(const std::string& token) {
  // The first matching prefix wins, so the two-character operators must stand before "<" and ">".
  // Otherwise "<=" would match "<" and return op_lt.
  static constexpr struct {
    const char* text;
    int code;
  } codes[] = {{"<=", op_le}, {">=", op_ge}, {"==", op_eq}, {"<", op_lt}, {">", op_gt},
               {"+", op_add}, {"-", op_subtract}, {"*", op_multiply}, {"\\", op_divide}};
  for (const auto& c : codes)
    if (token.starts_with(c.text)) return c.code;
  return op_none;
}

// Case matters here: 'E' and 'e', or 'S' and 's', are different moments. "tEs" gives 1 | 2 | 16 =
// 19.
int parse_event_letters(const std::string& letters) {
  int mask = 0;
  for (char c : letters) {
    switch (c) {
      case 't': mask |= analyzer_step_done; break;
      case 'E': mask |= analyzer_event_read; break;
      case 'e': mask |= analyzer_event_ended; break;
      case 'S': mask |= analyzer_run_initialised; break;
      case 's': mask |= analyzer_normal_end; break;
      case 'c': mask |= analyzer_error_end; break;
      default: break;
    }
  }
  return mask;
}

int parse_output_letters(const std::string& letters) {
  int flags = 0;
  for (char c : letters) {
    switch (c) {
      // Of the two layouts the later letter wins.
      case 't': flags = (flags | out_list) & ~out_table; break;
      // For "tvs" the flags go from 1 to 2, because this case clears the list bit, and then to 6
      // with the console bit.
      case 'v': flags = (flags | out_table) & ~out_list; break;
      case 's': flags |= out_console; break;
      case 'f': flags |= out_file; break;
      case 'c': flags |= out_count; break;
      case 'd': flags |= out_values; break;
      default: break;
    }
  }
  return flags;
}

void analyzer::on_event(main_state&, int mask) {
  const int m = event_mask & mask;
  // With an interval of 60 s, steps of 45 s and a start at 0, the tests fall at 45, 135 and 225 s:
  // the first sets the next due time to 105, so the step at 90 is passed over. An interval of 0
  // tests at every step.
  if ((m & analyzer_step_done) && now_ptr != nullptr && *now_ptr >= next_test_time - due_tolerance_days) {
    // The next test counts from this one, not from the time it was due.
    next_test_time = *now_ptr + test_interval;
    // The operator gets the whole notification, not just the bits this analyzer listens to. The
    // two branches exclude each other, so one notification causes at most one test.
    run_test(mask);
  } else if (m & (analyzer_event_read | analyzer_event_ended | analyzer_run_initialised | analyzer_normal_end |
                  analyzer_error_end)) {
    run_test(mask);
  }
}

void analyzer::run_test(int mask) {
  // An analyzer whose target could not be bound stays in the list and does nothing here.
  if (op == nullptr || !op->bound()) return;
  switch (kind) {
    case op_lt: op->test_lt(threshold); break;
    case op_gt: op->test_gt(threshold); break;
    case op_eq: op->test_eq(threshold); break;
    case op_le: op->test_le(threshold); break;
    case op_ge: op->test_ge(threshold); break;
    default: return;  // no comparison: never tests, never reports
  }
  op->report(output_flags, mask, output);
}

// The tokens are taken strictly from left to right. "depth t > 1.5 vf 60 out.txt" gives event mask
// 1, op_gt, threshold 1.5, output flags 2 | 8 = 10, interval 60 and the name out.txt.
analyzer_definition split_definition(std::string line) {
  analyzer_definition d;
  pop_token(line, d.target);
  std::string token;
  pop_token(line, token);
  d.event_mask = parse_event_letters(token);
  // Cleared so that a missing token cannot pass on the letters of the one before.
  token.clear();
  pop_token(line, token);
  d.kind = parse_operator_code(token);
  if (pop_double(line, d.threshold) != 1) d.threshold = 0.0;
  token.clear();
  pop_token(line, token);
  d.output_flags = parse_output_letters(token);
  // The interval is read only for a timed analyzer. Without 't' among the event letters, the file
  // name must follow the output letters directly, or the number would be taken as the name.
  if ((d.event_mask & analyzer_step_done) && pop_int(line, d.interval_seconds) != 1) d.interval_seconds = 0;
  if (d.output_flags & out_file) pop_token(line, d.output_name);
  return d;
}

void analyzer::parse_definition(main_state& ms, std::string line) {
  const analyzer_definition d = split_definition(std::move(line));
  create_op(ms, d.target);
  event_mask = d.event_mask;
  kind = d.kind;
  threshold = d.threshold;
  output_flags = d.output_flags;
  if (event_mask & analyzer_step_done) {
    // Left null for an analyzer that is not timed. The pointer follows the run's clock as it
    // advances.
    now_ptr = &ms.now;
    test_interval = d.interval_seconds / 86400.0;
    // Due at once, so the first step notification tests whatever the interval.
    next_test_time = ms.now;
  }
  if (output_flags & out_file) {
    output_name = d.output_name;
    open_output();
  }
}

void analyzer::open_output() {
  // After a failure the analyzer still tests and can still report to the console.
  if (output.open(output_name, "w")) return;
  std::printf("Warning: the analyzer output file %s cannot be opened: the analyzer writes no file.\n",
              output_name.c_str());
}

void stanalyzer_2dst::create_op(main_state& ms, const std::string& target) {
  // The operator must exist before bind_array, which sets the second operand on it for a depth
  // target.
  op2d = std::make_unique<st2d_logical_OP>();
  bind_array(target, ms);
  op2d->init(values, ms.LINKS, &ms.nx, ms.max_nodes_per_link, &ms.now, target);
  // A borrowed pointer for the base class; op2d keeps the ownership.
  op = op2d.get();
}

void stanalyzer_2dst::bind_array(const std::string& target, main_state& ms) {
  std::string name = target;
  // The cast to unsigned char is needed because tolower is undefined for negative character
  // values.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  values = nullptr;
  if (name.starts_with("depth")) {
    values = &ms.yp;
    // Depth has no array of its own here: it is tested as yp minus bel at each node.
    op2d->set_operand(op_subtract, &ms.bel);
  } else if (name.starts_with("area")) {
    values = &ms.area;
  } else if (name.starts_with("flow")) {
    values = &ms.qp;
  }
}

void stanalyzer_1dst::create_op(main_state& ms, const std::string& target) {
  op1d = std::make_unique<st1d_logical_OP>();
  bind_array(target, ms);
  op1d->init(values, extent, ms.LINKS, &ms.nx, ms.max_nodes_per_link, &ms.now, target);
  op = op1d.get();
}

void stanalyzer_1dst::bind_array(const std::string& target, main_state& ms) {
  values = nullptr;
  extent = 0;
  std::string rest = target;
  // "conc_2" becomes "conc 2", hence name "conc" and index 2. A target without a number gets index
  // 0, which the range check below refuses. Unlike the 2DS targets, these names are
  // case-sensitive.
  for (char& c : rest)
    if (c == '_') c = ' ';
  std::string name;
  int index = 0;
  pop_token(rest, name);
  if (pop_int(rest, index) != 1) index = 0;
  if (ms.n_constituents == 0) {
    analyzer_error("Error: Setting up 1DS analyzer when no constituents are being modeled.\n");
    return;
  }
  if (index < 1 || index > ms.n_constituents) {
    analyzer_error("Error: 1DS Analyzer for %s with index %d is out of range. Range for index is %d to %d.\n",
                   name.c_str(), index, 1, static_cast<int>(ms.n_constituents));
    return;
  }
  const double* row = nullptr;
  long row_extent = 0;
  const auto cell_row = [&](const checked_array_2d<double>& a) {
    // An array too small for the index leaves row null, which ends in the error for an array not
    // found.
    if (index <= a.size()) {
      row = a.row(index);
      row_extent = a.cols();
    }
  };
  const auto node_row = [&](const dmat& m) {
    if (!m.empty() && index <= m.size1()) {
      row = m[index];
      row_extent = m.size2();
    }
  };
  if (name.starts_with("conc")) cell_row(ms.ov_constituent_conc);
  else if (name.starts_with("mass")) cell_row(ms.ov_constituent_mass);
  else if (name.starts_with("pointconc")) node_row(ms.chan_point_conc);
  else if (name.starts_with("qlatconc")) node_row(ms.conc_qlat);
  else if (name.starts_with("qlatmass")) node_row(ms.chan_qlat_mass);
  else if (name.starts_with("gwmass")) node_row(ms.chan_gw_mass);
  else if (name.starts_with("nsmsource")) node_row(ms.chan_nsm_source);
  // A row that does not hold every link and node position is not bound.
  if (row == nullptr || !flattened_fits(row_extent, ms.LINKS, ms.nx, ms.max_nodes_per_link)) {
    analyzer_error("Error: unable to find 1DS array [%s]\n", name.c_str());
    return;
  }
  // Set only once the row is known to fit, as the operator reads position n + l * stride
  // unchecked. With 2 links, a stride of 10 and 5 nodes in link 2, the last position is 5 + 2 * 10
  // = 25, so the extent must be at least 25.
  values = row;
  extent = row_extent;
}

namespace {

// Walks the lines of an analyzer file: `on_long` gets the number and length
// of a line too long to be a definition, `on_definition` the number, the
// type and the rest of every line that defines a 1DS or 2DS analyzer.
// Comments, empty lines and the other types are passed over.
template <class Long, class Definition>
void walk_definitions(file_wrapper& in, Long on_long, Definition on_definition) {
  std::string line;
  // The count advances on skipped lines too, so the numbers handed on are those of the file.
  for (long number = 1; read_line(line, in) == 1; ++number) {
    // Tested before the comment check, so an overlong comment line is reported as well.
    if (line.size() > max_definition_length) {
      on_long(number, line.size());
      continue;
    }
    if (line.empty() || line.front() == '#') continue;
    std::string rest = line;
    const int type = parse_analyzer_type(rest);
    if (type == 1 || type == 2) on_definition(number, type, std::move(rest));
  }
}

bool open_definitions(file_wrapper& in, const std::string& file) {
  // No file: no analyzers, and nothing said.
  std::error_code ec;
  // The error_code form keeps a failed file query from throwing; it just counts as no file.
  if (!std::filesystem::is_regular_file(expected_file_name(file, "r"), ec)) return false;
  return in.open(file, "r");
}

}  // namespace

void read_analyzer_file(main_state& ms, const std::string& file) {
  file_wrapper in;
  if (!open_definitions(in, file)) return;
  int count = 0;
  walk_definitions(
      in,
      [&](long number, std::size_t length) {
        analyzer_error(
            "Error: line %ld of the analyzer file %s holds %zu characters, more than %zu: the line is "
            "skipped.\n",
            number, in.name.c_str(), length, max_definition_length);
      },
      [&](long, int type, std::string rest) {
        std::unique_ptr<analyzer> a;
        if (type == 1)
          a = std::make_unique<stanalyzer_1dst>();
        else
          a = std::make_unique<stanalyzer_2dst>();
        a->parse_definition(ms, std::move(rest));
        ms.analyzer_list.push_back(std::move(a));
        // Counts the definitions taken in, including those whose array could not be bound.
        ++count;
      });
  if (!ms.quiet && !ms.quiet_on) std::printf("Set up %d analyzers...\n", count);
}

// Needs no main state and opens no output file, so it can be called before a run is set up.
// Sharing the walk and the split with read_analyzer_file makes both see the same names. Overlong
// lines are dropped silently here.
std::vector<std::pair<int, std::string>> analyzer_output_names(const std::string& file) {
  std::vector<std::pair<int, std::string>> names;
  file_wrapper in;
  if (!open_definitions(in, file)) return names;
  walk_definitions(
      in, [](long, std::size_t) {},
      [&](long number, int, std::string rest) {
        const analyzer_definition d = split_definition(std::move(rest));
        if ((d.output_flags & out_file) && !d.output_name.empty())
          names.emplace_back(static_cast<int>(number), d.output_name);
      });
  return names;
}

void notify_analyzers(main_state& ms, int mask) {
  for (auto& a : ms.analyzer_list) a->on_event(ms, mask);
}

}  // namespace kavro
