#include "input/project_reader.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "framework/replace_pairs.h"
#include "input/card_services.h"
#include "input/card_value_checks.h"
#include "input/project_card_actions.h"
#include "input/project_cards.h"
#include "input/replacement_cards.h"

namespace kavro {

namespace {

bool is_project_header(const std::string& line) { return line == "KAVROPROJECT" || line == "TORVENPROJECT"; }

// A file that is no project (a hotstart, a map, a control file given by
// mistake): one line naming it and what its first line should be.
void report_bad_header(const std::string& path) {
  std::fprintf(stderr, "Error: the file %s is no KAVRO project: its first line is not \"KAVROPROJECT\".\n",
               printable_name(path).c_str());
  error_rec.code = 4000;
  report_error(error_rec);
}

// The next line of a project file with its replacement keys replaced,
// except on a comment line: a comment is no card, so a key written there
// only is used by nothing the run reads, and replacing it would count it as
// used (a calibration would then score runs that never took its values).
// `raw`, when given, receives the line as read.
int read_project_line(std::string& line, file_wrapper& f, std::string* raw = nullptr) {
  if (!read_raw_line(line, f)) return 0;
  if (raw) *raw = line;
  if (!replace_on) return 1;
  std::string rest = line, first;
  if (pop_token(rest, first) && !first.empty() && first[0] == '#') return 1;
  apply_replace_pairs(line, f.name);
  return 1;
}

// The keys on lines of one-value cards that a later line of the same card
// overrides: the run takes the later line's value, so those substitutions
// set nothing the run simulates. Each such key counts them, and keeps where
// the first stood, for a calibration to judge the key by.
class overridden_lines {
 public:
  void note(project_card card, int line_no, const std::string& raw) {
    if (!card_sets_one_value(card)) return;
    last_line_[card] = line_no;
    if (raw.find('[') != std::string::npos) keyed_.push_back({card, line_no, raw});
  }
  void book(const std::string& path) const {
    for (const keyed_line& k : keyed_) {
      const int last = last_line_.at(k.card);
      if (last == k.line_no) continue;
      for (replace_pair& pair : replace_list)
        for (std::size_t at = k.raw.find(pair.key); at != std::string::npos;
             at = k.raw.find(pair.key, at + pair.key.size())) {
          if (pair.overridden_uses++ == 0)
            pair.overridden_at =
                format_string("line %d of %s (card %s), which line %d gives again", k.line_no,
                              printable_name(path).c_str(), card_label(k.card).c_str(), last);
        }
    }
  }

 private:
  struct keyed_line {
    project_card card;
    int line_no;
    std::string raw;
  };
  std::map<project_card, int> last_line_;
  std::vector<keyed_line> keyed_;
};

}  // namespace

void clear_card_records(project_params_record& project, run_params_record& run, rain_params_record& rain) {
  static_cast<project_params_cards&>(project) = project_params_cards{};
  static_cast<q7_card_block&>(project) = q7_card_block{};
  static_cast<run_params_cards&>(run) = run_params_cards{};
  static_cast<rain_params_cards&>(rain) = rain_params_cards{};
  run.card_errors = 0;
  run.card_files.clear();
  run.nameless_file_cards.clear();
}

void set_reader_defaults(project_params_record& p) {
  p.m_river = 1.0;
  p.m_lake = 10.0;
  p.event_min_q = 0.1;       // m3/s outlet flow that ends a long-term event
  p.overtype = 2;            // ADE scheme
  p.soil_moist_depth = 0.4;  // m
  p.richards_weight = 1.0;
  p.richards_dtheta_max = 0.0025;
  p.richards_k_option = 2;  // geometric mean
  p.richards_iter_max = 1;
  p.richards_upper_option = 1;
  p.aquifer_delta_z = -999.9;  // not given
  p.max_courant_number = 0.04;
  p.gw_timestep = 0.0;  // s; none given: the model's time step
  p.gw_lsor_con = 0.00001;
  p.single_unsat_sat = 0.75;
  p.kinetics_timestep_factor = 1.0;
  p.soil_erosion = 1;
  p.chan_ph = 7.2;
  p.cfgi_index = 83.0;
  p.cfgi_k = 0.5;
  p.qln_event_num = -1;
}

void read_project_cards(const std::string& path, project_params_record& project, run_params_record& run,
                        rain_params_record& rain, int warn_off) {
  run.open_failed = 0;
  file_wrapper f;
  if (!f.open(path, "r")) {
    std::fprintf(stderr, "Error opening project file named: %s\n", printable_name(path).c_str());
    run.open_failed = 1;
    return;
  }
  // The header line is short; a file without line ends is no project.
  constexpr std::size_t max_header_length = 1024;
  std::string line;
  const bool header_read = read_raw_line_bounded(line, f, max_header_length) == 1;
  if (header_read && replace_on) apply_replace_pairs(line, f.name);
  if (!header_read || !is_project_header(line)) {
    f.close();
    report_bad_header(path);
    return;
  }
  clear_card_records(project, run, rain);
  set_reader_defaults(project);

  card_context c{project, run, rain};
  card_value_checks checks(path, run);
  load_replacement_cards(path, c, checks);
  int line_no = 1;
  overridden_lines overridden;
  std::string raw;
  while (!c.end_reading && read_project_line(line, f, &raw)) {
    ++line_no;
    const project_card card = project_card_code(line, warn_off, line_no, path);
    if (replace_on) overridden.note(card, line_no, raw);
    if (refuse_unreplaced_key(card, line, line_no, path)) {
      ++run.card_errors;
      continue;
    }
    if (is_replacement_card(card)) continue;  // checked and carried out before
    checks.check(card, line, line_no);
    apply_project_card(card, line, c);
  }
  f.close();
  if (replace_on) overridden.book(path);
}

void prescan_project_folder(const std::string& path) {
  // A name that is no file is reported by the caller, naming the file that
  // gave it (the calibration's control file).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(expected_file_name(path, "r"), ec)) return;
  file_wrapper f;
  if (!f.open(path, "r")) return;
  std::string line;
  // Only the folder card is looked for: the header and every other card are
  // the project reader's to check and warn about, once, when the run reads it.
  while (read_project_line(line, f)) {
    if (project_card_code(line, 1) != project_card::project_folder) continue;
    std::string folder;
    take_name(line, folder);
    if (!folder.empty()) set_project_folder(folder);
    return;
  }
  f.close();
  // Without the card the project's own folder is taken, when the path has one.
  const size_t last_separator = path.find_last_of("/\\");
  if (last_separator != std::string::npos) set_project_folder(path.substr(0, last_separator + 1));
}

}  // namespace kavro
