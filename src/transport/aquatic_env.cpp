// The aquatic environment file of the nutrient sub-model: a table of
// environment records by ID and two ID maps, one per cell (OV_MAP) and one
// per stream link (ST_MAP). The records are stored; no process reads them.
//
// Layout: line 1 "AQUATIC_ENV_NSM10"; anywhere the lines "OV_MAP file",
// "ST_MAP file" and "NUM_IDS n"; the line after NUM_IDS is a column header;
// then blocks of an ID line followed by "DEFAULT" or by ten value lines.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "framework/error_record.h"
#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/number_text.h"
#include "framework/readers.h"
#include "input/ascii_map.h"
#include "input/cell_loaders.h"
#include "input/run_control_checks.h"
#include "input/stream_map_tables.h"
#include "transport/nutrient_setup.h"

namespace kavro {

namespace {

constexpr std::string_view aquatic_header = "AQUATIC_ENV_NSM10";

// Record slots of the ten value lines of a block: slots 0..43 are 22 pairs
// whose first members come from lines 1, 3, 5, 7 and second members from
// lines 2, 4, 6, 8; lines 9 and 10 hold eight single values.
struct block_line {
  int first_slot, count, step;
};
constexpr block_line block_lines[10] = {{0, 7, 2},  {1, 7, 2},  {14, 4, 2}, {15, 4, 2}, {22, 4, 2},
                                        {23, 4, 2}, {30, 7, 2}, {31, 7, 2}, {44, 4, 1}, {48, 4, 1}};

bool starts_with(const std::string& line, std::string_view key) { return line.compare(0, key.size(), key) == 0; }

// A refusal of the file: the file, the line and what was wrong with it.
bool refuse(const std::string& file, int line_no, const std::string& why) {
  print_and_log(run_log_file, format_string("Error in the aquatic environment file %s, line %d: %s.\n", file.c_str(),
                                            line_no, why.c_str()));
  error_rec.code = already_printed_code;
  return false;
}

// A whole number token: its value in `out`, false for anything else.
bool whole_number(const std::string& token, long& out) {
  if (token.empty()) return false;
  size_t used = 0;
  try {
    out = std::stol(token, &used);
  } catch (...) {
    return false;
  }
  return used == token.size();
}

// The file read into memory line by line (replacement pairs applied).
struct env_lines {
  std::vector<std::string> text;  // [line number - 1]
};

void find_map_names(const env_lines& lines, nsm_aquatic_env& env) {
  bool ov = false, st = false;
  for (const std::string& l : lines.text) {
    std::string rest = l, token;
    if (!ov && starts_with(l, "OV_MAP")) {
      rest.erase(0, 6);
      if (pop_token(rest, token)) env.ov_map_name = token;
      ov = true;
    } else if (!st && starts_with(l, "ST_MAP")) {
      rest.erase(0, 6);
      if (pop_token(rest, token)) env.st_map_name = token;
      st = true;
    }
    if (ov && st) break;
  }
}

// The line number of the NUM_IDS line (0 when none); false after a refusal.
bool find_num_ids(const env_lines& lines, nsm_aquatic_env& env, size_t& at) {
  at = 0;
  for (size_t i = 0; i < lines.text.size(); ++i) {
    if (!starts_with(lines.text[i], "NUM_IDS")) continue;
    std::string rest = lines.text[i].substr(7), token;
    long n = 0;
    if (!pop_token(rest, token) || !whole_number(token, n) || n < 0 || n > 1000000)
      return refuse(env.file_name, static_cast<int>(i) + 1,
                    "NUM_IDS needs a count of records of 0 or more, not \"" + token + "\"");
    env.num_ids = static_cast<int>(n);
    at = i + 1;
    return true;
  }
  return true;
}

// One value line of a block into its slots; a missing token leaves a slot.
bool read_value_line(const std::string& file, int line_no, std::string line, const block_line& b,
                     std::array<double, nsm_aquatic_slots>& rec) {
  std::string token;
  for (int v = 0; v < b.count && pop_token(line, token); ++v) {
    double x = 0;
    if (!finite_number(token, x))
      return refuse(file, line_no, "the value \"" + token + "\" is not a number");
    rec[static_cast<size_t>(b.first_slot + v * b.step)] = x;
  }
  return true;
}

// The blocks from line index `from` on. False after a refusal or error 78.
bool read_blocks(const env_lines& lines, nsm_aquatic_env& env, size_t from) {
  const auto& t = lines.text;
  for (size_t i = from; i < t.size(); ++i) {
    std::string rest = t[i], token;
    if (!pop_token(rest, token)) continue;  // empty line between blocks
    const int line_no = static_cast<int>(i) + 1;
    long id = 0;
    if (!whole_number(token, id)) return refuse(env.file_name, line_no, "\"" + token + "\" is no record ID");
    if (id < 1) return refuse(env.file_name, line_no, "the record ID " + token + " is below 1");
    if (id > env.num_ids) {
      error_rec.code = 78;
      error_rec.int1 = static_cast<int>(std::min<long>(id, 2147483647L));
      error_rec.int2 = env.num_ids;
      return false;
    }
    auto& rec = env.params[static_cast<size_t>(id)];
    if (i + 1 >= t.size())
      return refuse(env.file_name, line_no, "the block of record " + token + " ends with the file");
    if (starts_with(t[i + 1], "DEFAULT")) {
      ++i;
      continue;
    }
    if (i + 10 >= t.size())
      return refuse(env.file_name, line_no, "the block of record " + token + " ends with the file");
    for (int k = 0; k < 10; ++k)
      if (!read_value_line(env.file_name, line_no + 1 + k, t[i + 1 + static_cast<size_t>(k)], block_lines[k], rec))
        return false;
    i += 10;
  }
  return true;
}

// The cell ID map: IDs of the active cells, each within 1..num_ids.
void read_cell_ids(main_state& ms, nsm_aquatic_env& env) {
  env.cell_count = ms.n_cells;
  file_wrapper f;
  if (env.ov_map_name.empty() || !f.open(env.ov_map_name, "r")) {
    error_rec.code = 81;
    report_pending_and_check_stop();
    print_and_log(run_log_file, "The map given: \"" + env.ov_map_name + "\"\n");
    return;
  }
  env.cell_ids.allocate(ms.n_cells);
  read_cell_map(ms, f, env.ov_map_name, map_categories, nullptr, &env.cell_ids);
  if (error_rec.code != 0 || error_rec.stop) return;
  for (int r = 1; r <= ms.rows; ++r)
    for (int c = 1; c <= ms.cols; ++c) {
      const int cell = ms.mask[r][c];
      if (cell < 1) continue;
      const int id = env.cell_ids[cell];
      if (id >= 1 && id <= env.num_ids) continue;
      print_and_log(run_log_file,
                    format_string("Error in the aquatic environment cell map %s, row %d, column %d: the ID %d is "
                                  "outside 1..%d (NUM_IDS).\n",
                                  env.ov_map_name.c_str(), r, c, id, env.num_ids));
      error_rec.code = already_printed_code;
      return;
    }
}

}  // namespace

void read_aquatic_env(main_state& ms) {
  if (ms.nsm == nullptr) return;
  nsm_aquatic_env& env = ms.nsm->aquatic_env;
  // The nutrient model needs the file of card AQ_ENV: a card without a name,
  // or no card, is refused naming the card; a file not found names its card.
  if (!name_input_card(ms.run_params, env.file_name, "AQ_ENV", "aquatic environment file")) {
    error_rec.code = already_printed_code;
    return;
  }
  print_message("Reading the aquatic environment file %s.\n", env.file_name.c_str());
  file_wrapper f;
  if (!f.open(env.file_name, "r")) {
    error_rec.code = 76;
    error_rec.name = env.file_name;
    return;
  }
  env_lines lines;
  std::string line;
  while (read_line(line, f)) lines.text.push_back(line);
  f.close();
  if (lines.text.empty() || !starts_with(lines.text[0], aquatic_header)) {
    error_rec.code = 77;
    error_rec.name = env.file_name;
    error_rec.what = std::string(aquatic_header);
    return;
  }
  find_map_names(lines, env);
  size_t num_ids_line = 0;
  if (!find_num_ids(lines, env, num_ids_line)) return;
  env.params.assign(static_cast<size_t>(env.num_ids) + 1, {});
  // The line after NUM_IDS is a column header, whatever it holds.
  const size_t first_block = num_ids_line == 0 ? lines.text.size() : num_ids_line + 1;
  if (!read_blocks(lines, env, first_block)) {
    if (error_rec.code != 78) return;
    // The records read so far stay, and the cell map is still read.
    report_pending_and_check_stop();
  }
  read_cell_ids(ms, env);
}

void read_aquatic_stream_map(main_state& ms) {
  if (ms.nsm == nullptr || ms.channel_on == 0) return;
  nsm_aquatic_env& env = ms.nsm->aquatic_env;
  env.node_ids.allocate(ms.MAXNODES, ms.LINKS);
  fill_dmat(env.node_ids, 1);
  if (env.st_map_name.empty()) return;  // no ST_MAP line: every node reads record 1
  const int r = read_stream_map(env.st_map_name, ms.LINKS, ms.MAXNODES, ms.nx, env.node_ids, {}, 0);
  if (r < 0) {
    error_rec.code = 121;
    report_pending_and_check_stop();
    static const char* why[] = {"", "it does not open", "its first line is not a stream map header",
                                "its link count differs from the network's", "a link's ID cannot be read"};
    print_and_log(run_log_file, format_string("The map given: \"%s\" (%s)\n", env.st_map_name.c_str(), why[-r]));
    return;
  }
  for (int l = 1; l <= ms.LINKS; ++l) {
    if (ms.nx[l] < 1) continue;
    const int id = env.node_ids[1][l];
    if (id >= 1 && id <= env.num_ids) continue;
    print_and_log(run_log_file, format_string("Error in the aquatic environment stream map %s, link %d: the ID %d is "
                                              "outside 1..%d (NUM_IDS).\n",
                                              env.st_map_name.c_str(), l, id, env.num_ids));
    error_rec.code = already_printed_code;
    return;
  }
}

}  // namespace kavro
