#include "input/file_name_clash.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "framework/file_wrapper.h"
#include "framework/main_state.h"
#include "framework/output_staging.h"
#include "hydromet/hmet_readers.h"
#include "hydromet/permafrost_setup.h"
#include "input/card_value_checks.h"
#include "input/map_table_format.h"
#include "input/project_cards.h"
#include "input/stream_map_tables.h"
#include "output/analyzers.h"
#include "overland/precip_file.h"

namespace kavro {

namespace {

namespace fs = std::filesystem;
using enum project_card;

// The cards whose file the run writes.
// clang-format off
constexpr project_card output_cards[] = {
    summary, outlet_hydro, runoff_mmph, rainfall_mmph, sig_outlet_hydro, pqm_hydro, lake_output, discharge,
    depth, inf_depth, surf_moist, rate_of_infil, dis_rain, gw_recharge_cum, gw_recharge_inc, chan_depth,
    chan_sed_flux, chan_discharge, chan_stage, chan_velocity, superlink_junc_flow, superlink_node_flow,
    out_dep_location, out_con_location, out_mass_location, out_hyd_location, out_gwflux_location,
    out_celldepdis_location, out_theta_location, vol_sed_susp, max_sed_flux, net_sed_volume, outlet_sed_flux,
    outlet_sed_tss, out_sed_loc, gw_output, gw_well_level, overland_depths, overland_wse, out_kotu_temp,
    flood_grid, flood_stream, q7_input, pipe_flow, pipe_head, pipe_tile, drain_output, total_ov_n, total_ov_p,
    total_chan_n, total_chan_kn, total_chan_p, xybdyoutput_ovdep, xybdyoutput_gwhead, xybdyoutput_stflow,
    explic_backwater, write_chan_hotstart, write_ov_hotstart, write_sm_hotstart, write_gw_hotstart, adjust_elev,
    vopa, moist_to_vopa, ksat_to_vopa, rough_to_vopa, poros_to_vopa, optimize, q7_segment_fluxes, snow_swe_file,
    snow_sd_file, snow_temp, out_tss_loc, fyssi,
};  // and the nutrient species outputs, below
// clang-format on

// An output and the input it may write over: the input is read in full at
// the start, the output written only at event ends or the end of the run.
struct written_after_read {
  project_card output;
  project_card input;
};
// The adjusted ground goes over the elevations a chain of runs carries on.
constexpr written_after_read allowed_pairs[] = {
    {write_ov_hotstart, ov_init_depth},
    {write_sm_hotstart, read_sm_hotstart},
    {write_gw_hotstart, water_table},
    {adjust_elev, elevation},
    {moist_to_vopa, moist_from_vopa},
    {ksat_to_vopa, ksat_from_vopa},
    {rough_to_vopa, rough_from_vopa},
};

// The nine species cards of a nutrient output group (overland maps, stream
// link files, outlet hydrographs) stand together in the card table, from
// nitrite to dissolved oxygen.
static_assert(static_cast<int>(out_ov_do) - static_cast<int>(out_ov_no2) == 8);
static_assert(static_cast<int>(out_st_do) - static_cast<int>(out_st_no2) == 8);
static_assert(static_cast<int>(out_hyd_do) - static_cast<int>(out_hyd_no2) == 8);
bool is_species_output(project_card card, project_card first, project_card last) {
  return card >= first && card <= last;
}

bool is_output_card(project_card card) {
  for (project_card c : output_cards)
    if (c == card) return true;
  return is_species_output(card, out_ov_no2, out_ov_do) || is_species_output(card, out_st_no2, out_st_do) ||
         is_species_output(card, out_hyd_no2, out_hyd_do);
}

bool is_allowed_pair(project_card output, project_card input) {
  for (const auto& p : allowed_pairs)
    if (p.output == output && p.input == input) return true;
  return false;
}

// The suffixes a card's name gets before it is opened.
std::vector<std::string> suffixes_of(project_card card) {
  switch (card) {
    case explic_backwater:
    case write_chan_hotstart:
    case explic_hotstart:
    case read_chan_hotstart:
      // The pipe networks' and the channel lakes' state goes beside the
      // channel's, and its own companion (the set's end, the files' sums).
      return {".dht", ".qht", ".pst", ".lak", ".chs"};
    // The overland hotstart carries the solver state and the overland lakes
    // beside it (and the pipe networks' in a run without channels), the
    // soil-moisture hotstart the infiltrated depth and the rest of the
    // infiltration state, the groundwater hotstart the aquifer's.
    case write_ov_hotstart:
    case ov_init_depth:
      return {"", ".ovs", ".tst", ".clk", ".olk", ".pst"};
    case write_sm_hotstart:
    case read_sm_hotstart:
      return {"", ".gaf", ".sst"};
    case write_gw_hotstart:
    case water_table:
      return {"", ".gws"};
    default:
      break;
  }
  // A nutrient species output writes its mass and its concentration
  // beside each other (the overland maps in a folder of frames instead
  // when maps are written one grid file per frame).
  if (is_species_output(card, out_ov_no2, out_ov_do) || is_species_output(card, out_st_no2, out_st_do))
    return {".mass", ".conc"};
  if (is_species_output(card, out_hyd_no2, out_hyd_do)) return {".conc", ".mass"};
  return {""};
}

// One file of the run.
struct run_file_name {
  std::string who;    // "card SUMMARY (line 19)", "the project file", ...
  project_card card;  // ignore for files not named by a card
  bool output;
  std::string given;  // the name as given
  std::string key;    // the resolved path, made absolute and canonical
  std::string folder_key;  // for a folder of map frames: the folder's key (key then names the frames)
  bool project_file = false;       // the project file of the run
  bool removed_by_caller = false;  // an output of the run that the caller removes before it
  // An output that is only compared with the other files: an analyzer's
  // report, which its analyzer leaves unwritten, with a warning, when the
  // file cannot be opened; the lateral sediment file, which every run
  // extends in place (a stand-in made for it would take its place, and the
  // runs before would be lost).
  bool compared_only = false;
};

std::vector<caller_file> the_caller_files;

// The map cards that name a folder of frame files when maps are written as
// one grid file per map (MAP_TYPE 0); each writes frames of its own stem.
bool names_frame_folder(project_card card, const main_state& ms) {
  if (ms.run_params.map_type != 0) return false;
  switch (card) {
    case depth:
    case snow_swe_file:
    case snow_sd_file:
    case snow_temp:
    case discharge:
    case dis_rain:
    case inf_depth:
    case rate_of_infil:
    case surf_moist:
    case max_sed_flux:
    case gw_output:
    case gw_recharge_cum:
    case gw_recharge_inc:
    case net_sed_volume:
    case vol_sed_susp:
      return true;
    default:
      return is_species_output(card, out_ov_no2, out_ov_do);
  }
}

// Two map cards sharing a folder write different frames: the files written
// are the folder's frames of the card.
void as_frame_folder(run_file_name& f) {
  f.folder_key = f.key;
  f.key += "/<frames of " + card_label(f.card) + ">";
}

std::string comparison_key(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal().string() : canonical.string();
}

run_file_name make_entry(std::string who, project_card card, bool output, const std::string& name) {
  return {std::move(who), card, output, name, file_comparison_key(name, output ? "w" : "r"), {}};
}

// Infiltration by redistribution, layered soil or Richards columns writes
// the evaporation table "evap_out".
bool writes_evap_out(const main_state& ms) {
  const int method = ms.run_params.infil_method;
  return method == 2 || method == 3 || method == 4;
}

// The files named inside input files, read when the run reaches them: the
// index maps and the permafrost companion files of the mapping table, the
// stream maps of the stream mapping table, every grid of every hour of the
// gridded weather index, the radar grids of the precipitation file; and the
// reports the analyzer file's definitions write. Each is named with the
// line and the file that name it.
void add_files_named_inside(std::vector<run_file_name>& files) {
  const std::size_t n = files.size();
  for (std::size_t i = 0; i < n; ++i) {
    const run_file_name named_by = files[i];
    if (named_by.output) continue;
    const char* what = nullptr;
    std::vector<std::pair<int, std::string>> inside;
    bool output = false;
    if (named_by.card == analyzers) {
      what = "the analyzer file";
      inside = analyzer_output_names(named_by.given);
      output = true;
    } else if (named_by.card == mapping_table) {
      what = "the mapping table";
      inside = index_map_names(named_by.given);
      for (auto& companion : permafrost_companion_names(named_by.given))
        inside.push_back(std::move(companion));
    } else if (named_by.card == st_mapping_table) {
      what = "the stream mapping table";
      inside = stream_map_names(named_by.given);
    } else if (named_by.card == hmet_ascii) {
      what = "the weather index";
      inside = gridded_weather_grid_names(named_by.given);
    } else if (named_by.card == precip_file) {
      what = "the precipitation file";
      inside = radar_grid_names(named_by.given);
    } else {
      continue;
    }
    for (const auto& [line, name] : inside) {
      files.push_back(make_entry(
          "line " + std::to_string(line) + " of " + what + " " + named_by.given + " (" + named_by.who + ")",
          named_by.card, output, name));
      files.back().compared_only = output;
    }
  }
}

std::vector<run_file_name> run_file_names(const main_state& ms) {
  std::vector<run_file_name> files;
  files.push_back(make_entry("the project file", project_card::ignore, false, ms.project_path));
  files.back().project_file = true;
  // The last card of a repeated card wins, as in the reader.
  const auto& named = ms.run_params.card_files;
  for (std::size_t i = 0; i < named.size(); ++i) {
    bool repeated = false;
    for (std::size_t j = i + 1; j < named.size(); ++j) repeated = repeated || named[j].card == named[i].card;
    if (repeated) continue;
    const auto card = static_cast<project_card>(named[i].card);
    const std::string who = "card " + card_label(card) + " (line " + std::to_string(named[i].line) + ")";
    if (names_frame_folder(card, ms)) {
      files.push_back(make_entry(who, card, is_output_card(card), named[i].name));
      as_frame_folder(files.back());
      continue;
    }
    for (const std::string& suffix : suffixes_of(card)) {
      files.push_back(make_entry(who, card, is_output_card(card), named[i].name + suffix));
      files.back().compared_only = card == fyssi;
    }
  }
  add_files_named_inside(files);
  for (const caller_file& c : the_caller_files) {
    files.push_back(make_entry(c.who, project_card::ignore, c.removed, c.name));
    files.back().removed_by_caller = c.removed;
  }
  files.push_back(make_entry("the mask copy that every run writes", project_card::ignore, true, "maskmap"));
  if (writes_evap_out(ms))
    files.push_back(
        make_entry("the evaporation table of the soil-column methods", project_card::ignore, true, "evap_out"));
  const project_params_record& p = ms.project_params;
  if (p.use_optimize && p.optimize.empty())
    files.push_back(make_entry("card OPTIMIZE (its default name)", project_card::ignore, true, "kavro_optim.out"));
  if (p.use_qln && p.use_qln_event_num && p.qln_event_num == 0)
    files.push_back(make_entry("the host's event list", project_card::ignore, true, "exchange/QLN_PRECIP.SUM"));
  return files;
}

}  // namespace

std::span<const project_card> output_file_cards() { return output_cards; }

void set_caller_files(std::vector<caller_file> files) { the_caller_files = std::move(files); }

std::string file_comparison_key(const std::string& name, std::string_view mode) {
  return comparison_key(expected_file_name(name, mode));
}

namespace {

// An output file that stands where a map card wants its folder of frames.
bool file_in_place_of_folder(const std::vector<run_file_name>& files) {
  bool clash = false;
  for (const run_file_name& folder : files) {
    if (folder.folder_key.empty()) continue;
    for (const run_file_name& f : files) {
      if (&f == &folder || f.key != folder.folder_key) continue;
      clash = true;
      if (f.output)
        std::printf("Error: %s names the file %s, which %s names as the folder of its maps; the run stops before "
                    "any file is written.\n",
                    f.who.c_str(), f.given.c_str(), folder.who.c_str());
      else if (f.card == project_card::ignore)
        std::printf("Error: %s names the output folder %s, which is the project file of the run; the run stops "
                    "before any file is written.\n",
                    folder.who.c_str(), folder.given.c_str());
      else
        std::printf("Error: %s names the output folder %s, which %s names as an input; the run stops before any "
                    "file is written.\n",
                    folder.who.c_str(), folder.given.c_str(), f.who.c_str());
    }
  }
  return clash;
}

}  // namespace

bool check_file_name_clashes(const main_state& ms) {
  const std::vector<run_file_name> files = run_file_names(ms);
  bool ok = !file_in_place_of_folder(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const run_file_name& out = files[i];
    if (!out.output) continue;
    for (std::size_t j = 0; j < files.size(); ++j) {
      const run_file_name& other = files[j];
      if (j == i || other.key != out.key) continue;
      if (other.output && j > i) continue;  // a pair of outputs is reported once
      if (!other.output && is_allowed_pair(out.card, other.card)) continue;
      // The caller removes the model's own output before each run.
      if (other.output && (out.removed_by_caller || other.removed_by_caller)) continue;
      ok = false;
      if (out.removed_by_caller)
        std::printf(
            "Error: %s, which is removed before every model run, is %s, which %s; the run stops before "
            "any file is written.\n",
            out.who.c_str(), out.given.c_str(),
            other.project_file ? "is the project file of the run"
                               : (other.who + " names as an input").c_str());
      else if (other.output)
        std::printf("Error: %s and %s name the same output file %s; the run stops before any file is written.\n",
                    other.who.c_str(), out.who.c_str(), out.given.c_str());
      else if (other.project_file)
        std::printf(
            "Error: %s names the output file %s, which is the project file of the run; the run stops before any "
            "file is written.\n",
            out.who.c_str(), out.given.c_str());
      else
        std::printf(
            "Error: %s names the output file %s, which %s names as an input; the run stops before any file is "
            "written.\n",
            out.who.c_str(), out.given.c_str(), other.who.c_str());
    }
  }
  return ok;
}

namespace {

// The name as a message shows it: a long name by its start and its length.
std::string shown_name(const std::string& name) {
  constexpr std::size_t shown = 80;
  if (name.size() <= shown) return name;
  return name.substr(0, shown) + "... (" + std::to_string(name.size()) + " characters)";
}

// Why a path cannot be created, when a part of it is too long for any file system.
std::string why_not_created(const std::string& path, int error) {
  constexpr std::size_t longest_name = 255;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end - start > longest_name) return "a name in it is longer than 255 characters";
    start = end + 1;
  }
  return std::strerror(error);
}

}  // namespace

bool check_outputs_can_be_created(const main_state& ms) {
  bool ok = true;
  for (const run_file_name& f : run_file_names(ms)) {
    // A channel hotstart card names no file of its own: its files are the
    // name plus suffixes, which a device or a pipe of that name never gets.
    if ((f.card == write_chan_hotstart || f.card == explic_backwater) && f.given.ends_with(".dht")) {
      const std::string base = f.given.substr(0, f.given.size() - 4);
      if (is_special_file(expected_file_name(base, "w"))) {
        ok = false;
        std::printf("Error: %s names %s, a device or a pipe; the card's files are that name plus suffixes (%s.dht, "
                    "%s.qht and their companions), so it must name a file; the run stops before any file is "
                    "written.\n",
                    f.who.c_str(), shown_name(base).c_str(), shown_name(base).c_str(), shown_name(base).c_str());
      }
    }
  }
  for (const run_file_name& f : run_file_names(ms)) {
    if (!f.output || f.compared_only || f.given.empty()) continue;
    const bool folder = !f.folder_key.empty();
    const std::string name = folder ? f.given + "/.kavro_probe" : f.given;
    const std::string path = expected_file_name(name, "w");
    // An output this run has made already (its temporary stand-in exists).
    if (staged_outputs && staged_path_of(path) != path) continue;
    // The file of an earlier run is not touched: it must only be writable.
    std::error_code ec;
    // A device or pipe is written in place, never probed: a probe would end
    // the stream of a pipe's reader.
    if ((!staged_outputs && fs::exists(path, ec)) || is_special_file(path)) {
      if (access(path.c_str(), W_OK) == 0) continue;
    } else {
      // A file that stands for the output (or for a frame in its folder) is
      // made and removed again.
      file_wrapper probe;
      errno = 0;
      if (probe.open(name, "w")) {
        const std::string made = probe.name;
        probe.close();
        std::remove(made.c_str());
        continue;
      }
    }
    const int error = errno;
    ok = false;
    std::printf("Error: %s names the output %s %s, which cannot be created (%s); the run stops before any file "
                "is written.\n",
                f.who.c_str(), folder ? "folder" : "file", shown_name(f.given).c_str(),
                why_not_created(path, error).c_str());
  }
  return ok;
}

std::vector<named_output> named_output_files(const main_state& ms) {
  std::vector<named_output> out;
  for (const run_file_name& f : run_file_names(ms))
    if (f.output && !f.compared_only && !f.given.empty() && f.folder_key.empty())
      out.push_back({f.who, f.given});
  return out;
}

}  // namespace kavro
